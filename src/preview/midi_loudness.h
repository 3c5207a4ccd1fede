// What both MIDI files share of a voice: its loudness as a velocity or an
// expression, the bend range its track sets first, the bend that lifts a
// note to the pitch sounding, and the channel messages that carry them.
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

// The whole number nearest to x, halves away from 0, as std::lround gives
// it, without a call: the fraction of a double below 2^52 is exact.
inline long nearest_whole(double x) {
  const auto whole = static_cast<long>(x);  // toward 0
  const double rest = x - static_cast<double>(whole);
  return whole + static_cast<long>(rest >= 0.5) - static_cast<long>(rest <= -0.5);  // no branch to mispredict
}

// Semitones a full bend reaches each way, as bend_range_messages sets it.
inline constexpr int kBendRange = 2;

// The bend (0..16383, 8192 for none) that lifts `note` to `pitch`, within
// the bend range.
inline int bend_for(int note, double pitch) {
  constexpr int kBendCentre = 8192;
  const long bend = nearest_whole(kBendCentre + (pitch - note) / kBendRange * kBendCentre);
  return static_cast<int>(std::clamp(bend, 0L, 16383L));
}

// One channel message of three bytes on MIDI channel `channel` (0..15).
using MidiMessage = std::array<std::uint8_t, 3>;

inline MidiMessage note_on_message(std::uint8_t channel, int note, std::uint8_t velocity) {
  return {static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(note), velocity};
}
// A note's end, at the release velocity readers take as no preference.
inline MidiMessage note_off_message(std::uint8_t channel, int note) {
  return {static_cast<std::uint8_t>(0x80 | channel), static_cast<std::uint8_t>(note), 64};
}
inline MidiMessage pitch_bend_message(std::uint8_t channel, int bend) {
  return {static_cast<std::uint8_t>(0xE0 | channel), static_cast<std::uint8_t>(bend & 0x7F),
          static_cast<std::uint8_t>(bend >> 7)};
}
// Controller 11, expression: the loudness of a note that is sounding.
inline MidiMessage expression_message(std::uint8_t channel, int expression) {
  return {static_cast<std::uint8_t>(0xB0 | channel), 11, static_cast<std::uint8_t>(expression)};
}

// RPN 0, pitch bend sensitivity: 2 semitones, 0 cents; then RPN null, so
// that later data entries change nothing. On MIDI channel `channel` (0..15).
inline std::array<MidiMessage, 6> bend_range_messages(std::uint8_t channel) {
  const auto control = static_cast<std::uint8_t>(0xB0 | channel);
  return {{{control, 101, 0},
           {control, 100, 0},
           {control, 6, kBendRange},
           {control, 38, 0},
           {control, 101, 127},
           {control, 100, 127}}};
}

}  // namespace logtoevt
