/*
 * Checks how file names are put into messages: printable ones unchanged, an empty one or one with
 * control characters quoted and escaped, and "-" as a standard stream.
 */
#include "cli/shown_name.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace logtoevt {
namespace {

TEST(ShownFileName, NamesInMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {"song.log", "song.log"},
      {"my song, it's.log", "my song, it's.log"},  // printable: as it is
      {"", "''"},
      {"a\nb.log", "$'a\\nb.log'"},
      {"tab\there.log", "$'tab\\there.log'"},
      {"it's\r", "$'it\\'s\\r'"},
      {std::string("\x1b[2J\x7f\\", 6), "$'\\x1B[2J\\x7F\\\\'"},
      {std::string("nul\0", 4), "$'nul\\x00'"},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(shown_file_name(name, false), shown) << name;
  // The flag alone decides which stream "-" stands for.
  EXPECT_EQ(shown_file_name("-", false), "standard input");
  EXPECT_EQ(shown_file_name("-", true), "standard output");
}

}  // namespace
}  // namespace logtoevt
