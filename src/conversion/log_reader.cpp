#include "conversion/log_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>

#include "log/records.h"
#include "evaluator/pitch.h"
#include "evaluator/register_decoding.h"
#include "evaluator/voice_model.h"
#include "stream/frame_events.h"
#include "stream/parameter_events.h"

namespace logtoevt {

namespace {

using namespace records;

constexpr int kEndOfInput = -1;

// Bits of LogReader::changes_: one byte per kind of change, bit c - 1 in
// each for channel c.
constexpr int kVoiceShift = 8;
constexpr int kLevelShift = 16;
constexpr int kKeyShift = 24;
constexpr std::uint32_t kChannelBits = 0x3F;

// What a write to register r of port 0 or 1 can change at the next tick.
// Channel c = 3 * port + p + 1 reads its pitch from 0xA0 + p and 0xA4 + p,
// its voice from 0xB0 + p and the operator registers 0x50..0x8E with
// r & 3 == p, its levels from 0x40..0x4E. Every other register (0x2A DAC
// data, 0x30 detune, 0x90 SSG-EG, 0xB4 panning, ...) is stored and never read
// at a tick; the key register is applied at once.
constexpr std::uint32_t change_of_write(int port, int r) {
  const int p = r & 3;
  if (p == 3) return 0;
  const std::uint32_t channel = 1u << (3 * port + p);
  if (r >= 0xA0 && r <= 0xA6) return channel;
  if ((r >= 0xB0 && r <= 0xB2) || (r >= 0x50 && r <= 0x8E)) return channel << kVoiceShift;
  if (r >= 0x40 && r <= 0x4E) return channel << kLevelShift;
  return 0;
}

// Marks the key register in kChangeOfWrite: no change bit, but the write
// must be applied at once. The top bit, so that the reading loop finds it in
// the sign of the merged changes.
constexpr std::uint32_t kKeyWrite = 0x80000000u;

// change_of_write for both ports, entry 256 * port + r, with kKeyWrite on
// the key register of either port.
constexpr std::array<std::uint32_t, 512> kChangeOfWrite = [] {
  std::array<std::uint32_t, 512> table{};
  for (int port = 0; port < 2; ++port)
    for (int r = 0; r < 256; ++r)
      table[static_cast<std::size_t>(256 * port + r)] = change_of_write(port, r) | (r == kKeyRegister ? kKeyWrite : 0);
  return table;
}();

// Key register channel field (bits 0..2) to channel; 3 and 4 both name
// channel 4, 7 names none.
constexpr std::array<int, 8> kKeyChannel = {1, 2, 3, 4, 4, 5, 6, 0};

// Both shadows as one table of kShadowSize bytes, entry 256 * port + r.
std::uint8_t* shadow_bytes(RegisterShadow& shadow) { return reinterpret_cast<std::uint8_t*>(&shadow); }

// The key register's channel field as a change bit. Channel 6 and field 7
// change nothing that a tick compares: no bit.
constexpr std::array<std::uint32_t, 8> kKeyChange = [] {
  std::array<std::uint32_t, 8> table{};
  for (std::size_t f = 0; f < 8; ++f) {
    const int c = kKeyChannel[f];
    if (c >= 1 && c <= kOutputChannels) table[f] = 1u << (kKeyShift + c - 1);
  }
  return table;
}();

// Calls f(c) for every channel c whose bit (c - 1) is set, lowest first.
template <typename F>
void for_each_channel(unsigned bits, F f) {
  for (; bits != 0; bits &= bits - 1) f(std::countr_zero(bits) + 1);
}

}  // namespace

// The bytes of the current chunk, read one at a time.
struct LogReader::LogCursor {
  const std::uint8_t* pos;
  const std::uint8_t* end;

  // The next byte of the log, or kEndOfInput.
  int read_log_byte() { return pos == end ? kEndOfInput : *pos++; }
};

void apply_key_register(Conversion& conv) {
  const int v = conv.shadow.port0_regs[kKeyRegister];
  const int c = kKeyChannel[static_cast<std::size_t>(v & 7)];
  if (c == 0) return;
  if ((v & 0xF0) == 0) {
    conv.channels.key_on[c] = 0;
    return;
  }
  if (c <= kOutputChannels) conv.previous.key_on[c] = 0;
  conv.channels.key_on[c] = 1;
  ++conv.counts.key_ons[c];
}

void evaluate_frame(Conversion& conv, EventWriter& out) {
  decode_registers(conv);
  evaluate_voices(conv);
  map_block_multipliers(conv);
  compute_periods(conv);
  invert_sustain(conv);
  apply_period_hysteresis(conv);
  write_frame_events(conv, out);
}

// Applies the key register and tells which channel it may have changed.
std::uint32_t LogReader::run_key_register(Conversion& conv) {
  apply_key_register(conv);
  return kKeyChange[conv.shadow.port0_regs[kKeyRegister] & 7];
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
void LogReader::evaluate_changed_frame(Conversion& conv, EventWriter& out) {
  const std::uint32_t changes = changes_;
  changes_ = 0;
  const ChannelTables& ch = conv.channels;
  const PreviousTables& prev = conv.previous;
  const unsigned voices = (changes >> kVoiceShift) & kChannelBits;
  const unsigned levels = (changes >> kLevelShift) & kChannelBits & ~voices;
  const unsigned pitches = changes & kChannelBits;
  // The channels whose values now differ from the last written ones. What
  // was not re-evaluated still equals them, so a new level can only change
  // volume, a new pitch only period, a key register application only key_on.
  unsigned differ = 0;
  for_each_channel((changes >> kKeyShift) & kAllOutputChannels,
                   [&](int c) { differ |= static_cast<unsigned>(ch.key_on[c] != prev.key_on[c]) << (c - 1); });
  // A decay2 above 44 was clamped to 44 when it was written. Evaluated
  // again it would differ from that, and be clamped to it again: the channel
  // differs, and nothing else about it changes.
  unsigned over_limit = over_limit_ & ~voices;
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
  over_limit_ = static_cast<std::uint8_t>(over_limit);
  if (differ != 0) {
    write_changed_frame(conv, out, differ, differ & ~(voices | over_limit));
  } else {
    write_idle_frame(conv, out);
  }
}

// `ticks` ticks with nothing written before any of them (see above).
void LogReader::run_quiet_ticks(std::uint64_t ticks, Conversion& conv, EventWriter& out) const {
  if (over_limit_ != 0) {
    for (; ticks != 0; --ticks) out.write_event_byte(kDelayBase);
    return;
  }
  const std::uint64_t idle = static_cast<std::uint64_t>(conv.idle_frames) + ticks;
  for (std::uint64_t n = idle / kMaxIdle; n != 0; --n) out.write_event_byte(kLongDelay);
  conv.idle_frames = static_cast<std::int16_t>(idle % kMaxIdle);
}

void LogReader::frame_tick(Conversion& conv, EventWriter& out) {
  if (path_ == FramePath::kPlain) {
    evaluate_frame(conv, out);
  } else if (changes_ != 0) {
    evaluate_changed_frame(conv, out);
  } else {
    run_quiet_ticks(1, conv, out);
  }
}

// A run of ticks from `pos`, which holds a 0: the first one evaluated if
// anything changed, the rest counted at once. Returns the end of the run.
const std::uint8_t* LogReader::run_ticks(const std::uint8_t* pos, const std::uint8_t* end, Conversion& conv,
                                         EventWriter& out) {
  if (changes_ != 0) {
    evaluate_changed_frame(conv, out);
    if (++pos == end || *pos != 0) return pos;
  }
  const std::uint8_t* run_end = skip_zero_bytes(pos, end);
  run_quiet_ticks(static_cast<std::uint64_t>(run_end - pos), conv, out);
  return run_end;
}

void LogReader::run_register_write(int kind, int r, int d, Conversion& conv) {
  const auto at = static_cast<std::size_t>(256 * (kind - 1) + r);
  shadow_bytes(conv.shadow)[at] = static_cast<std::uint8_t>(d);
  changes_ |= kChangeOfWrite[at] & ~kKeyWrite;
  if (r == kKeyRegister) changes_ |= run_key_register(conv);
}

// Completes the record that the previous chunk cut; false if this chunk
// ends before it is complete too.
bool LogReader::finish_pending(LogCursor& in, Conversion& conv, EventWriter&) {
  while (needed_ != 0) {
    const int b = in.read_log_byte();
    if (b == kEndOfInput) return false;
    --needed_;
    if (kind_ == 3) continue;
    if (needed_ == 1) {
      reg_ = static_cast<std::uint8_t>(b);
    } else {
      run_register_write(kind_, reg_, b, conv);
    }
  }
  return true;
}

void LogReader::run_record(int kind, LogCursor& in, Conversion& conv, EventWriter& out) {
  switch (kind) {
    case 0:
      frame_tick(conv, out);
      return;
    case 1:
    case 2: {
      const int r = in.read_log_byte();
      if (r == kEndOfInput) {
        kind_ = static_cast<std::uint8_t>(kind), needed_ = 2;
        return;
      }
      const int d = in.read_log_byte();
      if (d == kEndOfInput) {
        kind_ = static_cast<std::uint8_t>(kind), needed_ = 1, reg_ = static_cast<std::uint8_t>(r);
        return;
      }
      run_register_write(kind, r, d, conv);
      return;
    }
    case 3:
      if (in.read_log_byte() == kEndOfInput) kind_ = 3, needed_ = 1;
      return;
    case kKeyRegister:
      ++conv.counts.unassigned_bytes;
      changes_ |= run_key_register(conv);
      return;
    default:
      ++conv.counts.unassigned_bytes;
      return;
  }
}

// The records of the chunk while at least three bytes are left, so that no
// record needs a test for the end of the chunk inside it. Register writes
// are the bulk of a real log and take one predictable branch each; runs of
// PSG bytes, of ticks and of inactive bytes are taken a block at a time.
void LogReader::run_records_fast(LogCursor& in, Conversion& conv, EventWriter& out) {
  const std::uint8_t* pos = in.pos;
  const std::uint8_t* const end = in.end;
  std::uint8_t* const shadow = shadow_bytes(conv.shadow);
  std::uint32_t changes = changes_;  // kept in a register between ticks
  // The register write at pos.
  auto run_write = [&] {
    const std::size_t at = shadow_index(pos);
    shadow[at] = pos[2];
    pos += 3;
    changes |= kChangeOfWrite[at];
    if (__builtin_expect((changes & kKeyWrite) != 0, 0)) changes = (changes & ~kKeyWrite) | run_key_register(conv);
  };
  // Any other record at pos.
  auto run_other = [&](unsigned kind) {
    if (kind == 0) {
      changes_ = changes;
      pos = run_ticks(pos, end, conv, out);
      changes = changes_;
    } else if (kind == 3) {
      pos += 2;
    } else if (kind == kKeyRegister) {
      ++conv.counts.unassigned_bytes;
      changes |= run_key_register(conv);
      ++pos;
    } else {
      const std::uint8_t* const run_start = pos;
      pos = skip_inactive_bytes(pos + 1, end);
      conv.counts.unassigned_bytes += static_cast<std::uint64_t>(pos - run_start);
    }
  };
  // Up to `limit` a run of PSG records can be tested without a test for the
  // end of the chunk.
  const std::uint8_t* const limit = end - std::min<std::ptrdiff_t>(end - pos, kRunBytes);
  while (pos < limit) {
    std::size_t at = shadow_index(pos);
    if (at < kShadowSize) {
      // A run of writes as a loop of its own: one taken branch per write,
      // and the shadow index tells a write from any other record.
      do {
        shadow[at] = pos[2];
        pos += 3;
        changes |= kChangeOfWrite[at];
        if (__builtin_expect((changes & kKeyWrite) != 0, 0)) changes = (changes & ~kKeyWrite) | run_key_register(conv);
        at = shadow_index(pos);
      } while (__builtin_expect(at < kShadowSize, 1) && __builtin_expect(pos < limit, 1));
      continue;
    }
    const unsigned kind = pos[0];
    if (kind == 3) {
      pos += 2 * leading_psg_records(pos);
    } else {
      run_other(kind);
    }
  }
  while (end - pos >= 3) {
    const unsigned kind = pos[0];
    if (kind - 1u < 2u) {
      run_write();
    } else {
      run_other(kind);
    }
  }
  changes_ = changes;
  in.pos = pos;
}

void LogReader::feed(std::span<const std::uint8_t> bytes, Conversion& conv, EventWriter& out) {
  LogCursor in{bytes.data(), bytes.data() + bytes.size()};
  if (!finish_pending(in, conv, out)) return;
  if (path_ == FramePath::kFast) run_records_fast(in, conv, out);
  for (int kind = in.read_log_byte(); kind != kEndOfInput; kind = in.read_log_byte()) run_record(kind, in, conv, out);
}

void LogReader::feed_ticks(std::uint64_t ticks, Conversion& conv, EventWriter& out) {
  if (path_ == FramePath::kPlain) {
    for (; ticks != 0; --ticks) evaluate_frame(conv, out);
  } else if (ticks != 0) {
    frame_tick(conv, out);
    run_quiet_ticks(ticks - 1, conv, out);
  }
}

ConversionEnd run_conversion(Conversion& conv, ByteSource& in, EventWriter& out, const std::atomic<bool>* stop) {
  std::array<std::uint8_t, kLogBlockSize> block;
  LogReader reader;
  while (stop == nullptr || !stop->load(std::memory_order_relaxed)) {
    const std::size_t n = in.read_bytes(block);
    if (n == 0) return stop != nullptr && stop->load() ? ConversionEnd::kInterrupted : ConversionEnd::kEndOfInput;
    reader.feed(std::span<const std::uint8_t>(block.data(), n), conv, out);
  }
  return ConversionEnd::kInterrupted;
}

}  // namespace logtoevt
