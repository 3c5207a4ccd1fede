#include "platform/terminal_console.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/signals.h"

namespace logtoevt {

namespace {

// The rest of an escape sequence or of a multi-byte character arrives with
// its first byte; a lone Escape key is over after this long.
constexpr int kSequenceWaitMs = 100;
// The key prompt's pause, so that a key still held down is not taken.
constexpr long kKeyPromptPauseNs = 250'000'000;
constexpr int kDefaultWidth = 80;

// A byte that continues a UTF-8 character rather than starting one.
bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Bytes of the UTF-8 character that starts with `lead`.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Screen columns taken by a stretch of text: one per character.
int columns(std::string_view text) {
  int n = 0;
  for (const char c : text) n += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return n;
}

// "ESC [ n X": moves the cursor n places in direction X.
void append_move(std::string& out, int n, char direction) {
  char seq[16];
  std::snprintf(seq, sizeof seq, "\x1b[%d%c", n, direction);
  out += seq;
}

// Keys as they are pressed, without echo or signal keys, for as long as it
// lives; the terminal's own settings come back when it ends, and also if a
// signal ends the process meanwhile.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    if (::tcgetattr(fd, &saved_) != 0) {
      fd_ = -1;
      return;
    }
    remember_terminal_settings(fd, saved_);
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &raw);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  ~RawMode() {
    if (fd_ < 0) return;
    ::tcsetattr(fd_, TCSANOW, &saved_);
    forget_terminal_settings();
  }

  // The key that the terminal's settings make the interrupt key (Ctrl-C).
  unsigned char interrupt_key() const { return fd_ < 0 ? 3 : saved_.c_cc[VINTR]; }

 private:
  int fd_;
  termios saved_{};
};

// The answer line as the screen shows it. Positions are columns counted from
// the start of the row on which the prompt stands, so a line wider than the
// terminal wraps onto the next rows and the cursor still finds its place.
// The terminal cursor is never left in the wrap-pending state at the end of
// a row: a redraw that ends there moves on to the next row.
class LineEditor {
 public:
  LineEditor(std::string& text, int prompt_column, int width)
      : text_(text), prompt_column_(prompt_column), width_(width), shown_(prompt_column) {}

  // Inserts one character at the cursor; false if the line would grow past
  // the limit, and the line is then unchanged.
  bool insert(std::string_view character, std::string& out) {
    if (text_.size() + character.size() > Console::kMaxLine) return false;
    const bool at_end = cursor_ == text_.size();
    text_.insert(cursor_, character);
    cursor_ += character.size();
    if (at_end && end_column() % width_ != 0) {  // typing at the end: the echo is all it takes
      out += character;
      shown_ = end_column();
      return true;
    }
    redraw(out);
    return true;
  }

  // Backspace: the character before the cursor goes.
  void erase_before(std::string& out) {
    if (cursor_ == 0) return;
    const std::size_t from = previous(cursor_);
    text_.erase(from, cursor_ - from);
    cursor_ = from;
    redraw(out);
  }

  // Delete: the character under the cursor goes.
  void erase_at(std::string& out) {
    if (cursor_ == text_.size()) return;
    text_.erase(cursor_, next(cursor_) - cursor_);
    redraw(out);
  }

  void left(std::string& out) { move_to(previous(cursor_), out); }
  void right(std::string& out) { move_to(next(cursor_), out); }
  void home(std::string& out) { move_to(0, out); }
  void end(std::string& out) { move_to(text_.size(), out); }

  // True when the cursor already stands at the start of the row after the
  // text, as after a line that fills its last row exactly.
  bool at_start_of_next_row() const { return !text_.empty() && shown_ % width_ == 0; }
  int cursor_column() const { return shown_ % width_; }

 private:
  int column_of(std::size_t i) const { return prompt_column_ + columns(std::string_view(text_).substr(0, i)); }
  int end_column() const { return column_of(text_.size()); }

  // Start of the character before byte i.
  std::size_t previous(std::size_t i) const {
    if (i == 0) return 0;
    do --i;
    while (i > 0 && is_continuation(static_cast<unsigned char>(text_[i])));
    return i;
  }

  // Start of the character after the one at byte i.
  std::size_t next(std::size_t i) const {
    if (i >= text_.size()) return text_.size();
    do ++i;
    while (i < text_.size() && is_continuation(static_cast<unsigned char>(text_[i])));
    return i;
  }

  void move_to(std::size_t i, std::string& out) {
    cursor_ = i;
    move_cursor(column_of(cursor_), out);
  }

  // Moves the terminal cursor from where it is shown to column `to`.
  void move_cursor(int to, std::string& out) {
    if (to == shown_) return;
    const int from_row = shown_ / width_;
    const int to_row = to / width_;
    if (from_row > to_row) append_move(out, from_row - to_row, 'A');
    if (to_row > from_row) append_move(out, to_row - from_row, 'B');
    out += '\r';
    if (to % width_ != 0) append_move(out, to % width_, 'C');
    shown_ = to;
  }

  // Writes the line again from its start and erases what was after it.
  void redraw(std::string& out) {
    move_cursor(prompt_column_, out);
    out += "\x1b[J";
    out += text_;
    shown_ = end_column();
    if (at_start_of_next_row()) out += "\r\n";
    move_cursor(column_of(cursor_), out);
  }

  std::string& text_;
  std::size_t cursor_ = 0;
  int prompt_column_;
  int width_;
  int shown_;  // column of the terminal cursor
};

}  // namespace

TerminalConsole::TerminalConsole(int in_fd, int out_fd, const std::atomic<bool>* interrupted)
    : in_fd_(in_fd), out_fd_(out_fd), interrupted_(interrupted) {}

void TerminalConsole::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(out_fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that is gone takes no more text
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void TerminalConsole::print(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n' || c == '\r') {
      column_ = 0;
    } else if (c == '\b') {
      column_ = column_ > 0 ? column_ - 1 : 0;
    } else if (c >= 0x20 && !is_continuation(c)) {
      ++column_;
    }
  }
  write_all(text);
}

int TerminalConsole::width() const {
  winsize ws{};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return kDefaultWidth;
}

// Waits until a key byte can be read. SIGINT is blocked while the flag is
// tested and unblocked only inside ppoll, so an interrupt that comes just
// before the wait still ends it.
TerminalConsole::Fetch TerminalConsole::wait_for_input(int timeout_ms) {
  sigset_t block;
  sigset_t old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  Fetch result = Fetch::kByte;
  while (true) {
    if (was_interrupted()) {
      result = Fetch::kInterrupted;
      break;
    }
    pollfd pfd{in_fd_, POLLIN, 0};
    timespec limit{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
    const int r = ::ppoll(&pfd, 1, timeout_ms < 0 ? nullptr : &limit, &old);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) result = Fetch::kError;
    if (r == 0) result = Fetch::kTimeout;
    break;
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return result;
}

// The next key byte, read a block at a time; timeout_ms < 0 waits for ever.
TerminalConsole::Fetch TerminalConsole::fetch_byte(unsigned char& b, int timeout_ms) {
  while (keys_pos_ == keys_len_) {
    const Fetch ready = wait_for_input(timeout_ms);
    if (ready != Fetch::kByte) return ready;
    const ssize_t n = ::read(in_fd_, keys_, sizeof keys_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EIO ? Fetch::kEndOfInput : Fetch::kError;  // EIO: the terminal hung up
    if (n == 0) return Fetch::kEndOfInput;
    keys_pos_ = 0;
    keys_len_ = static_cast<std::size_t>(n);
  }
  b = keys_[keys_pos_++];
  return Fetch::kByte;
}

TerminalConsole::Key TerminalConsole::read_key(std::string& text, unsigned char interrupt_key) {
  unsigned char b = 0;
  switch (fetch_byte(b, -1)) {
    case Fetch::kByte:
      break;
    case Fetch::kInterrupted:
      return Key::kBreak;
    case Fetch::kEndOfInput:
      return Key::kGone;
    case Fetch::kTimeout:
      return Key::kIgnored;
    case Fetch::kError:
      return Key::kFailed;
  }
  if (b == interrupt_key && interrupt_key != _POSIX_VDISABLE) return Key::kBreak;
  if (b == '\r' || b == '\n') return Key::kEnter;
  if (b == 0x7F || b == '\b') return Key::kBackspace;
  if (b == 0x1B) return read_escape();
  if (b < 0x20) return Key::kIgnored;
  return read_character(b, text);
}

// A printable character: one byte, or a whole UTF-8 sequence so that the
// screen never sees half of one.
TerminalConsole::Key TerminalConsole::read_character(unsigned char lead, std::string& text) {
  if (is_continuation(lead)) return Key::kIgnored;
  text.assign(1, static_cast<char>(lead));
  for (std::size_t i = 1; i < sequence_length(lead); ++i) {
    unsigned char b = 0;
    if (fetch_byte(b, kSequenceWaitMs) != Fetch::kByte) return Key::kIgnored;
    if (!is_continuation(b)) {
      --keys_pos_;  // it starts the next key
      return Key::kIgnored;
    }
    text.push_back(static_cast<char>(b));
  }
  return Key::kText;
}

// After ESC: a control sequence (ESC [), a keypad key (ESC O), or a lone
// Escape or Alt key, which does nothing.
TerminalConsole::Key TerminalConsole::read_escape() {
  unsigned char b = 0;
  if (fetch_byte(b, kSequenceWaitMs) != Fetch::kByte) return Key::kIgnored;
  if (b == '[') return read_control_sequence();
  if (b != 'O') return Key::kIgnored;
  if (fetch_byte(b, kSequenceWaitMs) != Fetch::kByte) return Key::kIgnored;
  return cursor_key(b);
}

// The cursor keys, by the letter that ends their sequence after ESC [ or ESC O.
TerminalConsole::Key TerminalConsole::cursor_key(unsigned char final) {
  switch (final) {
    case 'C':
      return Key::kRight;
    case 'D':
      return Key::kLeft;
    case 'H':
      return Key::kHome;
    case 'F':
      return Key::kEnd;
    default:
      return Key::kIgnored;
  }
}

// ESC [ parameters final: the final byte names the key; for "~" the first
// parameter does (1 and 7 Home, 3 Delete, 4 and 8 End). Modifier parameters
// (Ctrl-Left is ESC [ 1 ; 5 D) are ignored.
TerminalConsole::Key TerminalConsole::read_control_sequence() {
  constexpr int kLongestSequence = 32;
  int first = 0;
  bool in_first = true;
  for (int i = 0; i < kLongestSequence; ++i) {
    unsigned char b = 0;
    if (fetch_byte(b, kSequenceWaitMs) != Fetch::kByte) return Key::kIgnored;
    if (b >= '0' && b <= '9') {
      if (in_first && first < 1000) first = first * 10 + (b - '0');
      continue;
    }
    if (b < 0x40 || b > 0x7E) {  // separators and intermediate bytes
      in_first = false;
      continue;
    }
    if (b != '~') return cursor_key(b);
    if (first == 1 || first == 7) return Key::kHome;
    if (first == 4 || first == 8) return Key::kEnd;
    if (first == 3) return Key::kDelete;
    return Key::kIgnored;
  }
  return Key::kIgnored;
}

LineEnd TerminalConsole::read_line(std::string& line) {
  line.clear();
  if (was_interrupted()) return LineEnd::kBreak;
  const int w = width();
  RawMode raw(in_fd_);
  LineEditor editor(line, column_ % w, w);
  std::string out;
  std::string character;
  while (true) {
    out.clear();
    const Key key = read_key(character, raw.interrupt_key());
    switch (key) {
      case Key::kText:
        if (!editor.insert(character, out)) out += '\a';
        break;
      case Key::kBackspace:
        editor.erase_before(out);
        break;
      case Key::kDelete:
        editor.erase_at(out);
        break;
      case Key::kLeft:
        editor.left(out);
        break;
      case Key::kRight:
        editor.right(out);
        break;
      case Key::kHome:
        editor.home(out);
        break;
      case Key::kEnd:
        editor.end(out);
        break;
      case Key::kIgnored:
        break;
      case Key::kEnter:
        editor.end(out);
        if (!editor.at_start_of_next_row()) out += "\r\n";
        write_all(out);
        column_ = 0;
        return LineEnd::kEnter;
      case Key::kBreak:
      case Key::kGone:
      case Key::kFailed:
        // what follows ("*Break*", a report) continues right after the text
        editor.end(out);
        write_all(out);
        column_ = editor.cursor_column();
        return key == Key::kBreak ? LineEnd::kBreak : key == Key::kGone ? LineEnd::kEndOfInput : LineEnd::kError;
    }
    write_all(out);
  }
}

void TerminalConsole::wait_for_key() {
  RawMode raw(in_fd_);
  timespec pause{0, kKeyPromptPauseNs};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  ::tcflush(in_fd_, TCIFLUSH);
  keys_pos_ = keys_len_ = 0;
  // One key press; the bytes of a key that sends a sequence come together.
  unsigned char key[64];
  // a termination signal ends the wait: the process is on its way out
  while (::read(in_fd_, key, sizeof key) < 0 && errno == EINTR && !terminating()) {
  }
}

bool TerminalConsole::terminating() const { return was_interrupted() && interrupting_signal() != SIGINT; }

}  // namespace logtoevt
