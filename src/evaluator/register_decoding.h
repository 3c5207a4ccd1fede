#pragma once

#include "state/tables.h"

namespace logtoevt {

// Decodes F-number, block and algorithm of channels 1..6 and the operator
// levels of both ports, then masks the rate registers of both shadows in place.
void decode_registers(Conversion& conv);

}  // namespace logtoevt
