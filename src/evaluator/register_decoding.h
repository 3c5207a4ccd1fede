#pragma once

#include "state/tables.h"

namespace logtoevt {

// Decodes F-number, block and algorithm of channels 1..6 and the operator
// levels of both ports, then masks the rate registers of both shadows in place.
void decode_registers(Conversion& conv);

// The same decoding for one channel c (1..6), in two independent halves, for
// a frame tick that re-evaluates only the channels whose registers changed:
// F-number and block (registers 0xA0 + p, 0xA4 + p) ...
void decode_channel_pitch(Conversion& conv, int c);
// ... and algorithm, the four operator levels and the rate masking (registers
// 0xB0 + p and 0x40 + s + p .. 0x8C + s + p).
void decode_channel_voice(Conversion& conv, int c);
// The four operator levels alone (registers 0x40 + s + p).
void decode_channel_levels(Conversion& conv, int c);

}  // namespace logtoevt
