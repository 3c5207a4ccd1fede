// The console when standard input and output are both a terminal: answer
// lines are read key by key with line editing (the keys: line_editor.h),
// and the key prompt waits for a single key press without echo.
//
// The terminal is in raw mode only while a line or a key is read; its own
// settings are put back on every way out of that, signals included.
#pragma once

#include <atomic>
#include <string>

#include "platform/console.h"
#include "platform/line_editor.h"

namespace logtoevt {

class TerminalConsole final : public Console {
 public:
  // `interrupted` is the Ctrl-C flag; a SIGINT from elsewhere ends a read too.
  TerminalConsole(int in_fd, int out_fd, const std::atomic<bool>* interrupted);
  void print(std::string_view text) override;
  LineEnd read_line(std::string& line) override;
  bool redirected() const override { return false; }
  void wait_for_key() override;

 private:
  // True once a termination signal (not Ctrl-C) set the interrupt flag.
  bool terminating() const;
  // How waiting for the next input byte ended.
  enum class Fetch { kByte, kTimeout, kEndOfInput, kInterrupted, kError };

  Fetch fetch_byte(unsigned char& b, int timeout_ms);
  Fetch wait_for_input(int timeout_ms);
  void write_all(std::string_view bytes);
  int width() const;
  bool was_interrupted() const { return interrupted_ != nullptr && interrupted_->load(); }

  int in_fd_;
  int out_fd_;
  const std::atomic<bool>* interrupted_;
  int column_ = 0;  // where print() left the cursor, in characters since the last line break
  unsigned char keys_[256];
  std::size_t keys_pos_ = 0;
  std::size_t keys_len_ = 0;
  KeyDecoder decoder_;  // lives across lines: a CR LF is one line end
};

}  // namespace logtoevt
