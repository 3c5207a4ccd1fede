#include "platform/console.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace logtoevt {

namespace {

// Writes all of `text`, or what the descriptor takes of it.
void write_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a console that takes no text loses it, as a screen would
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The bytes of the UTF-8 character that `b` begins.
std::size_t character_length(unsigned char b) {
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  return b >= 0xC0 ? 2 : 1;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// A terminal's read of no bytes is Ctrl-D, typed on an empty line, unless
// the terminal has hung up. Ctrl-D ends no answer on the console, so this
// waits for the next key; SIGINT is blocked while the flag is tested and
// unblocked only inside ppoll, so an interrupt just before the wait ends it.
bool PlainConsole::terminal_hung_up() {
  sigset_t block;
  sigset_t old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  bool hung_up = false;
  while (!was_interrupted()) {
    pollfd pfd{in_fd_, POLLIN, 0};
    const int r = ::ppoll(&pfd, 1, nullptr, &old);
    if (r < 0 && errno == EINTR) continue;
    hung_up = r < 0 || (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    break;
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return hung_up;
}

PlainConsole::PlainConsole(int in_fd, int out_fd, bool redirected, const std::atomic<bool>* interrupted, int bell_fd)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      bell_fd_(bell_fd),
      redirected_(redirected),
      in_terminal_(::isatty(in_fd) != 0),
      interrupted_(interrupted) {}

void PlainConsole::print(std::string_view text) { write_text(out_fd_, text); }

void PlainConsole::echo(const std::string& line, std::size_t refused) {
  print(line);
  if (refused == 0) return;
  const std::string beeps(refused, '\a');
  print(beeps);
  if (bell_fd_ >= 0) write_text(bell_fd_, beeps);
}

// The next byte of standard input, read a block at a time.
PlainConsole::Next PlainConsole::next_byte(char& c) {
  while (pos_ == len_) {
    if (at_end_) return Next::kEnd;
    const ssize_t n = ::read(in_fd_, buffer_, sizeof buffer_);
    // Ctrl-C on `producer | logtoevt` ends the producer too: its pipe may
    // reach its end in the same moment as the interrupt, which is then the
    // cause and what is reported
    if (was_interrupted()) return Next::kInterrupted;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Next::kError;  // a folder, a device that fails: no end of input
    if (n == 0 && in_terminal_ && !terminal_hung_up()) {
      if (was_interrupted()) return Next::kInterrupted;
      continue;
    }
    if (n == 0) {
      at_end_ = true;
      return Next::kEnd;
    }
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
  }
  c = buffer_[pos_++];
  return Next::kByte;
}

// A line ends at a line feed, a carriage return, or a carriage return and
// line feed together (a script written on another system). A character
// that would make the line longer than its limit is refused whole, with a
// beep, as the console refuses the key. What was read is echoed, so that a
// transcript shows each answer after its prompt.
LineEnd PlainConsole::read_line(std::string& line) {
  line.clear();
  if (was_interrupted()) return LineEnd::kBreak;
  std::size_t refused = 0;
  std::size_t continuing = 0;  // bytes still to come of the character begun
  bool refusing = false;       // the character begun is refused
  char c;
  while (true) {
    const Next next = next_byte(c);
    if (next != Next::kByte) {
      echo(line, refused);
      if (next == Next::kError) return LineEnd::kError;
      return next == Next::kEnd && !was_interrupted() ? LineEnd::kEndOfInput : LineEnd::kBreak;
    }
    const bool line_feed_of_pair = c == '\n' && after_carriage_return_;
    after_carriage_return_ = c == '\r';
    if (line_feed_of_pair) continue;
    if (c == '\n' || c == '\r') {
      echo(line, refused);
      print("\n");
      return LineEnd::kEnter;
    }
    const auto b = static_cast<unsigned char>(c);
    if (continuing > 0 && is_continuation(b)) {
      --continuing;
    } else {
      continuing = character_length(b) - 1;
      refusing = line.size() + continuing + 1 > kMaxLine;
      if (refusing) ++refused;
    }
    if (!refusing) line.push_back(c);
  }
}

}  // namespace logtoevt
