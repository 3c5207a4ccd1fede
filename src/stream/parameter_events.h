// Parameter events: a command byte (kind and channel, see
// logtoevt/event_format.h) and one value byte.
//
//   tone     period & 255
//   volume   volume
//   attack   attack / 2, rounded
//   decay-1  decay1^2 / 4, rounded
//   decay-2  min(decay2, 44)^2 / 8, rounded
//   sustain  sustain / 4, rounded
//   release  release * 8
//
// "Rounded" is to nearest with ties to even. Every quotient is a small
// rational with a power-of-two denominator, so the integer form is exact.
//
// They are written at every changed frame, inline here so that the frame's
// bytes stay in registers and the frame's buffer.
#pragma once

#include "base/rounding.h"
#include "logtoevt/event_format.h"
#include "state/tables.h"
#include "stream/event_writer.h"

namespace logtoevt {

// decay2 is limited to 44 before it is compared: 44^2 / 8 = 242 is the
// largest value byte the driver's decay table takes.
inline constexpr std::int16_t kDecay2Limit = 44;

// Value bytes of the events, as the playback driver expects them.
constexpr int attack_value(int attack) { return div_round_even(attack, 2); }
constexpr int decay1_value(int decay1) { return div_round_even(decay1 * decay1, 4); }
constexpr int decay2_value(int decay2) { return div_round_even(decay2 * decay2, 8); }
constexpr int sustain_value(int sustain) { return div_round_even(sustain, 4); }

// The first two of the events, tone and volume: all that a channel can have
// to write when its envelope values are as last written.
inline void write_tone_and_volume_events(const Conversion& conv, FrameBytes& frame, int c) {
  const int period = conv.channels.period[c];
  const int volume = conv.channels.volume[c];
  frame.put_if(period != conv.previous.period[c], tone_command(c, period), period & 255);
  frame.put_if(volume != conv.previous.volume[c], command_byte(EventKind::kVolume, c), volume);
}

// Writes the tone, volume, attack, decay-1, decay-2, sustain and release
// events of channel c whose values differ from the last written ones.
inline void write_parameter_events(Conversion& conv, FrameBytes& frame, int c) {
  ChannelTables& ch = conv.channels;
  const PreviousTables& prev = conv.previous;
  write_tone_and_volume_events(conv, frame, c);
  const int attack = ch.attack[c];
  const int decay1 = ch.decay1[c];
  const std::int16_t decay2 = ch.decay2[c] > kDecay2Limit ? kDecay2Limit : ch.decay2[c];
  const int sustain = ch.sustain[c];
  const int release = ch.release[c];
  ch.decay2[c] = decay2;
  frame.put_if(attack != prev.attack[c], command_byte(EventKind::kAttack, c), attack_value(attack));
  frame.put_if(decay1 != prev.decay1[c], command_byte(EventKind::kDecay1, c), decay1_value(decay1));
  frame.put_if(decay2 != prev.decay2[c], command_byte(EventKind::kDecay2, c), decay2_value(decay2));
  frame.put_if(sustain != prev.sustain[c], command_byte(EventKind::kSustain, c), sustain_value(sustain));
  frame.put_if(release != prev.release[c], command_byte(EventKind::kRelease, c), release * 8);
}

// Records the written state of channel c (decay2 as clamped). A channel
// whose envelope is as written can differ only in period, volume and key_on.
inline void copy_to_previous(Conversion& conv, int c, bool envelope_as_written) {
  const ChannelTables& ch = conv.channels;
  PreviousTables& prev = conv.previous;
  prev.period[c] = ch.period[c];
  prev.volume[c] = ch.volume[c];
  prev.key_on[c] = ch.key_on[c];
  if (envelope_as_written) return;
  prev.attack[c] = ch.attack[c];
  prev.decay1[c] = ch.decay1[c];
  prev.decay2[c] = ch.decay2[c];
  prev.sustain[c] = ch.sustain[c];
  prev.release[c] = ch.release[c];
}

// The parameter and key events of channel c, then its values recorded as
// written. Each channel's events and copy touch only its own values, so the
// channels can be done one after the other. A channel whose values all
// equal the last written ones puts no event and records what it had.
inline void write_channel_events(Conversion& conv, FrameBytes& frame, int c, bool envelope_as_written) {
  if (envelope_as_written) {
    write_tone_and_volume_events(conv, frame, c);
  } else {
    write_parameter_events(conv, frame, c);
  }
  const int key_on = conv.channels.key_on[c];
  frame.put_if(key_on != conv.previous.key_on[c], key_command(c, key_on));
  copy_to_previous(conv, c, envelope_as_written);
}

}  // namespace logtoevt
