#pragma once

#include "state/tables.h"

namespace logtoevt {

// Decodes F-number, block and algorithm of channels 1..6 and the operator
// levels of both ports, then masks the rate registers of both shadows in place.
void decode_registers(Conversion& conv);

// The same decoding for the voice of one channel c (1..6), for a frame tick
// that re-evaluates only the channels whose registers changed: algorithm,
// the four operator levels and the rate masking (registers 0xB0 + p and
// 0x40 + s + p .. 0x8C + s + p). Its F-number and block are decoded with its
// pitch (evaluate_channel_pitch), its levels alone with its volume
// (evaluate_channel_levels).
void decode_channel_voice(Conversion& conv, int c);

}  // namespace logtoevt
