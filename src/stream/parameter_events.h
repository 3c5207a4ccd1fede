#pragma once

#include "state/tables.h"
#include "stream/event_writer.h"

namespace logtoevt {

// decay2 is limited to 44 before it is compared: 44^2 / 8 = 242 is the
// largest value byte the driver's decay table takes.
inline constexpr std::int16_t kDecay2Limit = 44;

// Writes the tone, volume, attack, decay-1, decay-2, sustain and release
// events of channel c whose values differ from the last written ones.
void write_parameter_events(Conversion& conv, EventWriter& out, int c);

// The first two of them, tone and volume: all that a channel can have to
// write when its envelope values are as last written.
void write_tone_and_volume_events(const Conversion& conv, EventWriter& out, int c);

// Value bytes of the events, as the playback driver expects them.
int attack_value(int attack);
int decay1_value(int decay1);
int decay2_value(int decay2);
int sustain_value(int sustain);

}  // namespace logtoevt
