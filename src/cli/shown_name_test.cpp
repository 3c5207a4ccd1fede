#include "cli/shown_name.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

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
      // valid UTF-8 as typed, whatever bytes its characters are made of
      // (continuation bytes 0x80 to 0x9F among them)
      {"песня.log", "песня.log"},
      {"曲.log", "曲.log"},
      {"うた・カラオケ.log", "うた・カラオケ.log"},
      {"éà ü€ 🎵.log", "éà ü€ 🎵.log"},
      {"\uFFFE\uFFFF.log", "\uFFFE\uFFFF.log"},  // noncharacters are still characters
      // bytes that start no character, one escape each
      {"a\xFF.log", "$'a\\xFF.log'"},
      {"\xD0.log", "$'\\xD0.log'"},           // a cut two-byte sequence
      {"\xE6\x9B.log", "$'\\xE6\\x9B.log'"},  // a cut three-byte sequence
      {"\xE6\x9B", "$'\\xE6\\x9B'"},          // cut by the end of the name
      {"\x9B"
       "31m",
       "$'\\x9B31m'"},                                  // the lone byte an 8-bit terminal takes for CSI
      {"\xC0\xAF", "$'\\xC0\\xAF'"},                    // an overlong slash
      {"\xED\xA0\x80", "$'\\xED\\xA0\\x80'"},           // a surrogate
      {"\xF4\x90\x80\x80", "$'\\xF4\\x90\\x80\\x80'"},  // past U+10FFFF
      // C1 controls as characters
      {"a\u0085b", "$'a\\xC2\\x85b'"},
      {"\u009b2J", "$'\\xC2\\x9B2J'"},
      // characters that change the display of the line around them
      {"\u202Egol.exe", "$'\\xE2\\x80\\xAEgol.exe'"},             // right-to-left override
      {"a\u2066b\u2069", "$'a\\xE2\\x81\\xA6b\\xE2\\x81\\xA9'"},  // an isolate
      {"a\u200Fb\u061C", "$'a\\xE2\\x80\\x8Fb\\xD8\\x9C'"},       // right-to-left and Arabic letter marks
      {"line\u2028two", "$'line\\xE2\\x80\\xA8two'"},
      // a mix: the valid characters around the escapes stay as typed
      {"пе\xFFсня\n", "$'пе\\xFFсня\\n'"},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(shown_file_name(name, false), shown) << name;
  EXPECT_EQ(shown_file_name("-", false), "standard input");
  EXPECT_EQ(shown_file_name("-", true), "standard output");
}

TEST(ShownText, TypedTextKeepsItsCharactersAndEscapesTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"--ticks-per-second ６０", "--ticks-per-second ６０"},
      {"'песня'", "'песня'"},
      {"a\x1b[2Jb", "a\\x1B[2Jb"},
      {"\xFF\u202E", "\\xFF\\xE2\\x80\\xAE"},
      {"\u0085", "\\xC2\\x85"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(shown_text(text), shown) << text;
}

}  // namespace
}  // namespace logtoevt
