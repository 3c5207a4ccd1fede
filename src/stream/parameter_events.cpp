// Parameter events: a command byte (kind and channel, see
// stream/event_format.h) and one value byte.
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

#include "stream/parameter_events.h"

#include "base/rounding.h"
#include "stream/event_format.h"

namespace logtoevt {

namespace {

// One two-byte event of channel c.
void write_event(EventWriter& out, EventKind kind, int c, int value) {
  out.write_event_byte(command_byte(kind, c));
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
  if (ch.period[c] != prev.period[c]) {
    out.write_event_byte(tone_command(c, ch.period[c]));
    out.write_event_byte(ch.period[c] & 255);
  }
  if (ch.volume[c] != prev.volume[c]) write_event(out, EventKind::kVolume, c, ch.volume[c]);
}

void write_parameter_events(Conversion& conv, EventWriter& out, int c) {
  ChannelTables& ch = conv.channels;
  const PreviousTables& prev = conv.previous;
  write_tone_and_volume_events(conv, out, c);
  if (ch.attack[c] != prev.attack[c]) write_event(out, EventKind::kAttack, c, attack_value(ch.attack[c]));
  if (ch.decay1[c] != prev.decay1[c]) write_event(out, EventKind::kDecay1, c, decay1_value(ch.decay1[c]));
  if (ch.decay2[c] > kDecay2Limit) ch.decay2[c] = kDecay2Limit;
  if (ch.decay2[c] != prev.decay2[c]) write_event(out, EventKind::kDecay2, c, decay2_value(ch.decay2[c]));
  if (ch.sustain[c] != prev.sustain[c]) write_event(out, EventKind::kSustain, c, sustain_value(ch.sustain[c]));
  if (ch.release[c] != prev.release[c]) write_event(out, EventKind::kRelease, c, ch.release[c] * 8);
}

}  // namespace logtoevt
