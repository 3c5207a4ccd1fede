// The two rounding rules of the converter, in integer form.
//
// Converting a real quotient to an integer rounds to nearest with a half going
// to the even neighbour; taking an integer part rounds toward minus infinity.
// All quotients in the converter have non-negative numerators and positive
// constant or integer denominators, so both rules are exact on integers, and
// the integer part is plain integer division.
#pragma once

#include <cstdint>

namespace logtoevt {

// num / den rounded to nearest, ties to even; num >= 0, den > 0. Whether
// it rounds up is data: computed, not branched on.
constexpr std::int32_t div_round_even(std::int32_t num, std::int32_t den) {
  const std::int32_t q = num / den;
  const std::int32_t twice_r = 2 * (num % den);
  return q + static_cast<std::int32_t>((twice_r > den) | ((twice_r == den) & ((q & 1) != 0)));
}

}  // namespace logtoevt
