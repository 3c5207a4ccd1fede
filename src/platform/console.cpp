#include "platform/console.h"

#include <unistd.h>

#include <cerrno>

#include "platform/signals.h"
#include "platform/terminal_console.h"

namespace logtoevt {

PlainConsole::PlainConsole(int in_fd, int out_fd, bool redirected, const std::atomic<bool>* interrupted)
    : in_fd_(in_fd), out_fd_(out_fd), redirected_(redirected), interrupted_(interrupted) {}

void PlainConsole::print(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(out_fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a console that takes no text loses it, as a screen would
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The next byte of standard input, read a block at a time.
PlainConsole::Next PlainConsole::next_byte(char& c) {
  while (pos_ == len_) {
    if (at_end_) return Next::kEnd;
    const ssize_t n = ::read(in_fd_, buffer_, sizeof buffer_);
    if (n < 0 && errno == EINTR) {
      if (was_interrupted()) return Next::kInterrupted;
      continue;
    }
    if (n <= 0) {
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
// line feed together (a script written on another system). Characters past
// the line limit are dropped, as the console refuses them. What was read is
// echoed, so that a transcript shows each answer after its prompt.
LineEnd PlainConsole::read_line(std::string& line) {
  line.clear();
  if (was_interrupted()) return LineEnd::kBreak;
  char c;
  while (true) {
    const Next next = next_byte(c);
    if (next == Next::kEnd || next == Next::kInterrupted) {
      print(line);
      return next == Next::kEnd ? LineEnd::kEndOfInput : LineEnd::kBreak;
    }
    const bool line_feed_of_pair = c == '\n' && after_carriage_return_;
    after_carriage_return_ = c == '\r';
    if (line_feed_of_pair) continue;
    if (c == '\n' || c == '\r') {
      print(line);
      print("\n");
      return LineEnd::kEnter;
    }
    if (line.size() < kMaxLine) line.push_back(c);
  }
}

std::unique_ptr<Console> make_process_console() {
  const std::atomic<bool>* interrupted = install_interrupt_handling();
  if (::isatty(0) != 0 && ::isatty(1) != 0) return std::make_unique<TerminalConsole>(0, 1, interrupted);
  return std::make_unique<PlainConsole>(0, 1, true, interrupted);
}

}  // namespace logtoevt
