#include "platform/terminal_console.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>

#include "platform/line_editor.h"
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

// Reads keys into the editor until one ends the line. Once a key's first
// bytes are in, the rest is waited for only briefly.
LineEnd TerminalConsole::read_line(std::string& line) {
  line.clear();
  if (was_interrupted()) return LineEnd::kBreak;
  const int w = width();
  RawMode raw(in_fd_);
  const unsigned char interrupt_key = raw.interrupt_key();
  decoder_.set_interrupt_key(interrupt_key == _POSIX_VDISABLE ? 0 : interrupt_key);
  LineEditor editor(column_ % w, w);
  std::string out;
  std::optional<LineEnd> end;
  while (!end) {
    out.clear();
    unsigned char b = 0;
    switch (fetch_byte(b, decoder_.in_sequence() ? kSequenceWaitMs : -1)) {
      case Fetch::kByte: {
        const EditKey key = decoder_.feed(b);
        end = editor.apply(key, decoder_.text(), out);
        break;
      }
      case Fetch::kTimeout:
        decoder_.give_up();
        break;
      case Fetch::kInterrupted:
        end = LineEnd::kBreak;
        break;
      case Fetch::kEndOfInput:
        end = LineEnd::kEndOfInput;
        break;
      case Fetch::kError:
        end = LineEnd::kError;
        break;
    }
    // what follows ("*Break*", a report) continues right after the text
    if (end && *end != LineEnd::kEnter) editor.leave(out);
    write_all(out);
  }
  column_ = *end == LineEnd::kEnter ? 0 : editor.cursor_column();
  line = editor.text();
  return *end;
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
