/*
 * Runs a table of typed lines through parse_answer and checks the name and redo flag that come
 * back.
 */
#include "driver/console_and_files.h"

#include <gtest/gtest.h>

namespace logtoevt {
namespace {

TEST(ParseAnswer, Table) {
  struct Case {
    std::string line;
    std::string name;
    // Expected when a comma ends the name, even with nothing after it, or when more than spaces
    // follows the closing quote.
    bool redo;
  };
  // Trailing trimming stops at a tab: "name \t " loses just its last space.
  const Case cases[] = {
      {"song.log", "song.log", false},
      {"  song.log  ", "song.log", false},
      {"\t\n song.log", "song.log", false},
      {"\"my song.log\"", "my song.log", false},
      {"\"  padded  \"  ", "  padded  ", false},
      {"\"unclosed name ", "unclosed name ", false},
      {"\"a\" b", "a", true},
      {"\"a\",b", "a", true},
      {"a,b", "a", true},
      {"a,", "a", true},
      {"name\t", "name\t", false},
      {"name \t ", "name \t", false},
      {"", "", false},
      {"   ", "", false},
      {"\"\"", "", false},
      {"in ner", "in ner", false},
      {"a\"b", "a\"b", false},
  };
  for (const Case& c : cases) {
    const ParsedAnswer a = parse_answer(c.line);
    // The brackets make leading and trailing blanks visible in a failure message.
    EXPECT_EQ(a.name, c.name) << "[" << c.line << "]";
    EXPECT_EQ(a.redo, c.redo) << "[" << c.line << "]";
  }
}

}  // namespace
}  // namespace logtoevt
