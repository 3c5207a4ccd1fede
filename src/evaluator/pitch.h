#pragma once

#include <cstdint>

#include "state/tables.h"

namespace logtoevt {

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

// All three pitch steps for one channel c (1..6; channel 6 gets its
// multiplier only), for a frame tick that re-evaluates only the channels
// whose registers changed: multiplier, period (by table) and hysteresis.
void update_channel_pitch(Conversion& conv, int c);

}  // namespace logtoevt
