// Parameter events: a command byte (kind and channel) and one value byte.
//
//   tone     124 + 4c + period / 256   period & 255
//   volume   c - 1                     volume
//   attack   c + 4                     attack / 2, rounded
//   decay-1  c + 9                     decay1^2 / 4, rounded
//   decay-2  c + 14                    min(decay2, 44)^2 / 8, rounded
//   sustain  c + 19                    sustain / 4, rounded
//   release  c + 24                    release * 8
//
// "Rounded" is to nearest with ties to even. Every quotient is a small
// rational with a power-of-two denominator, so the integer form is exact.

#include "stream/parameter_events.h"

#include "base/rounding.h"

namespace logtoevt {

namespace {

// One two-byte event.
void write_event(EventWriter& out, int command, int value) {
  out.write_event_byte(command);
  out.write_event_byte(value);
}

}  // namespace

int attack_value(int attack) { return div_round_even(attack, 2); }
int decay1_value(int decay1) { return div_round_even(decay1 * decay1, 4); }
int decay2_value(int decay2) { return div_round_even(decay2 * decay2, 8); }
int sustain_value(int sustain) { return div_round_even(sustain, 4); }

void write_tone_and_volume_events(const Conversion& conv, EventWriter& out, int c) {
  const ChannelTables& ch = conv.channels;
  const PreviousTables& prev = conv.previous;
  if (ch.period[c] != prev.period[c]) write_event(out, 124 + 4 * c + ch.period[c] / 256, ch.period[c] & 255);
  if (ch.volume[c] != prev.volume[c]) write_event(out, c - 1, ch.volume[c]);
}

void write_parameter_events(Conversion& conv, EventWriter& out, int c) {
  ChannelTables& ch = conv.channels;
  const PreviousTables& prev = conv.previous;
  write_tone_and_volume_events(conv, out, c);
  if (ch.attack[c] != prev.attack[c]) write_event(out, c + 4, attack_value(ch.attack[c]));
  if (ch.decay1[c] != prev.decay1[c]) write_event(out, c + 9, decay1_value(ch.decay1[c]));
  if (ch.decay2[c] > kDecay2Limit) ch.decay2[c] = kDecay2Limit;
  if (ch.decay2[c] != prev.decay2[c]) write_event(out, c + 14, decay2_value(ch.decay2[c]));
  if (ch.sustain[c] != prev.sustain[c]) write_event(out, c + 19, sustain_value(ch.sustain[c]));
  if (ch.release[c] != prev.release[c]) write_event(out, c + 24, ch.release[c] * 8);
}

}  // namespace logtoevt
