// The editing of an answer line on a terminal, apart from the terminal
// itself: the bytes that keys send become editing keys (KeyDecoder), and the
// keys change the line and say how the screen follows (LineEditor). Neither
// reads, writes or waits, so both are tested key by key.
//
//   printable key      inserted at the cursor (refused with a beep past 255)
//   Tab                inserted too: a character of the name like any other;
//                      shown as spaces up to the next multiple of 8 columns
//   Backspace          erases the character before the cursor (DEL or ^H)
//   Delete             erases the character under the cursor  (ESC [ 3 ~)
//   Ctrl-D             the same (nothing on an empty line: a console line ends
//                      only at Enter or Ctrl-C)
//   Left, Right        move by one character       (ESC [ D / C, ESC O D / C)
//   Home, Ctrl-A       start of the line           (ESC [ H, ESC O H, ESC [ 1 ~, ESC [ 7 ~)
//   End, Ctrl-E        end of the line             (ESC [ F, ESC O F, ESC [ 4 ~, ESC [ 8 ~)
//   Ctrl-U             erases from the start of the line to the cursor
//   Ctrl-K             erases from the cursor to the end of the line
//   Ctrl-W             erases the word before the cursor and the blanks after it
//   Enter              ends the line (CR or LF; CR and LF together are one Enter,
//                      as a pasted line or a script from another system sends them)
//   interrupt key      (Ctrl-C) ends the dialogue with "*Break*"
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace logtoevt {

// What a key press asks of the line.
enum class EditKey {
  kNone,  // no key yet (a sequence goes on), or a key that does nothing here
  kText,  // a character to insert: KeyDecoder::text()
  kEnter,
  kBackspace,
  kDelete,
  kDeleteOrEnd,  // Ctrl-D
  kLeft,
  kRight,
  kHome,
  kEnd,
  kEraseToStart,     // Ctrl-U
  kEraseToEnd,       // Ctrl-K
  kEraseWordBefore,  // Ctrl-W
  kBreak,            // the interrupt key
};

// Turns the bytes that the terminal sends, one at a time, into keys: plain
// characters (a UTF-8 character whole), control keys, and the escape
// sequences of the cursor keys. It lives as long as the console, so that the
// line feed of a CR LF that ends one answer is not taken into the next.
class KeyDecoder {
 public:
  // The byte that the terminal's settings make the interrupt key; 0 for none.
  void set_interrupt_key(unsigned char key) { interrupt_key_ = key; }

  // Takes the next byte; returns the key that it completes, or kNone.
  EditKey feed(unsigned char b);

  // True while a key's bytes have begun and its rest is awaited. The rest
  // of a sequence comes with its start; if it does not come soon, call
  // give_up(): a lone Escape or half a character is no key.
  bool in_sequence() const { return state_ != State::kIdle; }
  void give_up() { state_ = State::kIdle; }

  // The character of the last kText.
  const std::string& text() const { return text_; }

 private:
  enum class State { kIdle, kCharacter, kEscape, kKeypad, kControlSequence };

  EditKey start(unsigned char b);
  EditKey control_key(unsigned char b);
  EditKey continue_character(unsigned char b);
  EditKey continue_control_sequence(unsigned char b);

  State state_ = State::kIdle;
  unsigned char interrupt_key_ = 3;
  bool after_carriage_return_ = false;  // a line feed next belongs to it
  std::string text_;
  std::size_t character_length_ = 0;  // bytes of the UTF-8 character begun
  int sequence_bytes_ = 0;            // bytes of the control sequence so far
  int first_parameter_ = 0;           // of ESC [ n ~
  bool in_first_parameter_ = true;
};

// The answer line and its picture on the screen. Positions are columns
// counted from the start of the row on which the prompt stands, so a line
// wider than the terminal wraps onto the next rows and the cursor still
// finds its place. The terminal cursor is never left in the wrap-pending
// state at the end of a row: a redraw that ends there moves on to the next
// row.
class LineEditor {
 public:
  static constexpr int kTabStop = 8;

  LineEditor(int prompt_column, int width) : prompt_column_(prompt_column), width_(width), shown_(prompt_column) {}

  // Does what the key asks; what the screen needs is appended to `out`.
  // Returns how the line ended when the key ends it.
  std::optional<LineEnd> apply(EditKey key, std::string_view character, std::string& out);

  // Leaves the cursor after the text, as a line that ends otherwise than by
  // a key does (a hang-up, a signal), so that what follows continues there.
  void leave(std::string& out) { end(out); }

  const std::string& text() const { return text_; }
  // The cursor, as a byte offset into the text.
  std::size_t cursor() const { return cursor_; }
  // The column of the terminal cursor within its row.
  int cursor_column() const { return shown_ % width_; }

 private:
  bool insert(std::string_view character, std::string& out);
  void erase(std::size_t from, std::size_t to, std::string& out);
  void move_to(std::size_t i, std::string& out);
  void end(std::string& out) { move_to(text_.size(), out); }
  LineEnd finish_with_enter(std::string& out);

  std::size_t previous(std::size_t i) const;
  std::size_t next(std::size_t i) const;
  std::size_t start_of_word_before(std::size_t i) const;
  int width_of_tab(int column) const;
  int column_of(std::size_t i) const;
  int end_column() const { return column_of(text_.size()); }
  bool at_start_of_next_row() const { return !text_.empty() && shown_ % width_ == 0; }
  void append_shown(std::string_view part, int column, std::string& out) const;
  void move_cursor(int to, std::string& out);
  void redraw(std::string& out);

  std::string text_;
  std::size_t cursor_ = 0;
  int prompt_column_;
  int width_;
  int shown_;  // column of the terminal cursor
};

}  // namespace logtoevt
