#pragma once

#include "state/tables.h"

namespace logtoevt {

// Folds algorithm 6 to 5 and reduces the carrier slots of channels 1..5 to
// volume, attack, decay1, decay2, sustain (not yet inverted) and release.
void evaluate_voices(Conversion& conv);

// sustain becomes 127 - sustain for channels 1..5; once per frame.
void invert_sustain(Conversion& conv);

}  // namespace logtoevt
