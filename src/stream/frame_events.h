#pragma once

#include "state/tables.h"
#include "stream/event_writer.h"

namespace logtoevt {

// Delay event, parameter and key events of a changed frame, or the idle
// count of an unchanged one. The last step of every frame tick.
void write_frame_events(Conversion& conv, EventWriter& out);

// True when any value of channels 1..5 differs from the last written one.
bool frame_changed(const Conversion& conv);

}  // namespace logtoevt
