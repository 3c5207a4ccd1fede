#pragma once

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

// volume alone, for a tick at which only total levels of channel c changed:
// its algorithm, folded at an earlier tick, still picks the carriers.
void update_volume(Conversion& conv, int c);

// The volume (0..31) of the channel at port channel p (0..2) of a port's
// registers r, as evaluate_voices computes it: the carriers' levels,
// 127 - total level each, averaged and divided by 4.
int registers_volume(const std::array<std::uint8_t, 256>& r, int p);

}  // namespace logtoevt
