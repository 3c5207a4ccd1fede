#pragma once

#include "state/tables.h"
#include "stream/event_writer.h"

namespace logtoevt {

// Delay event, parameter and key events of a changed frame, or the idle
// count of an unchanged one. The last step of every frame tick.
void write_frame_events(Conversion& conv, EventWriter& out);

// True when any value of channels 1..5 differs from the last written one.
bool frame_changed(const Conversion& conv);

// Channels 1..5 as a set: bit c - 1 for channel c.
inline constexpr unsigned kAllOutputChannels = 0x1F;

// The same two, for a tick at which only the channels of the set can differ
// from the last written values: the others are neither compared, nor
// written, nor copied, which gives the same bytes when they are all equal.
void write_frame_events(Conversion& conv, EventWriter& out, unsigned channels);
bool frame_changed(const Conversion& conv, unsigned channels);

}  // namespace logtoevt
