// Which bytes of a piece of event stream are command bytes, and of which
// class, 64 bytes at a time. A byte is a command byte unless the command
// byte before it takes a value byte, so a run of two-byte command bytes
// alternates between command and value: a few operations on a chunk's masks
// find them all, and the classes themselves come from a few comparisons of
// sixteen bytes at once where the processor has them. The budget's counter walks only the command bytes this finds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace logtoevt {

// Bytes classified at once: one bit of a mask each.
inline constexpr std::size_t kChunk = 64;

// Bit j stands for byte j of a chunk, for each class a command byte can be
// in: followed by a value byte (volume, envelope values and tone), one byte
// on its own (key events), a delay event (one byte too), the delay event 63
// of 31 idle ticks. A byte in none of them is never written.
struct CommandClasses {
  std::uint64_t two_bytes = 0;
  std::uint64_t one_byte = 0;  // delay events included
  std::uint64_t delay = 0;
  std::uint64_t long_delay = 0;
};

// The classes of bytes[0..n), n at most kChunk; bits from n on are 0.
CommandClasses classify_command_bytes(const std::uint8_t* bytes, std::size_t n);

// The same a byte at a time, as every processor does it.
CommandClasses classify_command_bytes_plainly(const std::uint8_t* bytes, std::size_t n);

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
