#include "program/input_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace logtoevt {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST(InputFormat, OtherFormatsByTheirStart) {
  struct Case {
    std::string start;
    const char* looks_like;  // "" for none
  };
  const Case cases[] = {
      {std::string("RIFF\x24\0\0\0WAVEfmt ", 16), "a RIFF file of WAVE sound (signature \"RIFF\", then \"WAVE\")"},
      {std::string("RIFF\x24\0\0\0AVI ", 12), "a RIFF file (signature \"RIFF\")"},
      {std::string("\x1F\x8B\x08\0", 4), "gzip-compressed data (signature 1F 8B)"},
      {std::string("PK\x03\x04\x14\0", 6), "a zip archive (signature \"PK\" 03 04)"},
      {std::string("PK\x05\x06\0\0", 6), "a zip archive (signature \"PK\" 05 06)"},
      {"Hello, world\nand more\n", "text (it starts \"Hello, world\")"},
      {"\tindented text that goes on past sixteen", "text (it starts \"indented text th\")"},
      {std::string("Vgm \x10\x02\0\0", 8), "a file of another format (signature \"Vgm \")"},
      {std::string("MThd\0\0\0\x06", 8), "a file of another format (signature \"MThd\")"},
      // a register log starts with a kind byte of 0 to 3
      {std::string("\0\x01\x28\xF0\0", 5), ""},
      {std::string("\x01\xA4\x22\x01\xA0\x69", 6), ""},
      {std::string("\x03\x9F\0", 3), ""},
      // too short to tell, or no signature of letters and digits
      {"abc", ""},
      {"", ""},
      {std::string("j]jj\x01\x02", 6), ""},
      {std::string("%PDF\x01", 5), ""},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> format = other_format(bytes_of(c.start));
    EXPECT_EQ(format.value_or(""), c.looks_like) << c.start;
  }
}

TEST(InputFormat, RegisterLogsAndEventStreamsByTheirStart) {
  // the worked example's log, and its events
  const std::vector<std::uint8_t> log = {1, 0xA4, 0x22, 1, 0xA0, 0x69, 1, 0x28, 0xF0, 0, 0, 0, 1, 0x28, 0x00, 0};
  const std::vector<std::uint8_t> events = {32, 130, 213, 0, 31, 20, 32, 25, 8,  65, 1, 31, 21, 32, 26, 8, 2,  31,
                                            22, 32,  27,  8, 3,  31, 23, 32, 28, 8,  4, 31, 24, 32, 29, 8, 34, 64};
  EXPECT_TRUE(starts_as_register_log(log));
  EXPECT_FALSE(starts_as_register_log(events));
  EXPECT_FALSE(starts_as_register_log({}));
  // a few bytes that happen to read as one write
  EXPECT_FALSE(starts_as_register_log(std::vector<std::uint8_t>{1, 2, 3}));
  // a stream that starts with a parameter event: as records, mostly unused kinds
  EXPECT_FALSE(starts_as_register_log(std::vector<std::uint8_t>(events.begin() + 3, events.end())));
}

}  // namespace
}  // namespace logtoevt
