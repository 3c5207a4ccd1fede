#pragma once

#include "logtoevt/event_format.h"
#include "state/tables.h"
#include "stream/event_writer.h"

namespace logtoevt {

// Delay event, parameter and key events of a changed frame, or the idle
// count of an unchanged one. The last step of every frame tick.
void write_frame_events(Conversion& conv, EventWriter& out);

// True when any value of channels 1..5 differs from the last written one.
bool frame_changed(const Conversion& conv);

// True when any value of channel c (1..5) differs from the last written one.
bool channel_differs(const Conversion& conv, int c);

// Channels 1..5 as a set, bit c - 1 for channel c.
inline constexpr unsigned kAllOutputChannels = 0x1F;

// The two halves of write_frame_events. A changed frame: the delay event,
// then the events of the channels of `channels`, and their values recorded
// as written; the other channels must hold their last written values, so
// that they have nothing to write. (The incremental evaluation writes its
// changed frames itself, channel by channel as it evaluates them, with the
// steps of stream/parameter_events.h.)
void write_changed_frame(Conversion& conv, EventWriter& out, unsigned channels);
// An idle frame: counted, and the 31st in a row writes the delay event 63.
void write_idle_frame(Conversion& conv, EventWriter& out);

// The idle frames after the last delay event, which the stream would not
// carry, as one delay event at its end: 31 + n for n of them stands for
// n frame ticks, so a reader's frame clock ends at the log's last tick.
// Nothing when there are none.
void write_stream_end(Conversion& conv, EventWriter& out);

// `ticks` frames in a row that are all idle frames, or, when
// `only_delay_events`, all changed frames of only their delay event (a
// channel's value differs from the one written only by the clamp of what
// is written): the same bytes and idle count as one call per frame, a block
// of bytes at a time.
void write_quiet_frames(Conversion& conv, EventWriter& out, std::uint64_t ticks, bool only_delay_events);

}  // namespace logtoevt
