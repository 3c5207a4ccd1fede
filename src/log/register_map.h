// The registers of the chip that a frame tick reads, and what a write to
// each of them can change at the next tick: the change table that lets a
// tick re-evaluate only the channels whose registers were written.
//
// Channel c = 3 * port + p + 1 reads its pitch from 0xA0 + p and 0xA4 + p,
// its voice from 0xB0 + p and the operator registers 0x50..0x8E with
// r & 3 == p, its levels from 0x40..0x4E. Every other register (0x2A DAC
// data, 0x30 detune, 0x90 SSG-EG, 0xB4 panning, ...) is stored and never read
// at a tick; the key register is applied at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "state/tables.h"

namespace logtoevt {

// Key register: key bits 4..7, channel field 0..2 (port 0 only, though a
// write to it through either port applies port 0's value).
inline constexpr int kKeyRegister = 0x28;
// DAC data: the sample byte the chip plays, never read at a tick.
inline constexpr int kDacDataRegister = 0x2A;
// DAC enable, port 0: bit 7 set, channel 6 plays the DAC's samples instead
// of its FM voice.
inline constexpr int kDacEnableRegister = 0x2B;
inline constexpr int kDacEnableBit = 0x80;

// The change bits: one byte per kind of change, bit c - 1 in each for
// channel c (1..6).
inline constexpr int kPitchShift = 0;   // fnum and block
inline constexpr int kVoiceShift = 8;   // algorithm and operator rates
inline constexpr int kLevelShift = 16;  // operator total levels
inline constexpr int kKeyShift = 24;    // key register applications
inline constexpr std::uint32_t kChannelBits = 0x3F;
// Everything, as at the start of a conversion: channels 1..6 of every kind,
// channels 1..5 of the key register (channel 6 never reaches the stream).
inline constexpr std::uint32_t kEveryChange =
    kChannelBits << kPitchShift | kChannelBits << kVoiceShift | kChannelBits << kLevelShift | 0x1Fu << kKeyShift;

// What a write to register r of port 0 or 1 can change at the next tick.
constexpr std::uint32_t change_of_write(int port, int r) {
  const int p = r & 3;
  if (p == 3) return 0;
  const std::uint32_t channel = 1u << (3 * port + p);
  if (r >= 0xA0 && r <= 0xA6) return channel << kPitchShift;
  if ((r >= 0xB0 && r <= 0xB2) || (r >= 0x50 && r <= 0x8E)) return channel << kVoiceShift;
  if (r >= 0x40 && r <= 0x4E) return channel << kLevelShift;
  return 0;
}

// Marks the key register in kChangeOfWrite: no change bit, but the write
// must be applied at once. The top bit, free in the layout above.
inline constexpr std::uint32_t kKeyWrite = 0x80000000u;
// Marks the DAC enable register (port 0) the same way: no tick reads it,
// but the ticks at which channel 6 plays samples are counted from its
// changes. The bit below kKeyWrite.
inline constexpr std::uint32_t kDacWrite = 0x40000000u;
// Either mark: a write that the record loop handles at once.
inline constexpr std::uint32_t kWriteHandledAtOnce = kKeyWrite | kDacWrite;

// change_of_write for both ports, entry 256 * port + r (the shadow index),
// with kKeyWrite on the key register of either port and kDacWrite on the
// DAC enable register of port 0.
inline constexpr std::array<std::uint32_t, 512> kChangeOfWrite = [] {
  std::array<std::uint32_t, 512> table{};
  for (int port = 0; port < 2; ++port)
    for (int r = 0; r < 256; ++r)
      table[static_cast<std::size_t>(256 * port + r)] = change_of_write(port, r) | (r == kKeyRegister ? kKeyWrite : 0) |
                                                        (port == 0 && r == kDacEnableRegister ? kDacWrite : 0);
  return table;
}();

// Key register channel field (bits 0..2) to channel; 3 and 4 both name
// channel 4, 7 names none (0).
inline constexpr std::array<int, 8> kKeyChannel = {1, 2, 3, 4, 4, 5, 6, 0};
inline constexpr std::size_t kChannel6KeyField = 6;

// The change bit of the channel that each key register channel field
// addresses. Channel 6 and field 7 change nothing that a tick compares: no bit.
inline constexpr std::array<std::uint32_t, 8> kKeyChange = [] {
  std::array<std::uint32_t, 8> bits{};
  for (std::size_t field = 0; field < bits.size(); ++field) {
    const int c = kKeyChannel[field];
    bits[field] = c >= 1 && c <= kOutputChannels ? 1u << (kKeyShift + c - 1) : 0;
  }
  return bits;
}();

// The change bit of the channel that a key register value addresses.
constexpr std::uint32_t key_register_change(std::uint8_t key_register) { return kKeyChange[key_register & 7u]; }
static_assert(ChannelRouting{}.key_change == kKeyChange, "the chip's order addresses the chip's channels");

// The same where a routing holds the chip's channels elsewhere: the bit of
// the tables' channel that holds the addressed one.
constexpr std::uint32_t key_register_change(std::uint8_t key_register, const ChannelRouting& routing) {
  return routing.key_change[key_register & 7u];
}

}  // namespace logtoevt
