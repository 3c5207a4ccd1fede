// Pitch: the playback driver counts a tone period, so the chip's F-number and
// block become 111875 / (fnum * multiplier / 32) - 1, folded down by octaves
// (halving) into the driver's ten bits. Every step rounds to nearest with ties
// to even; ties really occur, so the integer form rounds them explicitly.

#include "evaluator/pitch.h"

#include <bit>

#include "base/rounding.h"

namespace logtoevt {

using namespace pitch_tables;

namespace {

// The halvings that folded_period takes for every scaled F-number: the
// octaves a note is carried up to fit ten bits.
constexpr std::array<std::uint8_t, kMaxScaled + 1> kFoldedOctaves = [] {
  std::array<std::uint8_t, kMaxScaled + 1> table{};
  for (std::int32_t x = 1; x <= kMaxScaled; ++x) {
    std::uint8_t octaves = 0;
    for (std::int32_t period = div_round_even(kPeriodNumerator - x, x); period > kPeriodLimit;
         period = div_round_even(period, 2))
      ++octaves;
    table[static_cast<std::size_t>(x)] = octaves;
  }
  return table;
}();

// The hysteresis for one period against the last written one.
void hold_period(std::int16_t prev, std::int16_t& period) {
  if (prev - kHysteresis < period && period < prev + kHysteresis) period = prev;
}

// The multiplier of one block, in place: `octave` holds the block from the
// decoding up to here, and the multiplier from here up to the next tick's
// decoding. A value outside 0..7 stays as it is.
void map_block_multiplier(std::int16_t& octave) {
  if (octave >= 0 && octave <= 7) octave = kBlockMultiplier[static_cast<std::size_t>(octave)];
}

}  // namespace

std::int16_t period_for(std::int32_t fnum, std::int32_t multiplier) {
  const std::int32_t x = scaled_fnum(fnum, multiplier);
  if (x == 0) return 0;
  return folded_period(x);
}

// The octaves that blocks 1 and 2 are carried up by sharing block 3's
// multiplier, a nibble per block: 2 for block 1, 1 for block 2.
constexpr std::uint32_t kLowBlockOctaves = 0x120;

int octaves_carried(std::int32_t fnum, int block) {
  if (block < 0 || block > 7) return 0;
  const std::int32_t x = scaled_by_shift(fnum * kBlockMultiplier[static_cast<std::size_t>(block)]);
  if (x == 0) return 0;
  // block 3 has the multiplier 4 that blocks 1 and 2 share
  return static_cast<int>(kLowBlockOctaves >> (4 * block) & 0xF) + kFoldedOctaves[static_cast<std::size_t>(x)];
}

std::int16_t period_by_table(std::int32_t fnum, std::int32_t multiplier) {
  return kFoldedPeriods[static_cast<std::size_t>(scaled_by_shift(fnum * multiplier))];
}

// The largest scaled F-number whose period is halved to fit ten bits: the
// periods fall as it grows.
constexpr std::int32_t kLargestFolded = [] {
  std::int32_t largest = 0;
  for (std::int32_t x = 1; x <= kMaxScaled; ++x)
    if (kFoldedOctaves[static_cast<std::size_t>(x)] != 0) largest = x;
  return largest;
}();
static_assert([] {
  for (std::int32_t x = 1; x <= kMaxScaled; ++x)
    if ((kFoldedOctaves[static_cast<std::size_t>(x)] != 0) != (x <= kLargestFolded)) return false;
  return true;
}());

unsigned carried_channels(const Conversion& conv, unsigned channels) {
  // both shadows as one table, entry 256 * port + r, and each channel's
  // place in it: 256 * port + port channel
  const auto* regs = reinterpret_cast<const std::uint8_t*>(&conv.shadow);
  static constexpr std::array<std::uint16_t, kChannels + 1> kPlace = {0, 0, 1, 2, 256, 257, 258};
  unsigned carried = 0;
  for (unsigned bits = channels; bits != 0; bits &= bits - 1) {
    const int c = std::countr_zero(bits) + 1;
    const std::uint8_t* r = regs + kPlace[static_cast<std::size_t>(c)];
    const int block = r[0xA4] >> 3 & 7;
    const std::int32_t fnum = (r[0xA4] & 7) << 8 | r[0xA0];
    const std::int32_t x = scaled_by_shift(fnum * kBlockMultiplier[static_cast<std::size_t>(block)]);
    // blocks 1 and 2 take block 3's multiplier; a silent note goes nowhere
    const bool up = x != 0 && (static_cast<unsigned>(block - 1) < 2u || x <= kLargestFolded);
    carried |= unsigned{up} << (c - 1);
  }
  return carried;
}

void map_block_multipliers(Conversion& conv) {
  for (int c = 1; c <= kChannels; ++c) map_block_multiplier(conv.channels.octave[c]);
}

void compute_periods(Conversion& conv) {
  ChannelTables& ch = conv.channels;
  for (int c = 1; c <= kOutputChannels; ++c) ch.period[c] = period_for(ch.fnum[c], ch.octave[c]);
}

void apply_period_hysteresis(Conversion& conv) {
  for (int c = 1; c <= kOutputChannels; ++c) hold_period(conv.previous.period[c], conv.channels.period[c]);
}

}  // namespace logtoevt
