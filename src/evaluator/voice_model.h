#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "state/tables.h"

namespace logtoevt {

// Folds algorithm 6 to 5 and reduces the carrier slots of channels 1..5 to
// volume, attack, decay1, decay2, sustain (not yet inverted) and release.
void evaluate_voices(Conversion& conv);

// sustain becomes 127 - sustain for channels 1..5; once per frame.
void invert_sustain(Conversion& conv);

// The same two steps for one channel c (1..5), for a frame tick that
// re-evaluates only the channels whose registers changed.
void evaluate_voice(Conversion& conv, int c);
void invert_sustain(Conversion& conv, int c);

// What a frame tick looks up for the levels, in the header so that the
// tick's evaluation of a channel needs no call.
namespace voice_tables {

// Carrier slot offsets of an algorithm; algorithm 6 is folded to 5 before.
struct CarrierSlots {
  std::array<int, 4> s;
  int n;
};

// Which slots feed the output for each algorithm. Algorithm 4 is +4 and +12
// (not +8 and +12): the chip's pairs are 0->4 and 8->12, carriers 4 and 12.
inline constexpr std::array<CarrierSlots, 8> kCarriers = {{
    {{12, 0, 0, 0}, 1},
    {{12, 0, 0, 0}, 1},
    {{12, 0, 0, 0}, 1},
    {{12, 0, 0, 0}, 1},
    {{4, 12, 0, 0}, 2},
    {{4, 8, 12, 0}, 3},
    {{4, 8, 12, 0}, 3},
    {{0, 4, 8, 12}, 4},
}};

// The carrier slots of each algorithm as a mask per slot (0, 4, 8, 12), and
// 65536 / 4n rounded up for n carriers: a fade writes levels at nearly every
// tick, and its channel's volume is then summed over all four slots and
// divided by a multiplication, without a branch on the algorithm.
struct VolumeSum {
  std::array<int, 4> carrier;  // -1 for a carrier slot, 0 for another
  int scale;                   // level * scale >> 16 is level / 4n for level <= 4 * 127
};

inline constexpr std::array<VolumeSum, 8> kVolumeSums = [] {
  std::array<VolumeSum, 8> sums{};
  for (std::size_t a = 0; a < sums.size(); ++a) {
    const CarrierSlots& slots = kCarriers[a];
    for (int i = 0; i < slots.n; ++i) sums[a].carrier[static_cast<std::size_t>(slots.s[i] / 4)] = -1;
    sums[a].scale = (65536 + 4 * slots.n - 1) / (4 * slots.n);
  }
  return sums;
}();

// 127 - total level for every byte of a total level register: the output
// level of an operator (its top bit is not part of the level).
inline constexpr std::array<float, 256> kOperatorLevel = [] {
  std::array<float, 256> levels{};
  for (std::size_t b = 0; b < levels.size(); ++b) levels[b] = static_cast<float>(127 - static_cast<int>(b & 0x7F));
  return levels;
}();

}  // namespace voice_tables

// The four operator levels of channel c (1..6) from its total level
// registers (0x40 + s + p) and, for channels 1..5, its volume, for a frame
// tick that re-evaluates only the channels whose registers changed: its
// algorithm, folded when its voice was evaluated, still picks the carriers.
// `regs` is both shadows as one table, `at` the channel's place in it (256 *
// port + port channel).
inline void evaluate_channel_levels(Conversion& conv, int c, const std::uint8_t* regs, std::size_t at) {
  using namespace voice_tables;
  std::array<float, 16>& lv = at < 256 ? conv.levels.op_level0 : conv.levels.op_level1;
  const std::size_t p = at & 0xFF;
  const VolumeSum& sum = kVolumeSums[static_cast<std::size_t>(conv.channels.algorithm[c] & 7)];
  int level = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint8_t tl = regs[at + 0x40 + 4 * i];
    lv[4 * i + p] = kOperatorLevel[tl];
    level += (127 - (tl & 0x7F)) & sum.carrier[i];
  }
  if (c > kOutputChannels) return;
  conv.channels.volume[c] = static_cast<std::int16_t>(level * sum.scale >> 16);
}

// The volume (0..31) of the channel at port channel p (0..2) of a port's
// registers r, as evaluate_voices computes it: the carriers' levels,
// 127 - total level each, averaged and divided by 4.
int registers_volume(const std::array<std::uint8_t, 256>& r, int p);

}  // namespace logtoevt
