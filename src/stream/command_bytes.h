// Which bytes of a piece of event stream are command bytes, and of which
// class, 64 bytes at a time. A byte is a command byte unless the command
// byte before it takes a value byte, so a run of two-byte command bytes
// alternates between command and value: a few operations on a chunk's masks
// find them all, and the classes themselves come from a few comparisons of
// sixteen bytes at once where the processor has them. The budget's counter walks only the command bytes this finds.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace logtoevt {

// Bytes classified at once: one bit of a mask each.
inline constexpr std::size_t kChunk = 64;

// Bit j stands for byte j of a chunk, for each class a command byte can be
// in: followed by a value byte (volume, envelope values and tone), one byte
// on its own (key events), a delay event (one byte too). A byte in none
// of them is never written.
struct CommandClasses {
  std::uint64_t two_bytes = 0;
  std::uint64_t one_byte = 0;  // delay events included
  std::uint64_t delay = 0;
};

// The classes of bytes[0..n), n at most kChunk, a byte at a time, as every
// processor does it; bits from n on are 0.
CommandClasses classify_command_bytes_plainly(const std::uint8_t* bytes, std::size_t n);

#if defined(__SSE2__)
// Bit j set where byte j of the sixteen is in lo..hi: lo taken from each,
// what is left at most hi - lo (as an unsigned byte) is in the range.
inline unsigned bytes_in_range(__m128i bytes, int lo, int hi) {
  const __m128i shifted = _mm_sub_epi8(bytes, _mm_set1_epi8(static_cast<char>(lo)));
  const __m128i most = _mm_set1_epi8(static_cast<char>(hi - lo));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(shifted, most), shifted)));
}
#endif

// The same, sixteen bytes at a time where the processor compares sixteen
// at once (the ranges are those of logtoevt/event_format.h, which a test
// holds them to).
inline CommandClasses classify_command_bytes(const std::uint8_t* bytes, std::size_t n) {
#if defined(__SSE2__)
  if (n == kChunk) {
    CommandClasses classes;
    for (unsigned i = 0; i < kChunk; i += 16) {
      const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      const std::uint64_t two = bytes_in_range(sixteen, 0, 29) | bytes_in_range(sixteen, 128, 147);
      const std::uint64_t delay = bytes_in_range(sixteen, 32, 63);
      const std::uint64_t one = delay | bytes_in_range(sixteen, 64, 73);
      classes.two_bytes |= two << i;
      classes.one_byte |= one << i;
      classes.delay |= delay << i;
    }
    return classes;
  }
#endif
  return classify_command_bytes_plainly(bytes, n);
}

#if defined(__SSE2__)
// Sixteen bits as sixteen bytes: byte j all ones where bit j is set, else 0.
// The low eight bits go to the first eight bytes, the high eight to the
// others, and each byte keeps only its own bit.
inline __m128i bytes_of_bits(unsigned bits) {
  const __m128i pair = _mm_set1_epi16(static_cast<short>(bits));
  const __m128i twos = _mm_unpacklo_epi8(pair, pair);       // lo lo hi hi, four times
  const __m128i fours = _mm_unpacklo_epi16(twos, twos);     // lo x4 hi x4, twice
  const __m128i eights = _mm_unpacklo_epi32(fours, fours);  // lo x8 hi x8
  const __m128i bit = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  return _mm_cmpeq_epi8(_mm_and_si128(eights, bit), bit);
}
#endif

// The command bytes of a chunk, given its two-byte bits and whether its first
// byte is the value of a command byte before it. In each run of two-byte
// command bytes (one whose byte before is none, or a value) the first,
// third, fifth... are command bytes and take the byte after them as their
// value; every other byte is a command byte. Adding a run's first bit to the
// mask carries through the run and clears it: that tells the runs that
// start at an odd place from those that start at an even one, for all of
// them at once.
inline std::uint64_t command_positions(std::uint64_t two_bytes, bool first_is_value) {
  constexpr std::uint64_t kEven = 0x5555555555555555;
  const std::uint64_t value_first = first_is_value ? 1 : 0;
  const std::uint64_t runs = two_bytes & ~value_first;  // a value is no command byte
  const std::uint64_t starts = runs & ~(runs << 1);
  const std::uint64_t odd_runs = runs & ~(runs + (starts & ~kEven));
  const std::uint64_t taking_values = (odd_runs & ~kEven) | (runs & ~odd_runs & kEven);
  return ~(taking_values << 1 | value_first);
}

}  // namespace logtoevt
