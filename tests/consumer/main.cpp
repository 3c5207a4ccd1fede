// Converts a short register log in one piece and a byte at a time, and
// says whether both give the expected event stream.
#include <logtoevt/logtoevt.h>

#include <cstdio>
#include <vector>

int main() {
  const std::vector<std::uint8_t> log = {1, 0xA4, 0x22, 1, 0xA0, 0x69, 1, 0x28, 0xF0, 0, 0, 0, 1, 0x28, 0x00, 0};
  const std::vector<std::uint8_t> expected = {32, 130, 213, 0, 31, 20, 32, 25, 8,  65, 1, 31, 21, 32, 26, 8, 2,  31,
                                              22, 32,  27,  8, 3,  31, 23, 32, 28, 8,  4, 31, 24, 32, 29, 8, 34, 64};
  const std::vector<std::uint8_t> whole = logtoevt::convert(log);
  logtoevt::StreamConverter converter;
  std::vector<std::uint8_t> pieces;
  for (const std::uint8_t byte : log) converter.feed(std::span<const std::uint8_t>(&byte, 1), pieces);
  const bool ok = whole == expected && pieces == expected;
  std::printf("logtoevt %.*s: %zu event bytes, %s\n", static_cast<int>(logtoevt::version().size()),
              logtoevt::version().data(), whole.size(), ok ? "as expected" : "WRONG");
  return ok ? 0 : 1;
}
