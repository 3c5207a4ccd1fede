/*
 * Builds a 256-entry class table from the format's command ranges at compile time, and looks each
 * byte up in it to fill the three masks.
 */
#include "stream/command_bytes.h"

#include "logtoevt/event_format.h"

namespace logtoevt {

namespace {

constexpr int kTwoBytes = 1;
constexpr int kOneByte = 2;
constexpr int kDelay = 4;

// The classes of each byte value, from the format's table.
constexpr std::array<std::uint8_t, 256> kClassOf = [] {
  std::array<std::uint8_t, 256> classes{};
  for (const CommandRange& range : kCommandRanges) {
    for (int b = range.first; b <= range.last; ++b) {
      std::uint8_t c = range.length == 2 ? kTwoBytes : kOneByte;
      // A delay byte carries both bits, 2 + 4 = 6, so it also counts as a one-byte command.
      if (range.kind == EventKind::kDelay) c |= kDelay;
      classes[static_cast<std::size_t>(b)] = c;
    }
  }
  return classes;
}();

// The ranges that classify_command_bytes compares with, checked against
// the format's table.
constexpr bool ranges_as_tested() {
  for (int b = 0; b < 256; ++b) {
    const bool two = b <= 29 || (b >= 128 && b <= 147);
    const bool delay = b >= 32 && b <= 63;
    const bool one = delay || (b >= 64 && b <= 73);
    const std::uint8_t c = kClassOf[static_cast<std::size_t>(b)];
    if (two != ((c & kTwoBytes) != 0) || one != ((c & kOneByte) != 0) || delay != ((c & kDelay) != 0)) return false;
  }
  return true;
}
// The header's SSE2 path spells out the same limits as literals; a change to the format's table
// stops the build here until both places are brought into line.
static_assert(ranges_as_tested());

}  // namespace

CommandClasses classify_command_bytes_plainly(const std::uint8_t* bytes, std::size_t n) {
  CommandClasses classes;
  for (std::size_t j = 0; j < n; ++j) {
    // Widened to 64 bits because j reaches 63; the shifts by 1 and 2 below rely on the values of
    // kOneByte and kDelay.
    const std::uint64_t c = kClassOf[bytes[j]];
    classes.two_bytes |= (c & kTwoBytes) << j;
    classes.one_byte |= (c >> 1 & 1) << j;
    classes.delay |= (c >> 2 & 1) << j;
  }
  return classes;
}

}  // namespace logtoevt
