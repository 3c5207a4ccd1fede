// The console: standard output for text, standard input for answer lines.
// A plain console reads lines as they come (a script, a pipe); a terminal
// console adds line editing and the key prompt's single key.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace logtoevt {

// How reading an answer line ended.
enum class LineEnd {
  kEnter,       // a whole line was read
  kEndOfInput,  // standard input ran out before the line was complete
  kBreak,       // the user pressed Ctrl-C
  kError,       // reading failed
};

class Console {
 public:
  static constexpr std::size_t kMaxLine = 255;

  virtual ~Console() = default;
  virtual void print(std::string_view text) = 0;
  // Reads one answer line of at most kMaxLine characters, without its end.
  virtual LineEnd read_line(std::string& line) = 0;
  // True when standard input or standard output is not the console.
  virtual bool redirected() const = 0;
  // After a short pause, drops typed-ahead keys and waits for one key
  // press without echo.
  virtual void wait_for_key() = 0;
};

// Reads answer lines from a file descriptor and echoes them, so that a
// transcript of a scripted run shows each answer after its prompt. A SIGINT
// that sets `interrupted` ends a read that waits, as Ctrl-C does.
//
// A character past the line's 255 is refused with a beep, as the console
// refuses the key: the echo shows the line, then a BEL for each character
// refused. When the answers are typed on a terminal whose text goes
// elsewhere (standard output a file), the beeps sound on that terminal too
// (`bell_fd`; -1 for none).
class PlainConsole : public Console {
 public:
  PlainConsole(int in_fd, int out_fd, bool redirected, const std::atomic<bool>* interrupted = nullptr,
               int bell_fd = -1);
  void print(std::string_view text) override;
  LineEnd read_line(std::string& line) override;
  bool redirected() const override { return redirected_; }
  void wait_for_key() override {}

 private:
  enum class Next { kByte, kEnd, kInterrupted, kError };
  Next next_byte(char& c);
  bool was_interrupted() const { return interrupted_ != nullptr && interrupted_->load(); }
  // After a read of no bytes from a terminal: waits for more, and tells
  // whether the terminal has gone instead.
  bool terminal_hung_up();
  // The line as read, and a beep for each character refused.
  void echo(const std::string& line, std::size_t refused);

  int in_fd_;
  int out_fd_;
  int bell_fd_;
  bool redirected_;
  bool in_terminal_;  // answers typed on a terminal: Ctrl-D is no end of input
  const std::atomic<bool>* interrupted_;
  char buffer_[4096];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool at_end_ = false;
  bool after_carriage_return_ = false;  // a line feed next belongs to it
};

}  // namespace logtoevt
