// The voice model keeps only what a player hears of a four-operator voice:
// its carriers. Each value is the mean of the carrier slots' fields, and only
// the integer part of the mean is kept. With n carrier slots:
//
//   volume  = floor(sum tl-levels / 4n)     attack = floor(sum ar / n)
//   decay1  = floor(sum d1r / n)            decay2 = floor(sum d2r / n)
//   sustain = floor(sum (sl << 4) / 2n)     release = floor(2 sum rr / n) + 1
//
// All sums are non-negative whole numbers (the levels are whole numbers held
// as floats), so integer division gives exactly these integer parts.

#include "evaluator/voice_model.h"

#include <type_traits>

namespace logtoevt {

using namespace voice_tables;

namespace {

// Sums of one channel's carrier fields.
struct CarrierSums {
  int level = 0, ar = 0, d1r = 0, d2r = 0, sl = 0, rr = 0;
};

// The sum of the carrier levels of the channel at port channel p.
int sum_levels(const std::array<float, 16>& lv, int p, const CarrierSlots& slots) {
  int level = 0;
  for (int i = 0; i < slots.n; ++i) level += static_cast<int>(lv[slots.s[i] + p]);
  return level;
}

// Adds up the carrier fields of the channel at port channel p.
CarrierSums sum_carriers(const std::array<std::uint8_t, 256>& r, const std::array<float, 16>& lv, int p,
                         const CarrierSlots& slots) {
  CarrierSums sum;
  sum.level = sum_levels(lv, p, slots);
  for (int i = 0; i < slots.n; ++i) {
    const int k = slots.s[i] + p;
    sum.ar += r[0x50 + k];
    sum.d1r += r[0x60 + k];
    sum.d2r += r[0x70 + k];
    sum.sl += r[0x80 + k] & 0xF0;
    sum.rr += r[0x80 + k] & 0x0F;
  }
  return sum;
}

// The six values from the sums over n carrier slots. n is a template
// argument so that every division is by a constant.
template <int n>
void store_averages(ChannelTables& ch, int c, const CarrierSums& sum) {
  ch.volume[c] = static_cast<std::int16_t>(sum.level / (4 * n));
  ch.attack[c] = static_cast<std::int16_t>(sum.ar / n);
  ch.decay1[c] = static_cast<std::int16_t>(sum.d1r / n);
  ch.decay2[c] = static_cast<std::int16_t>(sum.d2r / n);
  ch.sustain[c] = static_cast<std::int16_t>(sum.sl / (2 * n));
  ch.release[c] = static_cast<std::int16_t>(2 * sum.rr / n + 1);
}

// Calls f with the carrier count as a constant.
template <typename F>
void with_carrier_count(int n, F f) {
  switch (n) {
    case 1:
      f(std::integral_constant<int, 1>{});
      return;
    case 2:
      f(std::integral_constant<int, 2>{});
      return;
    case 3:
      f(std::integral_constant<int, 3>{});
      return;
    default:
      f(std::integral_constant<int, 4>{});
      return;
  }
}

// Folds, sums and averages one channel.
void evaluate_voice(Conversion& conv, int c, const std::array<std::uint8_t, 256>& r, const std::array<float, 16>& lv,
                    int p) {
  ChannelTables& ch = conv.channels;
  if (ch.algorithm[c] == 6) ch.algorithm[c] = 5;
  const CarrierSlots& slots = kCarriers[static_cast<std::size_t>(ch.algorithm[c] & 7)];
  const CarrierSums sum = sum_carriers(r, lv, p, slots);
  with_carrier_count(slots.n, [&](auto n) { store_averages<decltype(n)::value>(ch, c, sum); });
}

}  // namespace

void evaluate_voices(Conversion& conv) {
  for (int c = 1; c <= 3; ++c) evaluate_voice(conv, c, conv.shadow.port0_regs, conv.levels.op_level0, c - 1);
  for (int c = 4; c <= 5; ++c) evaluate_voice(conv, c, conv.shadow.port1_regs, conv.levels.op_level1, c - 4);
}

void evaluate_voice(Conversion& conv, int c) {
  if (c <= 3) {
    evaluate_voice(conv, c, conv.shadow.port0_regs, conv.levels.op_level0, c - 1);
  } else {
    evaluate_voice(conv, c, conv.shadow.port1_regs, conv.levels.op_level1, c - 4);
  }
}

void invert_sustain(Conversion& conv) {
  for (int c = 1; c <= kOutputChannels; ++c) invert_sustain(conv, c);
}

// The multiplication is exact for every sum of four levels 0..127.
static_assert([] {
  for (int n = 1; n <= 4; ++n)
    for (int level = 0; level <= 4 * 127; ++level)
      if ((level * ((65536 + 4 * n - 1) / (4 * n)) >> 16) != level / (4 * n)) return false;
  return true;
}());

int registers_volume(const std::array<std::uint8_t, 256>& r, int p) {
  const auto at = static_cast<std::size_t>(p);
  const CarrierSlots& slots = kCarriers[static_cast<std::size_t>(r[0xB0 + at] & 7)];
  int level = 0;
  for (int i = 0; i < slots.n; ++i) level += 127 - (r[0x40 + static_cast<std::size_t>(slots.s[i]) + at] & 0x7F);
  return level / (4 * slots.n);
}

void invert_sustain(Conversion& conv, int c) {
  conv.channels.sustain[c] = static_cast<std::int16_t>(127 - conv.channels.sustain[c]);
}

}  // namespace logtoevt
