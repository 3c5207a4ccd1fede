#include "platform/line_editor.h"

#include <algorithm>
#include <cstdio>

namespace logtoevt {

namespace {

constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kDel = 0x7F;
// A control sequence longer than this is no key of ours and is dropped.
constexpr int kLongestSequence = 32;

// The control key of a letter: Ctrl-A is 1.
constexpr unsigned char ctrl(char letter) { return static_cast<unsigned char>(letter - 'A' + 1); }

// A byte that continues a UTF-8 character rather than starting one.
bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Bytes of the UTF-8 character that starts with `lead`.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Blanks separate the words that Ctrl-W erases.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The cursor keys, by the letter that ends their sequence after ESC [ or ESC O.
EditKey cursor_key(unsigned char final) {
  switch (final) {
    case 'C':
      return EditKey::kRight;
    case 'D':
      return EditKey::kLeft;
    case 'H':
      return EditKey::kHome;
    case 'F':
      return EditKey::kEnd;
    default:
      return EditKey::kNone;
  }
}

// "ESC [ n X": moves the cursor n places in direction X.
void append_move(std::string& out, int n, char direction) {
  char seq[16];
  std::snprintf(seq, sizeof seq, "\x1b[%d%c", n, direction);
  out += seq;
}

}  // namespace

// The interrupt key wins in any state; a line feed right after a carriage
// return is part of that line end.
EditKey KeyDecoder::feed(unsigned char b) {
  const bool line_feed_of_pair = b == '\n' && after_carriage_return_;
  after_carriage_return_ = false;
  if (interrupt_key_ != 0 && b == interrupt_key_) {  // ends whatever was begun
    state_ = State::kIdle;
    return EditKey::kBreak;
  }
  switch (state_) {
    case State::kIdle:
      if (line_feed_of_pair) return EditKey::kNone;
      return start(b);
    case State::kCharacter:
      return continue_character(b);
    case State::kEscape:
      // ESC [ a control sequence, ESC O a keypad key; ESC and anything else
      // is an Alt key, which does nothing
      state_ = b == '[' ? State::kControlSequence : b == 'O' ? State::kKeypad : State::kIdle;
      sequence_bytes_ = 0;
      first_parameter_ = 0;
      in_first_parameter_ = true;
      return EditKey::kNone;
    case State::kKeypad:
      state_ = State::kIdle;
      return cursor_key(b);
    case State::kControlSequence:
      return continue_control_sequence(b);
  }
  return EditKey::kNone;
}

// The first byte of a key.
EditKey KeyDecoder::start(unsigned char b) {
  if (b == kEscape) {
    state_ = State::kEscape;
    return EditKey::kNone;
  }
  if (b < 0x20 || b == kDel) return control_key(b);
  if (is_continuation(b)) return EditKey::kNone;  // the rest of a character whose start was lost
  text_.assign(1, static_cast<char>(b));
  character_length_ = sequence_length(b);
  if (character_length_ == 1) return EditKey::kText;
  state_ = State::kCharacter;
  return EditKey::kNone;
}

// The keys that send one control byte.
EditKey KeyDecoder::control_key(unsigned char b) {
  switch (b) {
    case '\r':
      after_carriage_return_ = true;
      return EditKey::kEnter;
    case '\n':
      return EditKey::kEnter;
    case '\t':
      text_.assign(1, '\t');
      return EditKey::kText;
    case kDel:
    case '\b':
      return EditKey::kBackspace;
    case ctrl('A'):
      return EditKey::kHome;
    case ctrl('E'):
      return EditKey::kEnd;
    case ctrl('D'):
      return EditKey::kDeleteOrEnd;
    case ctrl('U'):
      return EditKey::kEraseToStart;
    case ctrl('K'):
      return EditKey::kEraseToEnd;
    case ctrl('W'):
      return EditKey::kEraseWordBefore;
    default:
      return EditKey::kNone;
  }
}

// A UTF-8 character is taken whole, so that the screen never sees half of
// one; a byte that cannot continue it drops it and starts the next key.
EditKey KeyDecoder::continue_character(unsigned char b) {
  if (!is_continuation(b)) {
    state_ = State::kIdle;
    return start(b);
  }
  text_.push_back(static_cast<char>(b));
  if (text_.size() < character_length_) return EditKey::kNone;
  state_ = State::kIdle;
  return EditKey::kText;
}

// ESC [ parameters final: the final byte names the key; for "~" the first
// parameter does (1 and 7 Home, 3 Delete, 4 and 8 End). Modifier parameters
// (Ctrl-Left is ESC [ 1 ; 5 D) are ignored.
EditKey KeyDecoder::continue_control_sequence(unsigned char b) {
  if (++sequence_bytes_ > kLongestSequence) {
    state_ = State::kIdle;
    return EditKey::kNone;
  }
  if (b >= '0' && b <= '9') {
    if (in_first_parameter_ && first_parameter_ < 1000) first_parameter_ = first_parameter_ * 10 + (b - '0');
    return EditKey::kNone;
  }
  if (b < 0x40 || b > 0x7E) {  // separators and intermediate bytes
    in_first_parameter_ = false;
    return EditKey::kNone;
  }
  state_ = State::kIdle;
  if (b != '~') return cursor_key(b);
  if (first_parameter_ == 1 || first_parameter_ == 7) return EditKey::kHome;
  if (first_parameter_ == 4 || first_parameter_ == 8) return EditKey::kEnd;
  if (first_parameter_ == 3) return EditKey::kDelete;
  return EditKey::kNone;
}

// Each key does one edit or one move; only Enter and Ctrl-C end the line.
std::optional<LineEnd> LineEditor::apply(EditKey key, std::string_view character, std::string& out) {
  switch (key) {
    case EditKey::kNone:
      break;
    case EditKey::kText:
      if (!insert(character, out)) out += '\a';
      break;
    case EditKey::kEnter:
      return finish_with_enter(out);
    case EditKey::kBreak:
      end(out);  // "*Break*" follows right after the text
      return LineEnd::kBreak;
    case EditKey::kDeleteOrEnd:
      erase(cursor_, next(cursor_), out);
      break;
    case EditKey::kBackspace:
      erase(previous(cursor_), cursor_, out);
      break;
    case EditKey::kDelete:
      erase(cursor_, next(cursor_), out);
      break;
    case EditKey::kEraseToStart:
      erase(0, cursor_, out);
      break;
    case EditKey::kEraseToEnd:
      erase(cursor_, text_.size(), out);
      break;
    case EditKey::kEraseWordBefore:
      erase(start_of_word_before(cursor_), cursor_, out);
      break;
    case EditKey::kLeft:
      move_to(previous(cursor_), out);
      break;
    case EditKey::kRight:
      move_to(next(cursor_), out);
      break;
    case EditKey::kHome:
      move_to(0, out);
      break;
    case EditKey::kEnd:
      end(out);
      break;
  }
  return std::nullopt;
}

// Enter moves the cursor to the start of the next line.
LineEnd LineEditor::finish_with_enter(std::string& out) {
  end(out);
  if (!at_start_of_next_row()) out += "\r\n";
  shown_ = 0;
  return LineEnd::kEnter;
}

// Inserts one character at the cursor; false if the line would grow past
// the limit, and the line is then unchanged.
bool LineEditor::insert(std::string_view character, std::string& out) {
  if (text_.size() + character.size() > Console::kMaxLine) return false;
  const bool at_end = cursor_ == text_.size();
  const int column = shown_;
  text_.insert(cursor_, character);
  cursor_ += character.size();
  if (at_end && end_column() % width_ != 0) {  // typing at the end: the echo is all it takes
    append_shown(character, column, out);
    shown_ = end_column();
    return true;
  }
  redraw(out);
  return true;
}

// Erases the bytes from `from` to `to`; the cursor stands where they were.
void LineEditor::erase(std::size_t from, std::size_t to, std::string& out) {
  if (from >= to) return;
  text_.erase(from, to - from);
  cursor_ = from;
  redraw(out);
}

// Start of the character before byte i.
std::size_t LineEditor::previous(std::size_t i) const {
  if (i == 0) return 0;
  do --i;
  while (i > 0 && is_continuation(static_cast<unsigned char>(text_[i])));
  return i;
}

// Start of the character after the one at byte i.
std::size_t LineEditor::next(std::size_t i) const {
  if (i >= text_.size()) return text_.size();
  do ++i;
  while (i < text_.size() && is_continuation(static_cast<unsigned char>(text_[i])));
  return i;
}

// Where Ctrl-W erases from: back over blanks, then over the word before them.
std::size_t LineEditor::start_of_word_before(std::size_t i) const {
  while (i > 0 && is_blank(text_[i - 1])) --i;
  while (i > 0 && !is_blank(text_[i - 1])) --i;
  return i;
}

// Columns a tab takes at `column`: up to the next tab stop of its row, and
// never past the row's end, as terminals show it.
int LineEditor::width_of_tab(int column) const {
  const int in_row = column % width_;
  return std::min(kTabStop - in_row % kTabStop, width_ - in_row);
}

// Column of the character at byte i; one column per character, tabs to
// their tab stop.
int LineEditor::column_of(std::size_t i) const {
  int column = prompt_column_;
  for (std::size_t k = 0; k < i; ++k) {
    const auto c = static_cast<unsigned char>(text_[k]);
    if (c == '\t') {
      column += width_of_tab(column);
    } else if (!is_continuation(c)) {
      ++column;
    }
  }
  return column;
}

// Appends text shown from `column` on: a tab as the spaces it takes, so
// that the screen holds what the columns count.
void LineEditor::append_shown(std::string_view part, int column, std::string& out) const {
  for (const char c : part) {
    if (c == '\t') {
      const int n = width_of_tab(column);
      out.append(static_cast<std::size_t>(n), ' ');
      column += n;
      continue;
    }
    out += c;
    if (!is_continuation(static_cast<unsigned char>(c))) ++column;
  }
}

// Puts the cursor before byte i, on the screen too.
void LineEditor::move_to(std::size_t i, std::string& out) {
  cursor_ = i;
  move_cursor(column_of(cursor_), out);
}

// Moves the terminal cursor from where it is shown to column `to`.
void LineEditor::move_cursor(int to, std::string& out) {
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
void LineEditor::redraw(std::string& out) {
  move_cursor(prompt_column_, out);
  out += "\x1b[J";
  append_shown(text_, prompt_column_, out);
  shown_ = end_column();
  if (at_start_of_next_row()) out += "\r\n";
  move_cursor(column_of(cursor_), out);
}

}  // namespace logtoevt
