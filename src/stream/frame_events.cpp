// Framing of the event stream. A frame tick at which nothing changed only
// counts; a changed frame writes the delay event 32 + idle count, then per
// channel 1..5 its parameter events and its key event. The 31st unchanged
// tick in a row writes the delay event 63 on its own. The command bytes are
// those of logtoevt/event_format.h.

#include "stream/frame_events.h"

#include <bit>

#include "stream/parameter_events.h"

namespace logtoevt {

// All eight compared values are compared and the differences counted: which
// one changes is data, and a chain of branches on it costs more than the
// comparisons.
bool channel_differs(const Conversion& conv, int c) {
  const ChannelTables& ch = conv.channels;
  const PreviousTables& prev = conv.previous;
  const int differences = (ch.period[c] != prev.period[c]) + (ch.volume[c] != prev.volume[c]) +
                          (ch.attack[c] != prev.attack[c]) + (ch.decay1[c] != prev.decay1[c]) +
                          (ch.decay2[c] != prev.decay2[c]) + (ch.sustain[c] != prev.sustain[c]) +
                          (ch.release[c] != prev.release[c]) + (ch.key_on[c] != prev.key_on[c]);
  return differences != 0;
}

bool frame_changed(const Conversion& conv) {
  for (int c = 1; c <= kOutputChannels; ++c)
    if (channel_differs(conv, c)) return true;
  return false;
}

void write_frame_events(Conversion& conv, EventWriter& out) {
  if (frame_changed(conv)) {
    write_changed_frame(conv, out, kAllOutputChannels);
  } else {
    write_idle_frame(conv, out);
  }
}

void write_changed_frame(Conversion& conv, EventWriter& out, unsigned channels) {
  FrameBytes frame(out.frame_room());
  frame.put_if(true, kDelayBase + conv.idle_frames);
  conv.idle_frames = 0;
  for (; channels != 0; channels &= channels - 1) {
    const int c = std::countr_zero(channels) + 1;
    write_channel_events(conv, frame, c, false);
  }
  out.write_frame(frame);
}

void write_idle_frame(Conversion& conv, EventWriter& out) {
  ++conv.idle_frames;
  if (conv.idle_frames == kMaxIdle) {
    out.write_event_byte(kLongDelay);
    conv.idle_frames = 0;
  }
}

void write_stream_end(Conversion& conv, EventWriter& out) {
  if (conv.idle_frames == 0) return;
  out.write_event_byte(kDelayBase - 1 + conv.idle_frames);
  conv.idle_frames = 0;
}

// A changed frame of only its delay event follows a changed frame, so its
// idle count is 0; idle frames count on and write a delay event 63 at every
// 31st.
void write_quiet_frames(Conversion& conv, EventWriter& out, std::uint64_t ticks, bool only_delay_events) {
  if (only_delay_events) {
    out.write_event_bytes(kDelayBase, ticks);
    return;
  }
  const std::uint64_t idle = static_cast<std::uint64_t>(conv.idle_frames) + ticks;
  out.write_event_bytes(kLongDelay, idle / kMaxIdle);
  conv.idle_frames = static_cast<std::int16_t>(idle % kMaxIdle);
}

}  // namespace logtoevt
