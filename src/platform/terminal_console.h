// The console when standard input and output are both a terminal: answer
// lines are read key by key with line editing, and the key prompt waits for
// a single key press without echo.
//
//   printable key      inserted at the cursor (refused with a beep past 255)
//   Backspace          erases the character before the cursor (DEL or ^H)
//   Delete             erases the character under the cursor  (ESC [ 3 ~)
//   Left, Right        move by one character       (ESC [ D / C, ESC O D / C)
//   Home, End          start and end of the line   (ESC [ H / F, ESC O H / F,
//                                                   ESC [ 1 ~ / 4 ~, ESC [ 7 ~ / 8 ~)
//   Enter              ends the line (CR or LF)
//   Ctrl-C             ends the dialogue with "*Break*" (the terminal's
//                      interrupt key)
//
// The terminal is in raw mode only while a line or a key is read; its own
// settings are put back on every way out of that, signals included.
#pragma once

#include <atomic>
#include <string>

#include "platform/console.h"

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
  // What one key press (or one escape sequence) asks for.
  enum class Key { kText, kEnter, kBackspace, kDelete, kLeft, kRight, kHome, kEnd, kBreak, kIgnored, kGone, kFailed };
  // How waiting for the next input byte ended.
  enum class Fetch { kByte, kTimeout, kEndOfInput, kInterrupted, kError };

  Fetch fetch_byte(unsigned char& b, int timeout_ms);
  Fetch wait_for_input(int timeout_ms);
  Key read_key(std::string& text, unsigned char interrupt_key);
  Key read_character(unsigned char lead, std::string& text);
  Key read_escape();
  Key read_control_sequence();
  static Key cursor_key(unsigned char final);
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
};

}  // namespace logtoevt
