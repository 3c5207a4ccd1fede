// Framing of the event stream. A frame tick at which nothing changed only
// counts; a changed frame writes the delay event 32 + idle count, then per
// channel 1..5 its parameter events and its key event (62 + 2c + key_on).
// The 31st unchanged tick in a row writes the delay event 63 on its own.

#include "stream/frame_events.h"

#include "stream/parameter_events.h"

namespace logtoevt {

namespace {

constexpr int kDelayBase = 32;
constexpr int kLongDelay = 63;
constexpr std::int16_t kMaxIdle = 31;

// True when any of the eight compared values of channel c changed. All
// eight are compared and the differences counted: which one changes is
// data, and a chain of branches on it costs more than the comparisons.
bool channel_changed(const ChannelTables& ch, const PreviousTables& prev, int c) {
  const int differences = (ch.period[c] != prev.period[c]) + (ch.volume[c] != prev.volume[c]) +
                          (ch.attack[c] != prev.attack[c]) + (ch.decay1[c] != prev.decay1[c]) +
                          (ch.decay2[c] != prev.decay2[c]) + (ch.sustain[c] != prev.sustain[c]) +
                          (ch.release[c] != prev.release[c]) + (ch.key_on[c] != prev.key_on[c]);
  return differences != 0;
}

// True when channel c is in the set (bit c - 1).
constexpr bool in_set(unsigned channels, int c) { return (channels >> (c - 1) & 1) != 0; }

// Records the written state of the channels of the set (decay2 as clamped).
void copy_to_previous(Conversion& conv, unsigned channels) {
  const ChannelTables& ch = conv.channels;
  PreviousTables& prev = conv.previous;
  for (int c = 1; c <= kOutputChannels; ++c) {
    if (!in_set(channels, c)) continue;
    prev.period[c] = ch.period[c];
    prev.volume[c] = ch.volume[c];
    prev.attack[c] = ch.attack[c];
    prev.decay1[c] = ch.decay1[c];
    prev.decay2[c] = ch.decay2[c];
    prev.sustain[c] = ch.sustain[c];
    prev.release[c] = ch.release[c];
    prev.key_on[c] = ch.key_on[c];
  }
}

// Parameter and key events of the channels of the set, in channel order.
void write_emission_pass(Conversion& conv, EventWriter& out, unsigned channels) {
  for (int c = 1; c <= kOutputChannels; ++c) {
    if (!in_set(channels, c)) continue;
    write_parameter_events(conv, out, c);
    if (conv.channels.key_on[c] != conv.previous.key_on[c]) out.write_event_byte(62 + 2 * c + conv.channels.key_on[c]);
  }
}

}  // namespace

bool channel_differs(const Conversion& conv, int c) { return channel_changed(conv.channels, conv.previous, c); }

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
  out.write_event_byte(kDelayBase + conv.idle_frames);
  conv.idle_frames = 0;
  write_emission_pass(conv, out, channels);
  copy_to_previous(conv, channels);
}

void write_idle_frame(Conversion& conv, EventWriter& out) {
  ++conv.idle_frames;
  if (conv.idle_frames == kMaxIdle) {
    out.write_event_byte(kLongDelay);
    conv.idle_frames = 0;
  }
}

}  // namespace logtoevt
