#include "evaluator/frame.h"

#include <bit>

#include "evaluator/pitch.h"
#include "evaluator/register_decoding.h"
#include "evaluator/voice_model.h"
#include "stream/frame_events.h"
#include "stream/parameter_events.h"

namespace logtoevt {

namespace {

// Calls f(c) for every channel c whose bit (c - 1) is set, lowest first.
template <typename F>
void for_each_channel(unsigned bits, F f) {
  for (; bits != 0; bits &= bits - 1) f(std::countr_zero(bits) + 1);
}

// The channels of one kind of change, bit c - 1 for channel c.
constexpr unsigned channels_of(std::uint32_t changes, int shift) {
  return static_cast<unsigned>(changes >> shift) & kChannelBits;
}

// The voices of `notes` (bit c - 1 for voice c) are keyed on at this tick,
// their pitch evaluated: each note that the stream carries an octave or
// more above the chip's pitch is counted, the frame of its voice's first
// one kept.
void count_carried_notes(Conversion& conv, unsigned notes) {
  for_each_channel(carried_channels(conv, notes), [&](int c) {
    const auto v = static_cast<std::size_t>(c);
    if (conv.counts.carried_notes[v]++ == 0) conv.counts.first_carried_frame[v] = conv.counts.frame_ticks;
  });
}

}  // namespace

void evaluate_frame(Conversion& conv, EventWriter& out) {
  ++conv.counts.frame_ticks;
  decode_registers(conv);
  evaluate_voices(conv);
  map_block_multipliers(conv);
  compute_periods(conv);
  invert_sustain(conv);
  apply_period_hysteresis(conv);
  unsigned notes = 0;
  for (int c = 1; c <= kOutputChannels; ++c)
    notes |= static_cast<unsigned>(conv.channels.key_on[c] > conv.previous.key_on[c]) << (c - 1);
  if (notes != 0) count_carried_notes(conv, notes);
  write_frame_events(conv, out);
}

// Why a tick with no write and no key register application since the last
// evaluated tick needs no evaluation. Everything a tick computes comes from
// the register shadows, key_on and the last written values, so it would get:
// - the same decoded fields: the rate registers were masked at the last
//   evaluated tick, and masking a masked byte changes nothing;
// - the same voice values, the sustain inverted afresh from the registers;
// - the same period: with P the period from fnum and block and H the held
//   one, either H = P or H is the last written period and within 4 of P. A
//   changed frame stores H as the last written period, and P against H (or
//   against the earlier one, after an idle frame) gives H again.
// After a changed frame the last written values equal these, except a decay2
// above 44, stored as 44; after an idle frame they already were equal. So
// the tick is an idle frame, or, while some decay2 is above 44, a changed
// frame that writes only its delay event 32: idle_frames is 0 after a changed
// frame, and the clamp makes the decay-2 values equal again.
// The same holds channel by channel: a tick re-evaluates only the channels
// whose registers were written, counts a channel whose decay2 is above 44 as
// changed, and compares only what that can change and the key states that a
// key register application touched.
void evaluate_changed_frame(Conversion& conv, EventWriter& out, FrameChanges& changes) {
  ++conv.counts.frame_ticks;
  const std::uint32_t pending = changes.pending;
  changes.pending = 0;
  const ChannelTables& ch = conv.channels;
  const PreviousTables& prev = conv.previous;
  const unsigned voices = channels_of(pending, kVoiceShift);
  const unsigned levels = channels_of(pending, kLevelShift) & ~voices;
  const unsigned pitches = channels_of(pending, kPitchShift);
  // The channels whose values now differ from the last written ones. What
  // was not re-evaluated still equals them, so a new level can only change
  // volume, a new pitch only period, a key register application only key_on.
  // A channel whose key register was applied and is keyed on now had a
  // key-on applied last, which cleared its last written key state: a note
  // starts.
  unsigned differ = 0;
  unsigned notes = 0;
  for_each_channel(channels_of(pending, kKeyShift) & kAllOutputChannels, [&](int c) {
    differ |= static_cast<unsigned>(ch.key_on[c] != prev.key_on[c]) << (c - 1);
    notes |= static_cast<unsigned>(ch.key_on[c]) << (c - 1);
  });
  // A decay2 above 44 was clamped to 44 when it was written. Evaluated
  // again it would differ from that, and be clamped to it again: the channel
  // differs, and nothing else about it changes.
  unsigned over_limit = changes.over_limit & ~voices;
  differ |= over_limit;
  for_each_channel(voices, [&](int c) {
    decode_channel_voice(conv, c);
    if (c > kOutputChannels) return;
    evaluate_voice(conv, c);
    invert_sustain(conv, c);
    over_limit |= static_cast<unsigned>(ch.decay2[c] > kDecay2Limit) << (c - 1);
    differ |= static_cast<unsigned>(channel_differs(conv, c)) << (c - 1);
  });
  for_each_channel(levels, [&](int c) {
    decode_channel_levels(conv, c);
    if (c > kOutputChannels) return;
    update_volume(conv, c);
    differ |= static_cast<unsigned>(ch.volume[c] != prev.volume[c]) << (c - 1);
  });
  for_each_channel(pitches, [&](int c) {
    decode_channel_pitch(conv, c);
    update_channel_pitch(conv, c);
    if (c > kOutputChannels) return;
    differ |= static_cast<unsigned>(ch.period[c] != prev.period[c]) << (c - 1);
  });
  changes.over_limit = static_cast<std::uint8_t>(over_limit);
  if (notes != 0) count_carried_notes(conv, notes);
  if (differ != 0) {
    // Channels re-evaluated only for their pitch, levels or key have their
    // envelope values as written, and so have those that differ only for a
    // decay2 above 44: it was clamped to 44 when it was written.
    write_changed_frame(conv, out, differ, differ & ~voices);
  } else {
    write_idle_frame(conv, out);
  }
}

// Quiet ticks are idle frames (see above), or, while a decay2 is above 44,
// changed frames of only their delay event.
void count_quiet_ticks(std::uint64_t ticks, Conversion& conv, EventWriter& out, const FrameChanges& changes) {
  conv.counts.frame_ticks += ticks;
  write_quiet_frames(conv, out, ticks, changes.over_limit != 0);
}

}  // namespace logtoevt
