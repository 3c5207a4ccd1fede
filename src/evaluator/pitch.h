#pragma once

#include <cstdint>

#include "state/tables.h"

namespace logtoevt {

// Replaces the block of channels 1..6 by its pitch multiplier.
void map_block_multipliers(Conversion& conv);

// The tone periods of channels 1..5 from fnum and multiplier.
void compute_periods(Conversion& conv);

// Holds a period within 4 of the last written one at that value.
void apply_period_hysteresis(Conversion& conv);

// The period for one F-number and multiplier: 0 or 26..1023.
std::int16_t period_for(std::int32_t fnum, std::int32_t multiplier);

}  // namespace logtoevt
