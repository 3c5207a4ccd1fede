#include "stream/stream_loop.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "logtoevt/event_format.h"
#include "logtoevt/event_stream.h"
#include "stream/event_writer.h"

namespace logtoevt {

namespace {

// What a driver holds for a voice, by field: the value bytes of the six
// parameter kinds (indexed like EventKind, volume to release), the period
// and the key state.
constexpr int kPeriodField = 6;
constexpr int kKeyField = 7;
constexpr int kFields = 8;
using HeldVoices = std::array<std::array<int, kFields>, kVoices + 1>;  // voice 1..5

// The field an event sets, -1 for a delay event or a byte never written.
int field_of(EventKind kind) {
  if (kind == EventKind::kTone) return kPeriodField;
  if (kind == EventKind::kKey) return kKeyField;
  if (static_cast<int>(kind) <= static_cast<int>(EventKind::kRelease)) return static_cast<int>(kind);
  return -1;
}

bool is_delay(std::uint8_t byte) { return byte >= kDelayBase && byte <= kLongDelay; }

// Reads a stream a frame at a time, as a driver plays it: frame 1, 2, ...
// and past the stream's last event, idle frames for ever.
class FrameWalker {
 public:
  explicit FrameWalker(std::span<const std::uint8_t> stream) : stream_(stream) {}

  // Plays the next frame.
  void step() {
    ++frame_;
    keyed_on_ = 0;
    changed_ = false;
    if (idle_left_ == 0 && !changed_next_ && pos_ < stream_.size()) {
      const std::uint8_t delay = stream_[pos_];
      delay_offset_ = pos_++;
      changed_next_ = delay != kLongDelay;
      idle_left_ = changed_next_ ? delay - kDelayBase : kMaxIdle;
    }
    if (idle_left_ > 0) {
      --idle_left_;
      return;
    }
    if (!changed_next_) return;  // past the end
    changed_next_ = false;
    changed_ = true;
    events_begin_ = pos_;
    play_events();
  }

  std::uint64_t frame() const { return frame_; }
  // True when the frame has a delay event 32..62 of its own.
  bool changed() const { return changed_; }
  // The events of a changed frame, after its delay event.
  std::span<const std::uint8_t> events() const {
    if (!changed_) return {};
    return stream_.subspan(events_begin_, pos_ - events_begin_);
  }
  const HeldVoices& held() const { return held_; }
  // Voices (bit v) that got a key-on event in this frame.
  unsigned keyed_on() const { return keyed_on_; }
  // Bytes of the stream that belong to the frames played so far: a delay
  // event belongs to the frame at which it was written.
  std::uint64_t bytes_played() const { return idle_left_ > 0 || changed_next_ ? delay_offset_ : pos_; }

  // The state after the frame, packed: the same for two frames exactly
  // when the voices hold the same and were keyed on in the same.
  std::uint64_t state_hash() const {
    std::uint64_t h = keyed_on_ + 0x9E3779B97F4A7C15u;
    for (int v = 1; v <= kVoices; ++v) {
      // 10 bits of period, a bit of key, then the six value bytes: 59 bits
      std::uint64_t packed = static_cast<std::uint64_t>(held_[v][kPeriodField]) |
                             static_cast<std::uint64_t>(held_[v][kKeyField]) << 10;
      for (int f = 0; f < kPeriodField; ++f) packed |= static_cast<std::uint64_t>(held_[v][f]) << (11 + 8 * f);
      h = mix(h ^ packed);
    }
    return h;
  }

  bool same_state(const FrameWalker& other) const {
    return keyed_on_ == other.keyed_on_ && held_ == other.held_;
  }

 private:
  static std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9u;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBu;
    return x ^ (x >> 31);
  }

  // The events up to the next delay event, into what the voices hold.
  void play_events() {
    while (pos_ < stream_.size() && !is_delay(stream_[pos_])) {
      const std::uint8_t command = stream_[pos_];
      const CommandInfo info = describe_command(command);
      const int field = field_of(info.kind);
      if (info.length == 2 && pos_ + 1 < stream_.size()) {
        const int value = stream_[pos_ + 1];
        const int high = command - command_byte(info.kind, info.channel);
        held_[info.channel][field] = info.kind == EventKind::kTone ? high << 8 | value : value;
        pos_ += 2;
        continue;
      }
      if (field == kKeyField) {
        const int on = command & 1;
        held_[info.channel][kKeyField] = on;
        keyed_on_ |= static_cast<unsigned>(on) << info.channel;
      }
      ++pos_;
    }
  }

  std::span<const std::uint8_t> stream_;
  std::size_t pos_ = 0;
  std::size_t delay_offset_ = 0;
  std::size_t events_begin_ = 0;
  std::uint64_t frame_ = 0;
  int idle_left_ = 0;         // idle frames before the next changed frame
  bool changed_next_ = false;  // a delay event 32..62 was read, its frame not yet played
  bool changed_ = false;
  unsigned keyed_on_ = 0;
  HeldVoices held_{};
};

// The Z-array of `s`: z[i] is the length of the longest common prefix of s
// and s from i on (z[0] is left 0).
std::vector<std::uint32_t> z_array(const std::vector<std::uint64_t>& s) {
  const std::size_t n = s.size();
  std::vector<std::uint32_t> z(n, 0);
  std::size_t left = 0;
  std::size_t right = 0;  // s[left, right) matches the prefix
  for (std::size_t i = 1; i < n; ++i) {
    std::size_t k = 0;
    if (i < right) k = std::min<std::size_t>(right - i, z[i - left]);
    while (i + k < n && s[k] == s[i + k]) ++k;
    z[i] = static_cast<std::uint32_t>(k);
    if (i + k > right) {
      left = i;
      right = i + k;
    }
  }
  return z;
}

// True when frames `first` to the last repeat every `period` frames,
// compared value by value (the search compared hashes).
bool repeats_exactly(std::span<const std::uint8_t> stream, std::uint64_t first, std::uint64_t period,
                     std::uint64_t frame_ticks) {
  FrameWalker pass(stream);
  FrameWalker repeat(stream);
  while (pass.frame() < first) pass.step();
  while (repeat.frame() < first + period) repeat.step();
  while (true) {
    if (!pass.same_state(repeat)) return false;
    if (repeat.frame() == frame_ticks) return true;
    pass.step();
    repeat.step();
  }
}

// The events of `voice` that bring what it holds from `from` to `to`,
// in a frame's order (tone, the parameters, the key), leaving out the
// fields of `skip`.
void write_restoring_events(int voice, const std::array<int, kFields>& from, const std::array<int, kFields>& to,
                            const std::array<bool, kFields>& skip, EventWriter& out) {
  if (from[kPeriodField] != to[kPeriodField] && !skip[kPeriodField]) {
    const int period = to[kPeriodField];
    out.write_event_byte(command_byte(EventKind::kTone, voice) + (period >> 8));
    out.write_event_byte(period & 0xFF);
  }
  for (int f = 0; f <= static_cast<int>(EventKind::kRelease); ++f) {
    if (from[f] == to[f] || skip[f]) continue;
    out.write_event_byte(command_byte(static_cast<EventKind>(f), voice));
    out.write_event_byte(to[f]);
  }
  if (from[kKeyField] != to[kKeyField] && !skip[kKeyField]) out.write_event_byte(key_command(voice, to[kKeyField]));
}

// Counts what goes through to a sink.
class CountingSink final : public ByteSink {
 public:
  explicit CountingSink(ByteSink& next) : next_(&next) {}
  void write_bytes(std::span<const std::uint8_t> bytes) override {
    next_->write_bytes(bytes);
    count += bytes.size();
  }
  std::uint64_t count = 0;

 private:
  ByteSink* next_;
};

}  // namespace

std::uint64_t stream_frames(std::span<const std::uint8_t> stream) {
  std::uint64_t frames = 0;
  for (std::size_t i = 0; i < stream.size(); i += std::max<std::size_t>(1, describe_command(stream[i]).length)) {
    const std::uint8_t b = stream[i];
    if (is_delay(b)) frames += b == kLongDelay ? kMaxIdle : b - kDelayBase + 1;
  }
  return frames;
}

std::optional<LoopPlace> find_loop(std::span<const std::uint8_t> stream, std::uint64_t frame_ticks) {
  if (frame_ticks < 2 || frame_ticks > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const std::size_t n = static_cast<std::size_t>(frame_ticks);
  // The frames' states from the last to the first, so that a repeat that
  // runs to the end of the log is a repeat at the start of this sequence.
  std::vector<std::uint64_t> backwards(n);
  std::vector<std::uint64_t> keyed_frames;
  FrameWalker walker(stream);
  for (std::size_t i = 0; i < n; ++i) {
    walker.step();
    backwards[n - 1 - i] = walker.state_hash();
    if (walker.keyed_on() != 0) keyed_frames.push_back(walker.frame());
  }
  const std::vector<std::uint32_t> z = z_array(backwards);
  for (std::size_t period = 1; period <= n / 2; ++period) {
    if (z[period] < period) continue;  // no whole repeat of this length at the end
    const std::uint64_t first = frame_ticks - (period + z[period]) + 1;
    const auto keyed = std::lower_bound(keyed_frames.begin(), keyed_frames.end(), first);
    if (keyed == keyed_frames.end() || *keyed >= first + period) continue;  // a pass without a note
    if (repeats_exactly(stream, first, period, frame_ticks)) return LoopPlace{first, period};
  }
  return std::nullopt;
}

LoopCut write_looped_stream(std::span<const std::uint8_t> stream, LoopPlace loop, ByteSink& sink) {
  CountingSink counted(sink);
  EventWriter out(counted);
  LoopCut cut;
  const std::uint64_t last = loop.first_frame + loop.frames - 1;
  FrameWalker walker(stream);
  HeldVoices at_start{};
  std::array<std::array<bool, kFields>, kVoices + 1> set_at_start{};
  int idle = 0;
  while (walker.frame() < last) {
    walker.step();
    const bool starts_loop = walker.frame() == loop.first_frame;
    if (!walker.changed() && !starts_loop) {
      if (++idle == kMaxIdle) {
        out.write_event_byte(kLongDelay);
        idle = 0;
      }
      continue;
    }
    out.write_event_byte(kDelayBase + idle);
    idle = 0;
    if (starts_loop) cut.offset = out.bytes_written();
    for (const std::uint8_t b : walker.events()) out.write_event_byte(b);
    if (!starts_loop) continue;
    at_start = walker.held();
    const std::span<const std::uint8_t> events = walker.events();
    for (std::size_t i = 0; i < events.size(); i += std::max<std::size_t>(1, describe_command(events[i]).length)) {
      const CommandInfo info = describe_command(events[i]);
      if (const int field = field_of(info.kind); field >= 0 && info.channel != 0) set_at_start[info.channel][field] = true;
    }
  }
  cut.bytes_cut = stream.size() - walker.bytes_played();
  // The frame after the pass, where the driver goes round: the events of
  // frame S follow it at the loop offset.
  out.write_event_byte(kDelayBase + idle);
  for (int v = 1; v <= kVoices; ++v) write_restoring_events(v, walker.held()[v], at_start[v], set_at_start[v], out);
  out.flush();
  cut.bytes = counted.count;
  return cut;
}

}  // namespace logtoevt
