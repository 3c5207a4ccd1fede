#pragma once

#include "state/tables.h"
#include "stream/event_writer.h"

namespace logtoevt {

// Delay events: 32 + the idle ticks before a changed frame (0..30), or 63 for
// 31 idle ticks in a row.
inline constexpr int kDelayBase = 32;
inline constexpr int kLongDelay = 63;
inline constexpr std::int16_t kMaxIdle = 31;

// Delay event, parameter and key events of a changed frame, or the idle
// count of an unchanged one. The last step of every frame tick.
void write_frame_events(Conversion& conv, EventWriter& out);

// True when any value of channels 1..5 differs from the last written one.
bool frame_changed(const Conversion& conv);

// The two halves of write_frame_events. A changed frame: the delay event,
// then the events of the channels of the set (bit c - 1 for channel c), and
// their values recorded as written; the other channels must hold their last
// written values, so that they have nothing to write. The channels of
// `light` must hold them too, except period, volume and key_on.
inline constexpr unsigned kAllOutputChannels = 0x1F;
void write_changed_frame(Conversion& conv, EventWriter& out, unsigned channels, unsigned light = 0);
// An idle frame: counted, and the 31st in a row writes the delay event 63.
void write_idle_frame(Conversion& conv, EventWriter& out);

// True when any value of channel c (1..5) differs from the last written one.
bool channel_differs(const Conversion& conv, int c);

}  // namespace logtoevt
