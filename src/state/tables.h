// The shared tables of one conversion: the register shadows of both ports,
// the per-channel voice values, what was last written, and the operator levels.
// Everything is a fixed-size table that lives as long as the conversion; a
// `Conversion` bundles them so that many conversions can run in one process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace logtoevt {

// Channels are numbered 1 to 6 as the chip's documentation does; index 0 of
// every per-channel table is unused so that the code reads like the register map.
inline constexpr int kChannels = 6;
inline constexpr int kOutputChannels = 5;  // channel 6 never reaches the stream

using ChannelArray = std::array<std::int16_t, kChannels + 1>;

// Last data byte written to each register of each port, 0 before any write.
struct RegisterShadow {
  std::array<std::uint8_t, 256> port0_regs{};
  std::array<std::uint8_t, 256> port1_regs{};

  bool operator==(const RegisterShadow&) const = default;
};

// The seven values of a channel that the stream carries as parameter
// events, one table each: what a frame tick derives and what was last
// written of it share them.
struct ParameterTables {
  ChannelArray period{};  // channels 1..5: 0 or 26..1023
  ChannelArray volume{};
  ChannelArray attack{};
  ChannelArray decay1{};
  ChannelArray decay2{};
  ChannelArray sustain{};
  ChannelArray release{};

  bool operator==(const ParameterTables&) const = default;
};

// Per-channel values decoded and derived at each frame tick.
struct ChannelTables : ParameterTables {
  ChannelArray key_on{};     // channels 1..6, 0 or 1
  ChannelArray fnum{};       // 0..2047
  ChannelArray octave{};     // block 0..7, then the pitch multiplier
  ChannelArray algorithm{};  // 0..7, 6 folded to 5

  bool operator==(const ChannelTables&) const = default;
};

// The values of channels 1..5 as last written to the event stream.
struct PreviousTables : ParameterTables {
  ChannelArray key_on{};

  bool operator==(const PreviousTables&) const = default;
};

// 127 - total level of each operator register 0x40 + k, per port.
// Entries 3, 7, 11 and 15 belong to no channel and stay 0.0.
struct OperatorLevels {
  std::array<float, 16> op_level0{};
  std::array<float, 16> op_level1{};

  bool operator==(const OperatorLevels&) const = default;
};

// What the log held besides the music the stream carries, counted where the
// reading loop meets it anyway (key register applications, runs of inactive
// bytes, frame ticks), never per byte: the source of the warnings about what
// does not reach the stream, or reaches it changed.
struct LogCounts {
  // Key-on applications by the tables' channel 1..6 (ChannelRouting; the
  // chip's channel in the chip's order).
  std::array<std::uint64_t, kChannels + 1> key_ons{};
  std::uint64_t unassigned_bytes = 0;  // records of kinds 4..255
  std::uint64_t frame_ticks = 0;       // frame ticks so far
  // While channel 6 plays samples (the DAC enabled) its key-ons start no
  // note. Counted at the changes of the DAC enable register: the ticks and
  // channel 6's key-ons up to the last time it was disabled, and while it
  // is enabled, where both stood when it was enabled.
  std::uint64_t sample_ticks = 0;
  std::uint64_t sample_key_ons = 0;
  bool samples_playing = false;
  std::uint64_t samples_since = 0;
  std::uint64_t key_ons_before_samples = 0;
  // Per voice 1..5: key-ons of notes that the stream carries one octave or
  // more above the chip's pitch, and the frame of the first of them.
  std::array<std::uint64_t, kOutputChannels + 1> carried_notes{};
  std::array<std::uint64_t, kOutputChannels + 1> first_carried_frame{};

  bool operator==(const LogCounts&) const = default;
};

// Which of the chip's six channels feed the five voices. The tables'
// channel c holds the registers of the chip's channel voice_channel[c]:
// channels 1..5 are the voices, channel 6 the chip's channel that no voice
// carries. A register write is stored where its channel is held, so the
// evaluation never needs to know; the default is the chip's own order.
struct ChannelRouting {
  // The chip's channel of each tables' channel 1..6 (index 0 unused).
  std::array<std::uint8_t, kChannels + 1> voice_channel{0, 1, 2, 3, 4, 5, 6};
  // The shadow entry (256 * port + register) that a write to each entry is
  // stored in: the same register of the port and port channel of its table
  // channel, for every per-channel register; every other register in place.
  std::array<std::uint16_t, 512> shadow_entry = [] {
    std::array<std::uint16_t, 512> entries{};
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<std::uint16_t>(i);
    return entries;
  }();
  // The tables' channel whose key state each key register channel field
  // (0..7) sets; 0 for field 7, which names none.
  std::array<std::uint8_t, 8> key_channel{1, 2, 3, 4, 4, 5, 6, 0};
  // The change bit (log/register_map.h) of that channel for each field: bit
  // 24 + c - 1 for the voices' channels, none for 6 and field 7.
  std::array<std::uint32_t, 8> key_change{1u << 24, 1u << 25, 1u << 26, 1u << 27, 1u << 27, 1u << 28, 0, 0};
  bool chip_order = true;  // every channel where the chip has it
};

// All state of one conversion, zero at start.
struct Conversion {
  RegisterShadow shadow;
  ChannelTables channels;
  PreviousTables previous;
  OperatorLevels levels;
  std::int16_t idle_frames = 0;  // frame ticks since the last delay event, 0..30
  LogCounts counts;
  ChannelRouting routing;
  // At the end of the log, the idle ticks after the last delay event are
  // written as one more delay event, so that the stream lasts as long as
  // the log: a driver that loops it comes round on the beat.
  bool keep_end = false;
};

}  // namespace logtoevt
