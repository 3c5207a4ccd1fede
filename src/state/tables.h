// The shared tables of one conversion: the register shadows of both ports,
// the per-channel voice values, what was last written, and the operator levels.
// Everything is a fixed-size table that lives as long as the conversion; a
// `Conversion` bundles them so that many conversions can run in one process.
#pragma once

#include <array>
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
};

// Per-channel values decoded and derived at each frame tick.
struct ChannelTables {
  ChannelArray key_on{};     // channels 1..6, 0 or 1
  ChannelArray fnum{};       // 0..2047
  ChannelArray octave{};     // block 0..7, then the pitch multiplier
  ChannelArray algorithm{};  // 0..7, 6 folded to 5
  ChannelArray period{};     // channels 1..5: 0 or 26..1023
  ChannelArray volume{};
  ChannelArray attack{};
  ChannelArray decay1{};
  ChannelArray decay2{};
  ChannelArray sustain{};
  ChannelArray release{};
};

// The values of channels 1..5 as last written to the event stream.
struct PreviousTables {
  ChannelArray period{};
  ChannelArray volume{};
  ChannelArray attack{};
  ChannelArray decay1{};
  ChannelArray decay2{};
  ChannelArray sustain{};
  ChannelArray release{};
  ChannelArray key_on{};
};

// 127 - total level of each operator register 0x40 + k, per port.
// Entries 3, 7, 11 and 15 belong to no channel and stay 0.0.
struct OperatorLevels {
  std::array<float, 16> op_level0{};
  std::array<float, 16> op_level1{};
};

// What the log held besides the music the stream carries, counted where the
// reading loop meets it anyway (key register applications, runs of inactive
// bytes), never per byte: the source of the warnings about what does not
// reach the stream.
struct LogCounts {
  std::array<std::uint64_t, kChannels + 1> key_ons{};  // key-on applications, channels 1..6
  std::uint64_t unassigned_bytes = 0;                  // records of kinds 4..255
};

// All state of one conversion, zero at start.
struct Conversion {
  RegisterShadow shadow;
  ChannelTables channels;
  PreviousTables previous;
  OperatorLevels levels;
  std::int16_t idle_frames = 0;  // frame ticks since the last delay event, 0..30
  LogCounts counts;
};

}  // namespace logtoevt
