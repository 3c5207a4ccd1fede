#include "evaluator/frame.h"

#include <array>
#include <bit>
#include <cstddef>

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

// The bit of channel 6 in a set of channels: it reaches no voice, but its
// decoded values are kept as for the others.
constexpr unsigned kChannel6Bit = 1u << (kChannels - 1);

// Each channel's place in both shadows as one table: 256 * port + port
// channel.
constexpr std::array<std::size_t, kChannels + 1> kChannelPlace = {0, 0, 1, 2, 256, 257, 258};

// Channel 6 is decoded and nothing of it compared: its voice when its voice
// registers changed, its levels and pitch whenever anything of it did (from
// unchanged registers they give the values it holds). Rare in songs: out of
// the way of the other channels' loop.
[[gnu::noinline]] void evaluate_channel6(Conversion& conv, bool voice, const std::uint8_t* regs) {
  if (voice) decode_channel_voice(conv, kChannels);
  evaluate_channel_levels(conv, kChannels, regs, kChannelPlace[kChannels]);
  evaluate_channel_pitch(conv, kChannels, regs, kChannelPlace[kChannels]);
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
// whose registers were written or whose key register was applied (their
// voice only when its registers were written, their levels and pitch in any
// case, which from unchanged registers give the values they hold), counts a
// channel whose decay2 is above 44 as changed, and writes the events of
// what differs from the last written values. A channel evaluated again
// whose values all equal them writes nothing; a tick none of whose
// channels writes anything, and none above 44, is an idle frame.
void evaluate_changed_frame(Conversion& conv, EventWriter& out, FrameChanges& changes) {
  ++conv.counts.frame_ticks;
  const std::uint32_t pending = changes.pending;
  changes.pending = 0;
  const unsigned voices = channels_of(pending, kVoiceShift);
  const unsigned keys = channels_of(pending, kKeyShift) & kAllOutputChannels;
  const unsigned touched = voices | channels_of(pending, kLevelShift) | channels_of(pending, kPitchShift) | keys;
  const std::uint8_t* const regs = reinterpret_cast<const std::uint8_t*>(&conv.shadow);
  if ((touched & kChannel6Bit) != 0) evaluate_channel6(conv, (voices & kChannel6Bit) != 0, regs);
  // A decay2 above 44 was clamped to 44 when it was written. Evaluated
  // again it would differ from that, and be clamped to it again: the frame
  // is a changed one, though nothing of the channel is written.
  unsigned over_limit = changes.over_limit & ~voices;
  // A channel whose key register was applied and is keyed on now had a
  // key-on applied last, which cleared its last written key state: a note
  // starts.
  unsigned notes = 0;
  // The frame's events go straight where the writer keeps them, the delay
  // event first; an idle frame leaves them there uncounted.
  FrameBytes frame(out.frame_room());
  frame.put_if(true, kDelayBase + conv.idle_frames);
  for_each_channel(touched & kAllOutputChannels, [&](int c) {
    const unsigned bit = 1u << (c - 1);
    const bool voice = (voices & bit) != 0;
    const std::size_t at = kChannelPlace[static_cast<std::size_t>(c)];
    if (voice) {
      decode_channel_voice(conv, c);
      evaluate_voice(conv, c);
      invert_sustain(conv, c);
      over_limit |= static_cast<unsigned>(conv.channels.decay2[c] > kDecay2Limit) << (c - 1);
    }
    // Levels and pitch are evaluated again whatever was written of the
    // channel: from unchanged registers they give the values it holds (see
    // above), and both steps together cost less than a branch on which of
    // them is due, which no predictor gets right.
    evaluate_channel_levels(conv, c, regs, at);
    evaluate_channel_pitch(conv, c, regs, at);
    notes |= static_cast<unsigned>(conv.channels.key_on[c]) << (c - 1) & keys;
    // A channel re-evaluated only for its pitch, levels or key has its
    // envelope values as written, and so has one whose decay2 above 44
    // was clamped when it was written.
    write_channel_events(conv, frame, c, !voice);
  });
  changes.over_limit = static_cast<std::uint8_t>(over_limit);
  if (notes != 0) count_carried_notes(conv, notes);
  if (frame.size() > 1 || over_limit != 0) {
    conv.idle_frames = 0;
    out.write_frame(frame);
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
