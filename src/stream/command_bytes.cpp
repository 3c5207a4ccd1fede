#include "stream/command_bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "logtoevt/event_format.h"

namespace logtoevt {

namespace {

constexpr int kTwoBytes = 1;
constexpr int kOneByte = 2;
constexpr int kDelay = 4;
constexpr int kLong = 8;

// The classes of each byte value, from the format's table.
constexpr std::array<std::uint8_t, 256> kClassOf = [] {
  std::array<std::uint8_t, 256> classes{};
  for (const CommandRange& range : kCommandRanges) {
    for (int b = range.first; b <= range.last; ++b) {
      std::uint8_t c = range.length == 2 ? kTwoBytes : kOneByte;
      if (range.kind == EventKind::kDelay) c |= kDelay;
      if (b == kLongDelay) c |= kLong;
      classes[static_cast<std::size_t>(b)] = c;
    }
  }
  return classes;
}();

// The four ranges the masks test, checked against the format's table.
constexpr bool ranges_as_tested() {
  for (int b = 0; b < 256; ++b) {
    const bool two = b <= 29 || (b >= 128 && b <= 147);
    const bool delay = b >= 32 && b <= 63;
    const bool one = delay || (b >= 64 && b <= 73);
    const bool long_delay = b == 63;
    const std::uint8_t c = kClassOf[static_cast<std::size_t>(b)];
    if (two != ((c & kTwoBytes) != 0) || one != ((c & kOneByte) != 0) || delay != ((c & kDelay) != 0) ||
        long_delay != ((c & kLong) != 0))
      return false;
  }
  return true;
}
static_assert(ranges_as_tested());

#if defined(__SSE2__)
// Bit j set where byte j of the sixteen is in lo..hi.
unsigned in_range(__m128i bytes, int lo, int hi) {
  const __m128i shifted = _mm_sub_epi8(bytes, _mm_set1_epi8(static_cast<char>(lo)));
  const __m128i most = _mm_set1_epi8(static_cast<char>(hi - lo));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(shifted, most), shifted)));
}
#endif

}  // namespace

CommandClasses classify_command_bytes_plainly(const std::uint8_t* bytes, std::size_t n) {
  CommandClasses classes;
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t c = kClassOf[bytes[j]];
    classes.two_bytes |= (c & kTwoBytes) << j;
    classes.one_byte |= (c >> 1 & 1) << j;
    classes.delay |= (c >> 2 & 1) << j;
    classes.long_delay |= (c >> 3 & 1) << j;
  }
  return classes;
}

CommandClasses classify_command_bytes(const std::uint8_t* bytes, std::size_t n) {
#if defined(__SSE2__)
  if (n == kChunk) {
    CommandClasses classes;
    for (unsigned i = 0; i < kChunk; i += 16) {
      const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      const std::uint64_t two = in_range(sixteen, 0, 29) | in_range(sixteen, 128, 147);
      const std::uint64_t delay = in_range(sixteen, 32, 63);
      const std::uint64_t one = delay | in_range(sixteen, 64, 73);
      const std::uint64_t long_delay = in_range(sixteen, 63, 63);
      classes.two_bytes |= two << i;
      classes.one_byte |= one << i;
      classes.delay |= delay << i;
      classes.long_delay |= long_delay << i;
    }
    return classes;
  }
#endif
  return classify_command_bytes_plainly(bytes, n);
}

}  // namespace logtoevt
