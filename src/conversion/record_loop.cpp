#include "conversion/record_loop.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "log/records.h"
#include "log/register_map.h"
#include "stream/frame_events.h"

namespace logtoevt {

namespace {

using namespace records;

constexpr int kEndOfInput = -1;

// Both shadows as one table of kShadowSize bytes, entry 256 * port + r.
std::uint8_t* shadow_bytes(RegisterShadow& shadow) { return reinterpret_cast<std::uint8_t*>(&shadow); }

// Whether a write keys on or off is data: both take the same steps, without
// a branch. The key state goes to the tables' channel that holds the chip's
// channel; the one that no voice carries (6) has no last written key state,
// and its entry stays 0.
[[gnu::always_inline]] inline void apply_key_register(Conversion& conv) {
  const int v = conv.shadow.port0_regs[kKeyRegister];
  const auto c = static_cast<std::size_t>(conv.routing.key_channel[static_cast<std::size_t>(v & 7)]);
  if (c == 0) return;
  const bool on = (v & 0xF0) != 0;
  conv.channels.key_on[c] = on;
  conv.previous.key_on[c] = static_cast<std::int16_t>(conv.previous.key_on[c] & -int{!on});
  conv.counts.key_ons[c] += on;
}

// Applies the key register and adds the change bit of the channel it
// addresses to `changes`, less the mark of a key write.
[[gnu::always_inline]] inline std::uint32_t with_key_register_applied(std::uint32_t changes, Conversion& conv) {
  apply_key_register(conv);
  return (changes & ~kKeyWrite) | key_register_change(conv.shadow.port0_regs[kKeyRegister], conv.routing);
}

// The DAC enable register was written: channel 6 starts or stops playing
// samples after the ticks counted so far.
[[gnu::noinline]] void note_dac_enable(Conversion& conv) {
  LogCounts& counts = conv.counts;
  const bool playing = (conv.shadow.port0_regs[kDacEnableRegister] & kDacEnableBit) != 0;
  if (playing == counts.samples_playing) return;
  counts.samples_playing = playing;
  const std::uint64_t channel6_key_ons = counts.key_ons[conv.routing.key_channel[kChannel6KeyField]];
  if (playing) {
    counts.samples_since = counts.frame_ticks;
    counts.key_ons_before_samples = channel6_key_ons;
  } else {
    counts.sample_ticks += counts.frame_ticks - counts.samples_since;
    counts.sample_key_ons += channel6_key_ons - counts.key_ons_before_samples;
  }
}

// A write that carries one of the marks of kWriteHandledAtOnce, handled,
// and its mark taken from `changes`.
[[gnu::always_inline]] inline std::uint32_t with_write_handled(std::uint32_t changes, Conversion& conv) {
  if (__builtin_expect((changes & kKeyWrite) != 0, 1)) return with_key_register_applied(changes, conv);
  note_dac_enable(conv);
  return changes & ~kDacWrite;
}

}  // namespace

// The bytes of the current chunk, read one at a time.
struct RecordLoop::LogCursor {
  const std::uint8_t* pos;
  const std::uint8_t* end;

  // The next byte of the log, or kEndOfInput.
  int read_log_byte() { return pos == end ? kEndOfInput : *pos++; }
};

// A write that carries a mark of kWriteHandledAtOnce, handled and told to
// the watcher: a key register applied, the DAC enable where it changed.
std::uint32_t RecordLoop::with_write_told(std::uint32_t changes, Conversion& conv) {
  const bool key = (changes & kKeyWrite) != 0;
  const bool was_playing = conv.counts.samples_playing;
  changes = with_write_handled(changes, conv);
  if (key) {
    tell_key_register(conv);
  } else if (conv.counts.samples_playing != was_playing) {
    watch_ |= kWatchEvent;
    watcher_->dac_enable_changed(conv.counts.frame_ticks + 1, chip_registers(conv));
  }
  return changes;
}

// One tick record, on the path the loop was made for.
void RecordLoop::run_frame_tick(Conversion& conv, EventWriter& out) {
  if (path_ == FramePath::kPlain) {
    evaluate_frame(conv, out);
  } else if (changes_.pending != 0) {
    evaluate_changed_frame(conv, out, changes_);
  } else {
    count_quiet_ticks(1, conv, out, changes_);
  }
}

// The run of tick bytes in the chunk from `pos`, which holds a 0, on the fast
// path: the first tick evaluated if anything is pending, the rest counted at
// once. Watched, the ticks with something to tell are told and run one at a
// time first. Returns the end of the run. Inline in the record loop: a tick
// costs one call fewer there (2 to 3 % of a conversion of FM music or random
// bytes).
template <bool kWatched>
[[gnu::always_inline]] inline const std::uint8_t* RecordLoop::run_tick_bytes(const std::uint8_t* pos,
                                                                             const std::uint8_t* end, Conversion& conv,
                                                                             EventWriter& out) {
  if constexpr (kWatched) {
    while (changes_.pending != 0 || watch_ != 0) {
      tell_frame_end(conv);
      run_frame_tick(conv, out);
      if (++pos == end || *pos != kFrameTick) return pos;
    }
  } else if (changes_.pending != 0) {
    evaluate_changed_frame(conv, out, changes_);
    if (++pos == end || *pos != kFrameTick) return pos;
  }
  const std::uint8_t* run_end = skip_zero_bytes(pos, end);
  count_quiet_ticks(static_cast<std::uint64_t>(run_end - pos), conv, out, changes_);
  return run_end;
}

// A write stores its byte at once and notes what it may change at the next
// tick; a write to the key register, through either port, applies it, and
// one to the DAC enable register is noted.
void RecordLoop::run_register_write(int kind, int r, int d, Conversion& conv) {
  const std::size_t at =
      conv.routing.shadow_entry[256 * static_cast<std::size_t>(kind - kPort0Write) + static_cast<std::size_t>(r)];
  shadow_bytes(conv.shadow)[at] = static_cast<std::uint8_t>(d);
  changes_.pending |= kChangeOfWrite[at];
  if (watcher_ != nullptr) {
    if (at == kDacDataRegister) watch_ |= kWatchSamples;
    if ((changes_.pending & kWriteHandledAtOnce) != 0) changes_.pending = with_write_told(changes_.pending, conv);
    return;
  }
  if ((changes_.pending & kWriteHandledAtOnce) != 0) changes_.pending = with_write_handled(changes_.pending, conv);
}

// Completes the record that the previous chunk cut; false if this chunk
// ends before it is complete too.
bool RecordLoop::finish_pending(LogCursor& in, Conversion& conv) {
  while (needed_ != 0) {
    const int b = in.read_log_byte();
    if (b == kEndOfInput) return false;
    --needed_;
    if (kind_ == kPsgByte) continue;
    if (needed_ == 1) {
      reg_ = static_cast<std::uint8_t>(b);
    } else {
      run_register_write(kind_, reg_, b, conv);
    }
  }
  return true;
}

// One record whose kind byte was read, taken byte by byte: the plain path,
// and the last bytes of a chunk on the fast one. A record cut by the end of
// the chunk waits for the next.
void RecordLoop::run_record(int kind, LogCursor& in, Conversion& conv, EventWriter& out) {
  switch (kind) {
    case kFrameTick:
      if (watcher_ != nullptr && (changes_.pending != 0 || watch_ != 0)) tell_frame_end(conv);
      run_frame_tick(conv, out);
      return;
    case kPort0Write:
    case kPort1Write: {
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
    case kPsgByte:
      if (in.read_log_byte() == kEndOfInput) kind_ = kPsgByte, needed_ = 1;
      return;
    case kKeyReapply:
      ++conv.counts.unassigned_bytes;
      changes_.pending = with_key_register_applied(changes_.pending, conv);
      if (watcher_ != nullptr) tell_key_register(conv);
      return;
    default:
      ++conv.counts.unassigned_bytes;
      return;
  }
}

// The records of the chunk while at least three bytes are left, so that no
// record needs a test for the end of the chunk inside it. Register writes
// are the bulk of a real log and take one predictable branch each; runs of
// DAC data writes, of PSG bytes, of ticks and of inactive bytes are taken a
// block at a time. With the channels in the chip's order a write is stored
// where it is addressed; routed, where its channel is held. Watched, the
// DAC data writes are noted and the writes handled at once are told too.
template <bool kRouted, bool kWatched>
void RecordLoop::run_records_fast(LogCursor& in, Conversion& conv, EventWriter& out) {
  const std::uint8_t* pos = in.pos;
  const std::uint8_t* const end = in.end;
  std::uint8_t* const shadow = shadow_bytes(conv.shadow);
  const std::uint16_t* const held = conv.routing.shadow_entry.data();
  auto entry = [&](std::size_t at) -> std::size_t {
    if constexpr (kRouted) return held[at];
    return at;
  };
  std::uint32_t changes = changes_.pending;  // kept in a register between ticks
  bool sampled = false;                      // watched: a DAC data write since the last tick
  auto handle_at_once = [&](std::uint32_t c) {
    if constexpr (kWatched) return with_write_told(c, conv);
    return with_write_handled(c, conv);
  };
  // Any record at pos other than a register write.
  auto run_other = [&](unsigned kind) {
    if (kind == kFrameTick) {
      changes_.pending = changes;
      if constexpr (kWatched) watch_ |= sampled ? kWatchSamples : 0, sampled = false;
      pos = run_tick_bytes<kWatched>(pos, end, conv, out);
      changes = changes_.pending;
    } else if (kind == kPsgByte) {
      pos += 2;
    } else if (kind == kKeyReapply) {
      ++conv.counts.unassigned_bytes;
      changes = with_key_register_applied(changes, conv);
      if constexpr (kWatched) tell_key_register(conv);
      ++pos;
    } else {
      const std::uint8_t* const run_start = pos;
      pos = skip_inactive_bytes(pos + 1, end);
      conv.counts.unassigned_bytes += static_cast<std::uint64_t>(pos - run_start);
    }
  };
  // Up to `limit` 16 bytes from pos can be read, for the runs of DAC writes
  // and of PSG records, without a test for the end of the chunk.
  const std::uint8_t* const limit = end - std::min<std::ptrdiff_t>(end - pos, kRunBytes);
  while (pos < limit) {
    std::size_t at = shadow_index(pos);
    if (at < kShadowSize) {
      // A run of writes as a loop of its own: one taken branch per write,
      // and the shadow index tells a write from any other record.
      do {
        // A run of DAC data writes, from five in a row, is taken as one: the
        // register changes nothing at a tick, and only the last value is
        // kept. Tested at every write rather than at every DAC write, so that
        // writes of other registers in between them cost no unpredictable
        // branch. The run is found 16 writes at a time, its last 48 bytes
        // before the end of the chunk five writes at a time.
        if (__builtin_expect(leads_five_dac_writes(pos), 0)) {
          pos = skip_dac_writes(pos, limit);
          while (pos < limit && leads_five_dac_writes(pos)) pos += 15;
          shadow[kDacDataRegister] = pos[-1];
          if constexpr (kWatched) sampled = true;
          at = shadow_index(pos);
          if (at >= kShadowSize || pos >= limit) break;
        }
        const std::size_t to = entry(at);
        shadow[to] = pos[2];
        pos += 3;
        changes |= kChangeOfWrite[to];
        if constexpr (kWatched) sampled |= to == kDacDataRegister;
        if (__builtin_expect((changes & kWriteHandledAtOnce) != 0, 0)) changes = handle_at_once(changes);
        at = shadow_index(pos);
      } while (__builtin_expect(at < kShadowSize, 1) && __builtin_expect(pos < limit, 1));
      continue;
    }
    // A driver writes its PSG bytes last in a frame: a run of them is
    // followed by the tick as a rule, taken here without going round.
    const unsigned kind = pos[0];
    if (kind == kPsgByte) {
      pos += std::size_t{2} * leading_psg_records(pos);
      if (pos >= limit || *pos != kFrameTick) continue;
      run_other(kFrameTick);
    } else {
      run_other(kind);
    }
  }
  while (end - pos >= 3) {
    const unsigned kind = pos[0];
    if (kind - kPort0Write < 2u) {
      const std::size_t at = entry(shadow_index(pos));
      shadow[at] = pos[2];
      pos += 3;
      changes |= kChangeOfWrite[at];
      if constexpr (kWatched) sampled |= at == kDacDataRegister;
      if ((changes & kWriteHandledAtOnce) != 0) changes = handle_at_once(changes);
    } else {
      run_other(kind);
    }
  }
  changes_.pending = changes;
  if constexpr (kWatched) watch_ |= sampled ? kWatchSamples : 0;
  in.pos = pos;
}

void RecordLoop::feed(std::span<const std::uint8_t> bytes, Conversion& conv, EventWriter& out) {
  LogCursor in{bytes.data(), bytes.data() + bytes.size()};
  if (!finish_pending(in, conv)) return;
  if (path_ == FramePath::kFast && watcher_ != nullptr) {
    if (conv.routing.chip_order) {
      run_records_fast<false, true>(in, conv, out);
    } else {
      run_records_fast<true, true>(in, conv, out);
    }
  } else if (path_ == FramePath::kFast) {
    if (conv.routing.chip_order) {
      run_records_fast<false, false>(in, conv, out);
    } else {
      run_records_fast<true, false>(in, conv, out);
    }
  }
  for (int kind = in.read_log_byte(); kind != kEndOfInput; kind = in.read_log_byte()) run_record(kind, in, conv, out);
}

void finish_conversion(Conversion& conv, EventWriter& out) {
  if (conv.keep_end) write_stream_end(conv, out);
}

}  // namespace logtoevt
