#include "stream/stream_loop.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "logtoevt/event_format.h"
#include "stream/event_writer.h"

namespace logtoevt {

namespace {

// What a driver holds for a voice, packed into 59 bits: the period in bits
// 0..9, the key state in bit 10, and the value bytes of the six parameter
// kinds (volume to release, indexed like EventKind) from bit 11 on, 8 bits
// each. Two frames hold the same exactly when the packed voices are equal.
constexpr int kPeriodField = 6;
constexpr int kKeyField = 7;
constexpr int kFields = 8;
using HeldVoices = std::array<std::uint64_t, kVoices + 1>;  // voice 1..5

constexpr int shift_of(int field) {
  if (field == kPeriodField) return 0;
  if (field == kKeyField) return 10;
  return 11 + 8 * field;
}

constexpr std::uint64_t mask_of(int field) {
  const int bits = field == kPeriodField ? 10 : field == kKeyField ? 1 : 8;
  return ((std::uint64_t{1} << bits) - 1) << shift_of(field);
}

int field_value(std::uint64_t voice, int field) {
  return static_cast<int>((voice & mask_of(field)) >> shift_of(field));
}

// What a command byte does to what a driver holds: the bits of its voice
// that it sets, and to what, with no branch on the kind.
struct Command {
  std::int8_t field = -1;       // -1: a delay event or a byte never written
  std::uint8_t voice = 0;       // 1..5; 0 for the others, whose mask is 0
  std::uint8_t length = 1;      // bytes of the event
  std::uint8_t frames = 0;      // delay events: how far they move the frame clock
  std::uint8_t shift = 0;       // of the field in the packed voice
  std::uint8_t value_mask = 0;  // 0xFF when the value byte is the field's, 0 for one-byte events
  std::uint16_t high_bits = 0;  // tone events: bits 8..9 of the period; key events: the key state
  std::uint8_t keyed_on = 0;    // key-on events: bit `voice`
  std::uint64_t mask = 0;       // the field's bits
};

constexpr int field_of(EventKind kind) {
  if (kind == EventKind::kTone) return kPeriodField;
  if (kind == EventKind::kKey) return kKeyField;
  if (static_cast<int>(kind) <= static_cast<int>(EventKind::kRelease)) return static_cast<int>(kind);
  return -1;
}

// Every command byte, looked up in one table built at compile time.
constexpr std::array<Command, 256> make_commands() {
  std::array<Command, 256> table{};
  for (const CommandRange& r : kCommandRanges)
    for (int b = r.first; b <= r.last; ++b) {
      Command& c = table[static_cast<std::size_t>(b)];
      const int field = field_of(r.kind);
      c.field = static_cast<std::int8_t>(field);
      c.length = r.length;
      if (r.kind == EventKind::kDelay)
        c.frames = static_cast<std::uint8_t>(b == kLongDelay ? kMaxIdle : b - kDelayBase + 1);
      if (r.per_channel == 0) continue;
      const int voice = (b - r.first) / r.per_channel + 1;
      const int high = b - command_byte(r.kind, voice);
      c.voice = static_cast<std::uint8_t>(voice);
      c.shift = static_cast<std::uint8_t>(shift_of(field));
      c.mask = mask_of(field);
      c.value_mask = r.length == 2 ? 0xFF : 0;
      c.high_bits = static_cast<std::uint16_t>(r.kind == EventKind::kTone  ? high << 8
                                               : r.kind == EventKind::kKey ? high
                                                                           : 0);
      c.keyed_on = static_cast<std::uint8_t>(r.kind == EventKind::kKey && high == 1 ? 1 << voice : 0);
    }
  return table;
}

constexpr std::array<Command, 256> kCommands = make_commands();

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
    if (idle_left_ > 0 || !changed_next_) {  // idle, in a run or past the end
      idle_left_ -= idle_left_ > 0 ? 1 : 0;
      idle_count_ = (idle_count_ + 1) % kMaxIdle;
      return;
    }
    changed_next_ = false;
    changed_ = true;
    idle_count_ = 0;
    events_begin_ = pos_;
    play_events();
  }

  // Idle frames that follow for certain: the rest of a run of them, or
  // for ever past the stream's end.
  std::uint64_t idle_ahead() const {
    if (idle_left_ > 0) return static_cast<std::uint64_t>(idle_left_);
    if (!changed_next_ && pos_ >= stream_.size()) return std::numeric_limits<std::uint64_t>::max();
    return 0;
  }

  // Plays `n` of the idle frames ahead at once.
  void skip_idle(std::uint64_t n) {
    if (n == 0) return;
    frame_ += n;
    if (idle_left_ > 0) idle_left_ -= static_cast<int>(n);
    idle_count_ = static_cast<int>((static_cast<std::uint64_t>(idle_count_) + n) % kMaxIdle);
    keyed_on_ = 0;
    changed_ = false;
  }

  std::uint64_t frame() const { return frame_; }
  // Idle frames since the last delay event, as the converter counts them
  // for the next one.
  int idle_count() const { return idle_count_; }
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

  // What the voices hold after the frame, hashed.
  std::uint64_t state_hash() const {
    // each voice by a multiplier of its own, the products side by side
    const std::uint64_t h = held_[1] * 0x9E3779B97F4A7C15u ^ held_[2] * 0xBF58476D1CE4E5B9u ^
                            held_[3] * 0x94D049BB133111EBu ^ held_[4] * 0xD6E8FEB86659FD93u ^
                            held_[5] * 0xC2B2AE3D27D4EB4Fu;
    const std::uint64_t mixed = (h ^ (h >> 31)) * 0x9E3779B97F4A7C15u;
    return mixed ^ (mixed >> 29);
  }

  std::span<const std::uint8_t> stream() const { return stream_; }
  // Where the next delay event is, between frames.
  std::size_t position() const { return pos_; }
  // True when the last frame played is done with: the next byte, if any, is
  // the delay event of a frame to come.
  bool between_frames() const { return idle_left_ == 0 && !changed_next_; }

  // True when every event has been played.
  bool at_end() const { return pos_ >= stream_.size() && idle_left_ == 0 && !changed_next_; }

  bool same_state(const FrameWalker& other) const { return keyed_on_ == other.keyed_on_ && held_ == other.held_; }

 private:
  // The events up to the next delay event, into what the voices hold.
  void play_events() {
    // in locals: a store to what the voices hold could otherwise be taken
    // for one to the walker's own position
    const std::uint8_t* const bytes = stream_.data();
    const std::size_t size = stream_.size();
    std::size_t pos = pos_;
    std::uint64_t* const held = held_.data();
    unsigned keyed_on = 0;
    while (pos < size) {
      const Command& c = kCommands[bytes[pos]];
      if (c.frames != 0) break;  // the next frame's delay event
      const unsigned next = pos + 1 < size ? bytes[pos + 1] : 0;
      const std::uint64_t value = c.high_bits | (next & c.value_mask);
      held[c.voice] = (held[c.voice] & ~c.mask) | value << c.shift;
      keyed_on |= c.keyed_on;
      pos += c.length;
    }
    pos_ = pos;
    keyed_on_ = keyed_on;
  }

  std::span<const std::uint8_t> stream_;
  std::size_t pos_ = 0;
  std::size_t delay_offset_ = 0;
  std::size_t events_begin_ = 0;
  std::uint64_t frame_ = 0;
  int idle_left_ = 0;          // idle frames before the next changed frame
  int idle_count_ = 0;         // idle frames since the last delay event
  bool changed_next_ = false;  // a delay event 32..62 was read, its frame not yet played
  bool changed_ = false;
  unsigned keyed_on_ = 0;
  HeldVoices held_{};
};

// The hash of a frame that holds what `held_hash` hashes and keyed the
// voices of `keyed_on` on.
std::uint64_t keyed_hash(std::uint64_t held_hash, unsigned keyed_on) {
  std::uint64_t h = (held_hash ^ keyed_on) * 0xD6E8FEB86659FD93u;
  return h ^ (h >> 32);
}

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

// Frames between marks of a walk over a stream.
constexpr std::uint64_t kMarkFrames = 4096;

// Notes the walker, between frames, once in every kMarkFrames frames.
void mark(const FrameWalker& walker, std::vector<FrameWalker>& marks) {
  if (walker.frame() >= marks.size() * kMarkFrames && walker.between_frames()) marks.push_back(walker);
}

// Marks over the whole of a stream, the last one at its end.
std::vector<FrameWalker> marks_of(std::span<const std::uint8_t> stream) {
  std::vector<FrameWalker> marks;
  FrameWalker walker(stream);
  while (!walker.at_end()) {
    mark(walker, marks);
    walker.step();
    if (const std::uint64_t idle = walker.at_end() ? 0 : walker.idle_ahead(); idle > 0) walker.skip_idle(idle);
  }
  marks.push_back(walker);
  return marks;
}

// A walker that has played `frame`, from the last mark before it.
FrameWalker walker_at(const std::vector<FrameWalker>& marks, std::uint64_t frame) {
  std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(frame / kMarkFrames), marks.size() - 1);
  while (i > 0 && marks[i].frame() > frame) --i;
  FrameWalker walker = marks[i];
  while (walker.frame() < frame) {
    if (const std::uint64_t idle = std::min(walker.idle_ahead(), frame - walker.frame()); idle > 1)
      walker.skip_idle(idle - 1);
    walker.step();
  }
  return walker;
}

// True when the walkers, each just after a changed frame and holding the
// same, go on alike to the end of the log: the rest of the stream from
// `repeat` on is byte for byte what follows `pass`, and `pass` then has at
// least the `trailing` idle frames that end the log. Equal states and
// equal events make equal states; the events can differ where the states
// do not (a value changed that gives the same value byte), and then the
// frames are compared one by one.
bool tail_repeats(std::span<const std::uint8_t> stream, const FrameWalker& pass, const FrameWalker& repeat,
                  std::uint64_t trailing) {
  const std::size_t from = pass.position();
  const std::size_t to = repeat.position();
  const std::size_t length = stream.size() - to;
  if (!std::equal(stream.begin() + static_cast<std::ptrdiff_t>(from),
                  stream.begin() + static_cast<std::ptrdiff_t>(from + length),
                  stream.begin() + static_cast<std::ptrdiff_t>(to)))
    return false;
  if (trailing == 0) return true;
  const std::uint8_t next = stream[from + length];  // from < to: there is a byte
  return next == kLongDelay || (next >= kDelayBase && static_cast<std::uint64_t>(next - kDelayBase) >= trailing);
}

// True when frames `first` to the last of `frame_ticks` repeat every
// `period` frames, compared value by value (the search compared hashes).
bool repeats_exactly(const std::vector<FrameWalker>& marks, std::uint64_t first, std::uint64_t period,
                     std::uint64_t frame_ticks, std::uint64_t trailing) {
  const std::span<const std::uint8_t> stream = marks.front().stream();
  FrameWalker pass = walker_at(marks, first);
  FrameWalker repeat = walker_at(marks, first + period);
  bool bytes_differ = false;  // once the tails differ, they are not compared again
  while (true) {
    if (!pass.same_state(repeat)) return false;
    if (repeat.frame() == frame_ticks) return true;
    if (!bytes_differ && pass.between_frames() && repeat.between_frames()) {
      if (tail_repeats(stream, pass, repeat, trailing)) return true;
      bytes_differ = true;
    }
    // idle frames in both change nothing that was not compared
    const std::uint64_t idle = std::min({pass.idle_ahead(), repeat.idle_ahead(), frame_ticks - repeat.frame()});
    if (idle > 1) {
      pass.skip_idle(idle - 1);
      repeat.skip_idle(idle - 1);
    }
    pass.step();
    repeat.step();
  }
}

// The events of `voice` that bring what it holds from `from` to `to`,
// in a frame's order (tone, the parameters, the key), leaving out the
// fields of `skip`.
void write_restoring_events(int voice, std::uint64_t from, std::uint64_t to, const std::array<bool, kFields>& skip,
                            EventWriter& out) {
  const auto differs = [&](int field) { return field_value(from, field) != field_value(to, field) && !skip[field]; };
  if (differs(kPeriodField)) {
    const int period = field_value(to, kPeriodField);
    out.write_event_byte(command_byte(EventKind::kTone, voice) + (period >> 8));
    out.write_event_byte(period & 0xFF);
  }
  for (int f = 0; f <= static_cast<int>(EventKind::kRelease); ++f) {
    if (!differs(f)) continue;
    out.write_event_byte(command_byte(static_cast<EventKind>(f), voice));
    out.write_event_byte(field_value(to, f));
  }
  if (differs(kKeyField)) out.write_event_byte(key_command(voice, field_value(to, kKeyField)));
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

// The loop's search, with the marks of its walk for the writing of the cut
// stream.
std::optional<LoopPlace> search_loop(std::span<const std::uint8_t> stream, std::uint64_t trailing_idle_ticks,
                                     std::vector<FrameWalker>& marks, bool& too_long) {
  too_long = false;
  // The frames' states, hashed, and then from the last to the first, so
  // that a repeat that runs to the end of the log is a repeat at the start
  // of the sequence.
  std::vector<std::uint64_t> backwards;
  // most streams have fewer frames than bytes
  backwards.reserve(std::min<std::uint64_t>(stream.size() + trailing_idle_ticks, kMaxLoopSearchFrames));
  std::vector<std::uint64_t> keyed_frames;
  FrameWalker walker(stream);
  // an idle frame holds what the frame before it held, with no note keyed on
  std::uint64_t idle_hash = walker.state_hash();
  while (!walker.at_end()) {
    mark(walker, marks);
    walker.step();
    if (walker.changed()) {
      idle_hash = walker.state_hash();
      if (walker.keyed_on() != 0) keyed_frames.push_back(walker.frame());
    }
    backwards.push_back(walker.keyed_on() == 0 ? idle_hash : keyed_hash(idle_hash, walker.keyed_on()));
    if (backwards.size() > kMaxLoopSearchFrames) {
      too_long = true;
      return std::nullopt;
    }
    if (walker.at_end()) break;
    if (const std::uint64_t idle = walker.idle_ahead(); idle > 0) {  // the rest of a run of idle frames
      backwards.insert(backwards.end(), idle, idle_hash);
      walker.skip_idle(idle);
    }
  }
  marks.push_back(walker);
  backwards.insert(backwards.end(), trailing_idle_ticks, idle_hash);
  const std::uint64_t frame_ticks = backwards.size();
  if (frame_ticks > kMaxLoopSearchFrames) {
    too_long = true;
    return std::nullopt;
  }
  if (frame_ticks < 2 || keyed_frames.empty()) return std::nullopt;
  const std::size_t n = backwards.size();
  std::reverse(backwards.begin(), backwards.end());
  const std::vector<std::uint32_t> z = z_array(backwards);
  std::vector<std::uint64_t>().swap(backwards);
  for (std::size_t period = 1; period <= n / 2; ++period) {
    if (z[period] < period) continue;  // no whole repeat of this length at the end
    const std::uint64_t first = frame_ticks - (period + z[period]) + 1;
    const auto keyed = std::lower_bound(keyed_frames.begin(), keyed_frames.end(), first);
    if (keyed == keyed_frames.end() || *keyed >= first + period) continue;  // a pass without a note
    if (repeats_exactly(marks, first, period, frame_ticks, trailing_idle_ticks)) return LoopPlace{first, period};
  }
  return std::nullopt;
}

// The stream cut after the loop's first pass, from the marks of a walk
// over it. The bytes of the frames before the loop's start are the
// stream's own, and so are those after its first changed frame after the
// start, where the idle ticks are counted alike again: only the frames
// between are written anew, frame S with a delay event of its own.
LoopCut write_cut(const std::vector<FrameWalker>& marks, LoopPlace loop, ByteSink& sink) {
  const std::span<const std::uint8_t> stream = marks.front().stream();
  CountingSink counted(sink);
  EventWriter out(counted);
  std::uint64_t copied = 0;  // bytes written as they are, past the writer
  const auto as_they_are = [&](std::size_t from, std::size_t to) {
    out.flush();
    if (to > from) counted.write_bytes(stream.subspan(from, to - from));
    copied += to - from;
  };
  LoopCut cut;
  const std::uint64_t last = loop.first_frame + loop.frames - 1;
  FrameWalker walker = walker_at(marks, loop.first_frame - 1);
  as_they_are(0, walker.bytes_played());
  int idle = walker.idle_count();
  HeldVoices at_start{};
  std::array<std::array<bool, kFields>, kVoices + 1> set_at_start{};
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
    for (const std::uint8_t b : walker.events()) out.write_event_byte(b);
    if (!starts_loop) {
      // counted alike from here on: the rest of the pass as it is
      const FrameWalker end = walker_at(marks, last);
      as_they_are(walker.position(), end.bytes_played());
      walker = end;
      idle = end.idle_count();
      break;
    }
    cut.offset = copied + out.bytes_written() - walker.events().size();
    at_start = walker.held();
    const std::span<const std::uint8_t> events = walker.events();
    for (std::size_t i = 0; i < events.size(); i += kCommands[events[i]].length) {
      const Command& c = kCommands[events[i]];
      if (c.field >= 0 && c.voice != 0) set_at_start[c.voice][static_cast<std::size_t>(c.field)] = true;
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

}  // namespace

std::uint64_t stream_frames(std::span<const std::uint8_t> stream) {
  std::uint64_t frames = 0;
  for (std::size_t i = 0; i < stream.size(); i += kCommands[stream[i]].length) frames += kCommands[stream[i]].frames;
  return frames;
}

std::optional<LoopPlace> find_loop(std::span<const std::uint8_t> stream, std::uint64_t trailing_idle_ticks) {
  std::vector<FrameWalker> marks;
  bool too_long = false;
  return search_loop(stream, trailing_idle_ticks, marks, too_long);
}

LoopCut write_looped_stream(std::span<const std::uint8_t> stream, LoopPlace loop, ByteSink& sink) {
  return write_cut(marks_of(stream), loop, sink);
}

std::optional<FoundLoop> write_loop_found(std::span<const std::uint8_t> stream, std::uint64_t trailing_idle_ticks,
                                          ByteSink& sink, bool& too_long) {
  std::vector<FrameWalker> marks;
  const std::optional<LoopPlace> place = search_loop(stream, trailing_idle_ticks, marks, too_long);
  if (!place) return std::nullopt;
  return FoundLoop{*place, write_cut(marks, *place, sink)};
}

}  // namespace logtoevt
