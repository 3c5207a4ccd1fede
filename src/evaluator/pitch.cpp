// Pitch: the playback driver counts a tone period, so the chip's F-number and
// block become 111875 / (fnum * multiplier / 32) - 1, folded down by octaves
// (halving) into the driver's ten bits. Every step rounds to nearest with ties
// to even; ties really occur, so the integer form rounds them explicitly.

#include "evaluator/pitch.h"

#include "state/rounding.h"

namespace logtoevt {

namespace {

// Pitch multiplier per block. Blocks 1 and 2 share block 3's multiplier: the
// driver cannot play that low, so those notes land an octave or two higher.
constexpr std::array<std::int16_t, 8> kBlockMultiplier = {0, 4, 4, 4, 8, 16, 32, 64};

constexpr std::int32_t kPeriodNumerator = 111875;
constexpr std::int32_t kPeriodLimit = 1023;
constexpr std::int16_t kHysteresis = 5;  // exclusive distance

}  // namespace

std::int16_t period_for(std::int32_t fnum, std::int32_t multiplier) {
  std::int32_t x = div_round_even(fnum * multiplier, 32);
  if (x == 0) return 0;
  // 111875 / x - 1 is exactly (111875 - x) / x.
  x = div_round_even(kPeriodNumerator - x, x);
  while (x > kPeriodLimit) x = div_round_even(x, 2);
  return static_cast<std::int16_t>(x);
}

void map_block_multipliers(Conversion& conv) {
  for (int c = 1; c <= kChannels; ++c) {
    std::int16_t& octave = conv.channels.octave[c];
    if (octave >= 0 && octave <= 7) octave = kBlockMultiplier[static_cast<std::size_t>(octave)];
  }
}

void compute_periods(Conversion& conv) {
  ChannelTables& ch = conv.channels;
  for (int c = 1; c <= kOutputChannels; ++c) ch.period[c] = period_for(ch.fnum[c], ch.octave[c]);
}

void apply_period_hysteresis(Conversion& conv) {
  for (int c = 1; c <= kOutputChannels; ++c) {
    const std::int16_t prev = conv.previous.period[c];
    std::int16_t& period = conv.channels.period[c];
    if (prev - kHysteresis < period && period < prev + kHysteresis) period = prev;
  }
}

}  // namespace logtoevt
