#include "stream/command_bytes.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "logtoevt/event_format.h"
#include "logtoevt/event_stream.h"

namespace logtoevt {
namespace {

// Every byte value at every place of a chunk, in chunks of every length:
// the fast classes are the plain ones, and both follow the format's table.
TEST(CommandBytes, ClassesOfEveryByteAtEveryPlace) {
  std::vector<std::uint8_t> chunk(kChunk);
  std::mt19937 random(5);
  for (int b = 0; b < 256; ++b) {
    const CommandInfo info = describe_command(static_cast<std::uint8_t>(b));
    for (std::size_t at = 0; at < kChunk; ++at) {
      for (auto& x : chunk) x = static_cast<std::uint8_t>(random());
      chunk[at] = static_cast<std::uint8_t>(b);
      for (const std::size_t n : {kChunk, at + 1}) {
        const CommandClasses fast = classify_command_bytes(chunk.data(), n);
        const CommandClasses plain = classify_command_bytes_plainly(chunk.data(), n);
        ASSERT_EQ(fast.two_bytes, plain.two_bytes) << b << " at " << at << " of " << n;
        ASSERT_EQ(fast.one_byte, plain.one_byte) << b << " at " << at << " of " << n;
        ASSERT_EQ(fast.delay, plain.delay) << b << " at " << at << " of " << n;
        ASSERT_EQ(fast.two_bytes >> at & 1, info.length == 2 ? 1u : 0u) << b;
        ASSERT_EQ(fast.one_byte >> at & 1, info.length == 1 ? 1u : 0u) << b;
        ASSERT_EQ(fast.delay >> at & 1, info.kind == EventKind::kDelay ? 1u : 0u) << b;
      }
    }
  }
}

// The command bytes found through the table of eight are those of a walk
// from event to event.
TEST(CommandBytes, PositionsAreThoseOfAWalk) {
  std::mt19937_64 random(7);
  for (int round = 0; round < 2000; ++round) {
    const std::uint64_t two_bytes = random() & random();  // runs of all lengths
    const bool first_is_value = (round & 1) != 0;
    std::uint64_t walked = 0;
    bool value = first_is_value;
    for (unsigned j = 0; j < kChunk; ++j) {
      if (value) {
        value = false;
        continue;
      }
      walked |= std::uint64_t{1} << j;
      value = (two_bytes >> j & 1) != 0;
    }
    ASSERT_EQ(command_positions(two_bytes, first_is_value), walked) << std::hex << two_bytes;
  }
}

#if defined(__SSE2__)
// Each of sixteen bits becomes its byte, all ones or none, in its place.
TEST(CommandBytes, BytesOfBits) {
  std::mt19937 random(3);
  for (int round = 0; round < 2000; ++round) {
    const unsigned bits = round < 16 ? 1u << round : static_cast<unsigned>(random()) & 0xFFFF;
    alignas(16) std::uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), bytes_of_bits(bits));
    for (unsigned j = 0; j < 16; ++j) ASSERT_EQ(bytes[j], (bits >> j & 1) != 0 ? 0xFF : 0) << bits << " byte " << j;
  }
}
#endif

}  // namespace
}  // namespace logtoevt
