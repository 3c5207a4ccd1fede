#include "platform/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace logtoevt {
namespace {

constexpr int kPromptColumn = 9;  // after "infile ? "
const std::string kLeft = "\x1b[D";
const std::string kRight = "\x1b[C";
const std::string kHome = "\x1b[H";
const std::string kEnd = "\x1b[F";
const std::string kDelete = "\x1b[3~";
const std::string kBackspace = "\x7f";
const std::string kCtrlA = "\x01";
const std::string kCtrlD = "\x04";
const std::string kCtrlE = "\x05";
const std::string kCtrlK = "\x0b";
const std::string kCtrlU = "\x15";
const std::string kCtrlW = "\x17";

// What typing a string of key bytes leaves: the lines ended so far and how
// each ended, the line being typed and its cursor, and what the screen was sent.
struct Typed {
  std::vector<std::string> lines;
  std::vector<LineEnd> ends;
  std::string text;
  std::size_t cursor = 0;
  int column = 0;
  std::string screen;
};

// Feeds the bytes one at a time, as the console does; a line that ends is
// followed by a new one, as the second answer follows the first.
Typed type(const std::string& keys, int width = 80) {
  Typed typed;
  KeyDecoder decoder;
  LineEditor editor(kPromptColumn, width);
  for (const char c : keys) {
    const EditKey key = decoder.feed(static_cast<unsigned char>(c));
    if (const std::optional<LineEnd> end = editor.apply(key, decoder.text(), typed.screen)) {
      typed.lines.push_back(editor.text());
      typed.ends.push_back(*end);
      editor = LineEditor(kPromptColumn, width);
    }
  }
  typed.text = editor.text();
  typed.cursor = editor.cursor();
  typed.column = editor.cursor_column();
  return typed;
}

TEST(LineEditor, KeysEditTheLineAndMoveTheCursor) {
  struct Case {
    const char* what;
    std::string keys;
    std::string text;
    std::size_t cursor;  // byte offset
  };
  const Case cases[] = {
      {"typing", "song.log", "song.log", 8},
      {"backspace (DEL)", "sonx" + kBackspace + "g", "song", 4},
      {"backspace (^H)", "sonx\bg", "song", 4},
      {"backspace at the start does nothing", "ab" + kHome + kBackspace, "ab", 0},
      {"backspace in the middle", "abxc" + kLeft + kBackspace, "abc", 2},
      {"left, insert", "song.lg" + kLeft + "o", "song.log", 7},
      {"left at the start does nothing", "ab" + kHome + kLeft, "ab", 0},
      {"right at the end does nothing", "ab" + kRight, "ab", 2},
      {"home and end", "ong.lo" + kHome + "s" + kEnd + "g", "song.log", 8},
      {"keypad home and end", "ong.lo\x1bOHs\x1bOFg", "song.log", 8},
      {"VT home and end", "ong.lo\x1b[1~s\x1b[4~g", "song.log", 8},
      {"rxvt home and end", "ong.lo\x1b[7~s\x1b[8~g", "song.log", 8},
      {"keypad arrows", "ab\x1bODx\x1bOCy", "axby", 4},
      {"modified arrows move too", "song.lg\x1b[1;5Do", "song.log", 7},
      {"delete", "sxong" + kHome + kRight + kDelete, "song", 1},
      {"delete at the end does nothing", "song" + kDelete, "song", 4},
      {"Ctrl-A: start of the line", "ong" + kCtrlA + "s", "song", 1},
      {"Ctrl-E: end of the line", "ong" + kCtrlA + "s" + kCtrlE + ".log", "song.log", 8},
      {"Ctrl-U erases the whole line from its end", "song.log" + kCtrlU, "", 0},
      {"Ctrl-U erases before the cursor only", "xyzsong" + kLeft + kLeft + kLeft + kLeft + kCtrlU, "song", 0},
      {"Ctrl-U at the start does nothing", "song" + kHome + kCtrlU, "song", 0},
      {"Ctrl-K erases from the cursor to the end", "song.logxyz" + kLeft + kLeft + kLeft + kCtrlK, "song.log", 8},
      {"Ctrl-K at the end does nothing", "song" + kCtrlK, "song", 4},
      {"Ctrl-K at the start erases all", "song" + kHome + kCtrlK, "", 0},
      {"Ctrl-W erases the word before the cursor", "my song" + kCtrlW, "my ", 3},
      {"Ctrl-W takes the blanks after the word too", "my song  " + kCtrlW, "my ", 3},
      {"Ctrl-W: a tab separates words", "my\tsong" + kCtrlW, "my\t", 3},
      {"Ctrl-W in a word erases its part before the cursor", "my song" + kLeft + kLeft + kCtrlW, "my ng", 3},
      {"Ctrl-W twice", "a b c" + kCtrlW + kCtrlW, "a ", 2},
      {"Ctrl-W: the word may hold dots and slashes", "songs/a.log" + kCtrlW, "", 0},
      {"Ctrl-W at the start does nothing", "song" + kHome + kCtrlW, "song", 0},
      {"Ctrl-D erases under the cursor", "xsong" + kHome + kCtrlD, "song", 0},
      {"Ctrl-D at the end of a line does nothing", "song" + kCtrlD, "song", 4},
      {"Ctrl-D in the middle", "soxng" + kLeft + kLeft + kLeft + kCtrlD, "song", 2},
      {"a tab is a character of the line", "a\tb", "a\tb", 3},
      {"a tab is erased as one character", "a\t" + kBackspace + "b", "ab", 2},
      {"a tab is passed as one character", "a\tb" + kLeft + kLeft + "x", "ax\tb", 2},
      {"a character of two bytes is one", "a\xc3\xa9" + kLeft + kBackspace, "\xc3\xa9", 0},
      {"a character of three bytes is one", "\xe2\x82\xac" + kBackspace + "e", "e", 1},
      {"half a character is dropped",
       "a\xc3"
       "b",
       "ab", 2},
      {"a byte that continues nothing is dropped",
       "a\xa9"
       "b",
       "ab", 2},
      {"other control keys do nothing",
       "a\x0c\x0e\x10\x16\x19\x1a"
       "b",
       "ab", 2},
      {"other sequences do nothing", "a\x1b[A\x1b[5~\x1b[2~b", "ab", 2},
      {"an Alt key does nothing",
       "a\x1b"
       "xb",
       "ab", 2},
  };
  for (const Case& c : cases) {
    const Typed typed = type(c.keys);
    EXPECT_EQ(typed.lines, std::vector<std::string>{}) << c.what;
    EXPECT_EQ(typed.text, c.text) << c.what;
    EXPECT_EQ(typed.cursor, c.cursor) << c.what;
  }
}

TEST(LineEditor, KeysThatEndTheLine) {
  struct Case {
    const char* what;
    std::string keys;
    std::vector<std::string> lines;
    std::vector<LineEnd> ends;
    std::string rest;  // the line begun after them
  };
  const auto kEnter = LineEnd::kEnter;
  const Case cases[] = {
      {"CR", "ab\rcd", {"ab"}, {kEnter}, "cd"},
      {"LF", "ab\ncd", {"ab"}, {kEnter}, "cd"},
      {"CR LF is one line end", "ab\r\ncd\r\n", {"ab", "cd"}, {kEnter, kEnter}, ""},
      {"CR CR are two", "ab\r\rcd", {"ab", ""}, {kEnter, kEnter}, "cd"},
      {"LF LF are two", "ab\n\ncd", {"ab", ""}, {kEnter, kEnter}, "cd"},
      {"LF CR are two", "ab\n\rcd", {"ab", ""}, {kEnter, kEnter}, "cd"},
      {"a line feed later is a line end of its own", "ab\rc" + kBackspace + "\n", {"ab", ""}, {kEnter, kEnter}, ""},
      {"Enter in the middle keeps the whole line", "song" + kHome + "\r", {"song"}, {kEnter}, ""},
      {"Ctrl-D on an empty line ends nothing", kCtrlD + "ab\r", {"ab"}, {kEnter}, ""},
      {"Ctrl-D on a line emptied ends nothing", "a" + kBackspace + kCtrlD + "b\r", {"b"}, {kEnter}, ""},
      {"Ctrl-C", "ab" + kLeft + "\x03", {"ab"}, {LineEnd::kBreak}, ""},
      {"Ctrl-C inside a sequence", "ab\x1b[\x03", {"ab"}, {LineEnd::kBreak}, ""},
      {"Ctrl-C inside a character", "ab\xc3\x03", {"ab"}, {LineEnd::kBreak}, ""},
  };
  for (const Case& c : cases) {
    const Typed typed = type(c.keys);
    EXPECT_EQ(typed.lines, c.lines) << c.what;
    EXPECT_EQ(typed.ends, c.ends) << c.what;
    EXPECT_EQ(typed.text, c.rest) << c.what;
  }
}

TEST(LineEditor, LineLongerThan255CharactersIsRefusedWithABell) {
  const std::string full(Console::kMaxLine, 'n');
  for (const std::string& more : {std::string("x"), kHome + "x", std::string("\xc3\xa9"), std::string("\t")}) {
    const Typed typed = type(full + more);
    EXPECT_EQ(typed.text, full) << more;
    EXPECT_EQ(typed.screen.find('\a'), typed.screen.size() - 1) << more;
  }
  EXPECT_EQ(type(full + kBackspace + "y").text, full.substr(1) + "y");
}

TEST(KeyDecoder, TheRestOfASequenceThatNeverComesIsNoKey) {
  KeyDecoder decoder;
  EXPECT_EQ(decoder.feed(0x1B), EditKey::kNone);  // a lone Escape
  EXPECT_TRUE(decoder.in_sequence());
  decoder.give_up();
  EXPECT_FALSE(decoder.in_sequence());
  EXPECT_EQ(decoder.feed('x'), EditKey::kText);  // a key of its own, not Alt-x
  EXPECT_EQ(decoder.text(), "x");
  EXPECT_EQ(decoder.feed(0xC3), EditKey::kNone);  // half a character
  decoder.give_up();
  EXPECT_EQ(decoder.feed('['), EditKey::kText);
  EXPECT_EQ(decoder.feed(0x1B), EditKey::kNone);
  EXPECT_EQ(decoder.feed('['), EditKey::kNone);
  for (int i = 0; i < 40; ++i) decoder.feed(';');  // longer than any key's
  EXPECT_FALSE(decoder.in_sequence());
  EXPECT_EQ(decoder.feed('D'), EditKey::kText);
}

TEST(KeyDecoder, TheTerminalsInterruptKey) {
  KeyDecoder decoder;
  decoder.set_interrupt_key(0x1C);  // stty intr '^\'
  EXPECT_EQ(decoder.feed(0x1C), EditKey::kBreak);
  EXPECT_EQ(decoder.feed(0x03), EditKey::kNone);
  decoder.set_interrupt_key(0);  // none
  EXPECT_EQ(decoder.feed(0x1C), EditKey::kNone);
}

// Tabs show as spaces up to the next multiple of 8 columns of their row,
// never past its end; the cursor is placed by those columns.
TEST(LineEditor, TabsShowAsSpacesToTheNextTabStop) {
  struct Case {
    const char* what;
    std::string keys;
    int width;
    int column;          // of the terminal cursor in its row
    std::string screen;  // what was sent, when it is only the echo
  };
  const Case cases[] = {
      {"from column 10 to 16", "a\tb", 80, 17, "a      b"},
      {"from a tab stop to the next", "1234567\t", 80, 24, "1234567        "},
      {"two tabs", "\t\t", 80, 24,
       "       "
       "        "},
      {"at the row's end only to its end", "123456789\t", 20, 0, ""},
      {"the cursor before a tab", "a\tb" + kLeft + kLeft, 80, 10, ""},
      {"the cursor after a tab", "a\tb" + kLeft, 80, 16, ""},
  };
  for (const Case& c : cases) {
    const Typed typed = type(c.keys, c.width);
    EXPECT_EQ(typed.column, c.column) << c.what;
    if (!c.screen.empty()) {
      EXPECT_EQ(typed.screen, c.screen) << c.what;
    }
  }
  // a character typed before a tab moves it on only when it crosses a tab stop
  const Typed typed = type("ab\tc" + kHome + "x");
  EXPECT_EQ(typed.column, kPromptColumn + 1);
  EXPECT_NE(typed.screen.find("xab    c"), std::string::npos) << typed.screen;
}

}  // namespace
}  // namespace logtoevt

namespace logtoevt {
namespace {

// Just enough of a terminal to follow what the editor sends: printing with
// the deferred wrap at the right margin, CR, LF, cursor moves by n, and
// erase to the end of the screen.
class Screen {
 public:
  explicit Screen(int width) : width_(width) {}

  void feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == '\x1b') {
        std::size_t end = i + 2;  // ESC [ digits final
        int n = 0;
        while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') n = n * 10 + (bytes[end++] - '0');
        control(bytes[end], std::max(n, 1));
        i = end;
      } else if (c == '\r') {
        column_ = 0;
        wrap_pending_ = false;
      } else if (c == '\n') {
        ++row_;
        wrap_pending_ = false;
      } else if (c != '\a') {
        put(c);
      }
    }
  }

  // The text from `from` (counted in columns from the prompt's row) on, a
  // row's unwritten end as spaces, without the blanks at its very end.
  std::string text_from(int from) const {
    std::string all;
    for (const std::string& r : rows_) all += r + std::string(static_cast<std::size_t>(width_) - columns(r), ' ');
    std::string shown = all.size() > static_cast<std::size_t>(from) ? all.substr(static_cast<std::size_t>(from)) : "";
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    return shown;
  }

  int position() const { return row_ * width_ + column_; }
  bool wrap_pending() const { return wrap_pending_; }

 private:
  // Cells hold one byte each here; the test types only single-byte characters.
  static std::size_t columns(const std::string& row) { return row.size(); }

  std::string& cell_row() {
    while (rows_.size() <= static_cast<std::size_t>(row_)) rows_.emplace_back();
    std::string& r = rows_[static_cast<std::size_t>(row_)];
    if (r.size() < static_cast<std::size_t>(width_)) r.resize(static_cast<std::size_t>(width_), ' ');
    return r;
  }

  void put(char c) {
    if (wrap_pending_) {
      ++row_;
      column_ = 0;
      wrap_pending_ = false;
    }
    cell_row()[static_cast<std::size_t>(column_)] = c;
    if (column_ == width_ - 1) {
      wrap_pending_ = true;
    } else {
      ++column_;
    }
  }

  void control(char final, int n) {
    wrap_pending_ = false;
    if (final == 'A') row_ = std::max(0, row_ - n);
    if (final == 'B') row_ += n;
    if (final == 'C') column_ = std::min(width_ - 1, column_ + n);
    if (final == 'D') column_ = std::max(0, column_ - n);
    if (final == 'J') {
      std::string& r = cell_row();
      std::fill(r.begin() + column_, r.end(), ' ');
      for (std::size_t k = static_cast<std::size_t>(row_) + 1; k < rows_.size(); ++k)
        rows_[k].assign(static_cast<std::size_t>(width_), ' ');
    }
  }

  int width_;
  int row_ = 0;
  int column_ = 0;
  bool wrap_pending_ = false;
  std::vector<std::string> rows_;
};

// The line as the screen must show it, from the prompt on: tabs as spaces
// to the next tab stop of their row, never past its end.
std::string shown_line(const std::string& text, int prompt_column, int width) {
  std::string shown;
  int column = prompt_column;
  for (const char c : text) {
    if (c != '\t') {
      shown += c;
      ++column;
      continue;
    }
    const int in_row = column % width;
    const int n = std::min(LineEditor::kTabStop - in_row % LineEditor::kTabStop, width - in_row);
    shown.append(static_cast<std::size_t>(n), ' ');
    column += n;
  }
  return shown;
}

std::string without_blanks_at_end(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Random editing at many widths: after every key the screen shows the line
// and the terminal cursor stands where the editor's cursor is, never left
// waiting to wrap.
TEST(LineEditor, ScreenFollowsEveryKeyAtAnyWidth) {
  const std::string keys[] = {"a",        "b",     " ",    "\t",   kLeft,  kRight, kHome,  kEnd,
                              kBackspace, kDelete, kCtrlA, kCtrlD, kCtrlE, kCtrlK, kCtrlU, kCtrlW};
  std::uint32_t seed = 12345;
  auto random = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 300; ++round) {
    const int width = 5 + static_cast<int>(random(40));
    const int prompt_column = static_cast<int>(random(static_cast<std::uint32_t>(width)));
    Screen screen(width);
    screen.feed(std::string(static_cast<std::size_t>(prompt_column), 'p'));
    KeyDecoder decoder;
    LineEditor editor(prompt_column, width);
    for (int k = 0; k < 60; ++k) {
      const std::string& key = keys[random(std::size(keys))];
      std::string out;
      for (const char c : key) {
        const EditKey edit = decoder.feed(static_cast<unsigned char>(c));
        editor.apply(edit, decoder.text(), out);
      }
      screen.feed(out);
      const std::string where = "width " + std::to_string(width) + ", prompt at " + std::to_string(prompt_column) +
                                ", after key " + std::to_string(k) + " of round " + std::to_string(round);
      ASSERT_EQ(screen.text_from(prompt_column), without_blanks_at_end(shown_line(editor.text(), prompt_column, width)))
          << where;
      const std::string before_cursor = editor.text().substr(0, editor.cursor());
      const int cursor = prompt_column + static_cast<int>(shown_line(before_cursor, prompt_column, width).size());
      ASSERT_EQ(screen.position(), cursor) << where;
      ASSERT_FALSE(screen.wrap_pending()) << where;
      ASSERT_EQ(editor.cursor_column(), cursor % width) << where;
    }
  }
}

}  // namespace
}  // namespace logtoevt
