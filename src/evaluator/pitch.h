#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/rounding.h"
#include "state/tables.h"

namespace logtoevt {

// The tables and steps of the pitch that a frame tick looks up, in the
// header so that the tick's evaluation of a channel needs no call.
namespace pitch_tables {

// Pitch multiplier per block. Blocks 1 and 2 share block 3's multiplier: the
// driver cannot play that low, so those notes land an octave or two higher.
inline constexpr std::array<std::int16_t, 8> kBlockMultiplier = {0, 4, 4, 4, 8, 16, 32, 64};

inline constexpr std::int32_t kPeriodNumerator = 111875;
inline constexpr std::int32_t kPeriodLimit = 1023;
inline constexpr std::int16_t kHysteresis = 5;  // exclusive distance

// The largest scaled F-number: 2047 * 64 / 32.
inline constexpr std::int32_t kMaxScaled = 4094;

// The scaled F-number fnum * multiplier / 32, rounded.
constexpr std::int32_t scaled_fnum(std::int32_t fnum, std::int32_t multiplier) {
  return div_round_even(fnum * multiplier, 32);
}

// The period of a scaled F-number x > 0: 111875 / x - 1, which is exactly
// (111875 - x) / x, then halved (an octave down) until it fits ten bits.
constexpr std::int16_t folded_period(std::int32_t x) {
  x = div_round_even(kPeriodNumerator - x, x);
  while (x > kPeriodLimit) x = div_round_even(x, 2);
  return static_cast<std::int16_t>(x);
}

// folded_period for every scaled F-number, computed by the compiler: a frame
// tick then looks a period up instead of dividing.
inline constexpr std::array<std::int16_t, kMaxScaled + 1> kFoldedPeriods = [] {
  std::array<std::int16_t, kMaxScaled + 1> table{};
  for (std::int32_t x = 1; x <= kMaxScaled; ++x) table[static_cast<std::size_t>(x)] = folded_period(x);
  return table;
}();

// fnum * multiplier / 32 rounded, ties to even, without a branch: adding
// 15 and the parity of the quotient carries into the quotient exactly when
// the remainder is above 16, or 16 with an odd quotient.
constexpr std::int32_t scaled_by_shift(std::int32_t product) { return (product + 15 + ((product >> 5) & 1)) >> 5; }

}  // namespace pitch_tables

// Replaces the block of channels 1..6 in `octave` by its pitch multiplier.
void map_block_multipliers(Conversion& conv);

// The tone periods of channels 1..5 from fnum and multiplier.
void compute_periods(Conversion& conv);

// Holds a period within 4 of the last written one at that value.
void apply_period_hysteresis(Conversion& conv);

// The period for one F-number and multiplier: 0 or 26..1023.
std::int16_t period_for(std::int32_t fnum, std::int32_t multiplier);

// The same period, looked up in a table that the compiler fills from the
// same arithmetic; equal to period_for for every fnum 0..2047 and multiplier
// 0, 4, 8, 16, 32, 64.
std::int16_t period_by_table(std::int32_t fnum, std::int32_t multiplier);

// How many octaves above the chip's pitch the stream carries a note of this
// F-number and block (0..7): blocks 1 and 2 play at block 3's multiplier,
// and a period above 1023 is halved until it fits. 0 for a silent one
// (period 0).
int octaves_carried(std::int32_t fnum, int block);

// Those of `channels` (bit c - 1 for channel c, 1..5) whose registers hold
// a note that the stream carries an octave or more up.
unsigned carried_channels(const Conversion& conv, unsigned channels);

// The pitch of one channel c (1..6) from its registers (0xA0 + p and 0xA4 + p
// of its port), for a frame tick that re-evaluates only the channels whose
// registers changed: F-number, the block's multiplier and, for channels
// 1..5, the period (by table) held within 4 of the last written one. `regs`
// is both shadows as one table, `at` the channel's place in it (256 * port
// + port channel).
inline void evaluate_channel_pitch(Conversion& conv, int c, const std::uint8_t* regs, std::size_t at) {
  using namespace pitch_tables;
  ChannelTables& ch = conv.channels;
  const int high = regs[at + 0xA4];
  const std::int32_t fnum = (high & 7) << 8 | regs[at + 0xA0];
  const std::int16_t multiplier = kBlockMultiplier[static_cast<std::size_t>(high >> 3 & 7)];
  ch.fnum[c] = static_cast<std::int16_t>(fnum);
  ch.octave[c] = multiplier;
  if (c > kOutputChannels) return;
  const std::int16_t period = kFoldedPeriods[static_cast<std::size_t>(scaled_by_shift(fnum * multiplier))];
  const std::int16_t prev = conv.previous.period[c];
  // The hysteresis without a branch: prev - 5 < period < prev + 5 is
  // 0 <= period - prev + 4 <= 8, and the held period is chosen by a mask
  // (a slide moves in and out of the held range, which no branch predicts).
  const bool held = static_cast<unsigned>(period - prev + kHysteresis - 1) <= 2u * (kHysteresis - 1);
  ch.period[c] = static_cast<std::int16_t>(period ^ ((period ^ prev) & -static_cast<int>(held)));
}

}  // namespace logtoevt
