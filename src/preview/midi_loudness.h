// What both MIDI files share of a voice: its loudness as a velocity or an
// expression, and the bend range its track sets first.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace logtoevt {

// Volume 0..31, 3 dB a step with 31 the loudest, through the usual velocity
// curve (40 log10(velocity / 127) dB): 127 x 10^(-3 (31 - volume) / 40),
// at least 1.
inline std::uint8_t midi_loudness(int volume) {
  static const std::array<std::uint8_t, 32> kLoudness = [] {
    std::array<std::uint8_t, 32> table{};
    for (int v = 0; v < 32; ++v) {
      const double velocity = 127.0 * std::pow(10.0, -3.0 * (31 - v) / 40.0);
      table[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(std::clamp(std::lround(velocity), 1L, 127L));
    }
    return table;
  }();
  return kLoudness[static_cast<std::size_t>(std::clamp(volume, 0, 31))];
}

// RPN 0, pitch bend sensitivity: 2 semitones, 0 cents; then RPN null, so
// that later data entries change nothing. On MIDI channel `channel` (0..15).
inline std::array<std::array<std::uint8_t, 3>, 6> bend_range_messages(std::uint8_t channel) {
  const auto control = static_cast<std::uint8_t>(0xB0 | channel);
  return {{{control, 101, 0}, {control, 100, 0}, {control, 6, 2}, {control, 38, 0}, {control, 101, 127}, {control, 100, 127}}};
}

}  // namespace logtoevt
