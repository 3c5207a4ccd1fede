#pragma once

#include "state/tables.h"
#include "stream/event_writer.h"

namespace logtoevt {

// Writes the tone, volume, attack, decay-1, decay-2, sustain and release
// events of channel c whose values differ from the last written ones.
void write_parameter_events(Conversion& conv, EventWriter& out, int c);

// Value bytes of the events, as the playback driver expects them.
int attack_value(int attack);
int decay1_value(int decay1);
int decay2_value(int decay2);
int sustain_value(int sustain);

}  // namespace logtoevt
