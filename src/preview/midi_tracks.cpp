#include "preview/midi_tracks.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace logtoevt {

namespace {

constexpr std::uint8_t kMeta = 0xFF;
constexpr std::uint8_t kText = 0x01;
constexpr std::uint8_t kMarker = 0x06;
constexpr std::uint8_t kTrackName = 0x03;
constexpr std::uint8_t kEndOfTrack = 0x2F;
constexpr std::uint8_t kTempo = 0x51;
// The longest delta time a four-byte variable-length number holds.
constexpr std::int64_t kMaxDelta = 0x0FFFFFFF;

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A variable-length number below 2^28 at p, most significant group first;
// returns the end.
std::uint8_t* put_midi_number(std::uint8_t* p, std::uint32_t value) {
  if (value < 0x80) {
    *p = static_cast<std::uint8_t>(value);
    return p + 1;
  }
  int groups = value < 0x4000 ? 2 : value < 0x200000 ? 3 : 4;
  for (int g = groups - 1; g > 0; --g) *p++ = static_cast<std::uint8_t>(0x80 | (value >> (7 * g) & 0x7F));
  *p++ = static_cast<std::uint8_t>(value & 0x7F);
  return p;
}

using Bytes = MidiTracks::Bytes;

// A track's bytes as they are made: the delta times between its messages,
// and the gaps too long for one delta bridged by empty text events.
class TrackBytes {
 public:
  explicit TrackBytes(Bytes& out) : out_(out) {}
  void message(std::int64_t tick, const std::uint8_t* bytes, std::size_t n) {
    std::int64_t delta = std::max<std::int64_t>(0, tick - last_);
    if (delta > kMaxDelta) delta = bridge(delta);
    std::uint8_t* p = put_midi_number(out_.room(4 + n), static_cast<std::uint32_t>(delta));
    std::memcpy(p, bytes, n);
    out_.size = static_cast<std::size_t>(p + n - out_.data.get());
    last_ = std::max(last_, tick);
  }
  void message(std::int64_t tick, std::span<const std::uint8_t> bytes) { message(tick, bytes.data(), bytes.size()); }
  // A kept event's message: `n` of the three bytes at `bytes`, all three
  // readable, copied without a call.
  void kept_message(std::int64_t tick, const std::uint8_t* bytes, std::size_t n) {
    std::int64_t delta = std::max<std::int64_t>(0, tick - last_);
    if (delta > kMaxDelta) delta = bridge(delta);
    std::uint8_t* p = put_midi_number(out_.room(4 + 3), static_cast<std::uint32_t>(delta));
    p[0] = bytes[0], p[1] = bytes[1], p[2] = bytes[2];
    out_.size = static_cast<std::size_t>(p + n - out_.data.get());
    last_ = std::max(last_, tick);
  }
  std::int64_t last_tick() const { return last_; }

 private:
  // Empty text events for all but the last piece of a long gap; returns it.
  std::int64_t bridge(std::int64_t delta) {
    static constexpr std::uint8_t kEmptyText[] = {kMeta, kText, 0};
    for (; delta > kMaxDelta; delta -= kMaxDelta) {
      std::uint8_t* p = put_midi_number(out_.room(4 + 3), static_cast<std::uint32_t>(kMaxDelta));
      std::memcpy(p, kEmptyText, 3);
      out_.size = static_cast<std::size_t>(p + 3 - out_.data.get());
    }
    return delta;
  }

  Bytes& out_;
  std::int64_t last_ = 0;
};

// A chunk's head: its four-letter type and its length.
void write_chunk_head(ByteSink& sink, const char (&type)[5], std::uint64_t length) {
  std::vector<std::uint8_t> head(type, type + 4);
  append_u32(head, static_cast<std::uint32_t>(length));
  sink.write_bytes(head);
}

// A sink that counts what it is given and passes it on, if anywhere.
class CountingSink final : public ByteSink {
 public:
  explicit CountingSink(ByteSink* next) : next_(next) {}
  void write_bytes(std::span<const std::uint8_t> bytes) override {
    count_ += bytes.size();
    if (next_ != nullptr) next_->write_bytes(bytes);
  }
  std::uint64_t count() const { return count_; }

 private:
  ByteSink* next_;
  std::uint64_t count_ = 0;
};

// Hands the events of `count` bytes from p, whole ones of kSize bytes, to
// `take`.
template <std::size_t kSize, typename Take>
void unpack_events(const std::uint8_t* p, std::size_t count, Take& take) {
  for (const std::uint8_t* const end = p + count; p != end; p += kSize) take(p);
}

// Unpacks a spill's bytes into events again, whatever pieces they come in.
template <std::size_t kSize, typename Take>
class EventUnpacker final : public ByteSink {
 public:
  explicit EventUnpacker(Take& take) : take_(take) {}
  void write_bytes(std::span<const std::uint8_t> bytes) override {
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    if (used_ != 0) {
      const std::size_t n = std::min(left, kSize - used_);
      std::memcpy(partial_ + used_, p, n);
      used_ += n, p += n, left -= n;
      if (used_ < kSize) return;
      unpack_events<kSize>(partial_, kSize, take_);
      used_ = 0;
    }
    const std::size_t whole = left - left % kSize;
    unpack_events<kSize>(p, whole, take_);
    used_ = left - whole;
    std::memcpy(partial_, p + whole, used_);
  }

 private:
  Take& take_;
  std::uint8_t partial_[kSize]{};
  std::size_t used_ = 0;
};

}  // namespace

void MidiTracks::Bytes::grow(std::size_t n) {
  const std::size_t wanted = std::max({size + n, 2 * capacity, std::size_t{4096}});
  std::unique_ptr<std::uint8_t[]> more(new std::uint8_t[wanted]);
  if (size != 0) std::memcpy(more.get(), data.get(), size);
  data = std::move(more);
  capacity = wanted;
}

MidiTempo MidiTempo::of_bpm(double bpm) {
  if (!(bpm >= kMinBpm && bpm <= kMaxBpm)) throw std::invalid_argument("the tempo is not from 20 to 999 bpm");
  MidiTempo tempo;
  tempo.microseconds_per_quarter = static_cast<std::uint32_t>(std::lround(60e6 / bpm));
  // a tick of at most a millisecond and a half: within half of one
  tempo.division = 960 * static_cast<int>(std::ceil(60.0 / bpm - 1e-9));
  return tempo;
}

std::int64_t MidiTracks::tick_of(const MidiTempo& tempo, double seconds) {
  const double ticks = seconds * 1e6 * tempo.division / tempo.microseconds_per_quarter;
  // the nearest tick; times are never below 0
  return ticks <= 0 ? 0 : static_cast<std::int64_t>(std::min(ticks, 9e18) + 0.5);
}

std::size_t MidiTracks::add_track(std::string name) {
  tracks_.push_back({});
  tracks_.back().name = std::move(name);
  return tracks_.size() - 1;
}

std::size_t MidiTracks::used_tracks() const {
  return static_cast<std::size_t>(
      std::count_if(tracks_.begin(), tracks_.end(), [](const Track& t) { return t.events != 0; }));
}

void MidiTracks::spill(Track& track) {
  try {
    if (!track.spill) track.spill = spills_();
    track.spill->append(track.buffer.bytes());
  } catch (const std::system_error& e) {
    // the file cannot be whole: it fails when written, and nothing more is kept
    spill_error_ = e.code().value() != 0 ? e.code().value() : EIO;
    for (Track& t : tracks_) t.buffer.release();
    return;
  }
  track.buffer.size = 0;
}

void MidiTracks::write_track(Track& track, const MidiTempo& tempo, std::int64_t end_tick, ByteSink& sink) {
  Bytes head;
  const auto name_length = static_cast<std::uint8_t>(std::min<std::size_t>(track.name.size(), 127));
  std::uint8_t* p = head.room(4 + name_length);
  p[0] = 0, p[1] = kMeta, p[2] = kTrackName, p[3] = name_length;
  std::memcpy(p + 4, track.name.data(), name_length);
  head.size = 4 + std::size_t{name_length};
  if (frames_per_second_ > 0) {
    write_events<kFrameEventSize>(track, std::move(head), end_tick, sink, [&](TrackBytes& writer) {
      // the tick of a frame worked out once, at the first event in it
      std::uint64_t frame = 1;
      std::int64_t tick = 0;
      return [&writer, &tempo, frame, tick, this](const std::uint8_t* event) mutable {
        std::uint32_t frames;
        std::memcpy(&frames, event, sizeof frames);
        if (frames != 0) {
          frame += frames;
          tick = tick_of(tempo, static_cast<double>(frame - 1) / frames_per_second_);
        }
        if (event[4] != 0) writer.kept_message(tick, event + 5, event[4]);
      };
    });
  } else {
    write_events<kEventSize>(track, std::move(head), end_tick, sink, [&](TrackBytes& writer) {
      // events of one time often come together: its tick is worked out once
      double last_seconds = -1;
      std::int64_t tick = 0;
      return [&writer, &tempo, last_seconds, tick](const std::uint8_t* event) mutable {
        double seconds;
        std::memcpy(&seconds, event, sizeof seconds);
        if (seconds != last_seconds) tick = tick_of(tempo, seconds), last_seconds = seconds;
        writer.kept_message(tick, event + 9, event[8]);
      };
    });
  }
}

// The track's chunk: its head, its events made into bytes by the taker
// that `taker_for` makes for a writer, and the end of the track at
// `end_tick` or after its last event.
template <std::size_t kSize, typename TakerFor>
void MidiTracks::write_events(Track& track, Bytes head, std::int64_t end_tick, ByteSink& sink, TakerFor taker_for) {
  const std::uint8_t end[] = {kMeta, kEndOfTrack, 0};
  if (!track.spill) {
    // all of it in memory: made once, then written after its length
    Bytes& bytes = head;
    bytes.room(track.buffer.size);  // most events take fewer bytes than they are kept in
    TrackBytes writer(bytes);
    auto take = taker_for(writer);
    unpack_events<kSize>(track.buffer.data.get(), track.buffer.size, take);
    writer.message(std::max(end_tick, writer.last_tick()), end);
    track.buffer.release();
    write_chunk_head(sink, "MTrk", bytes.size);
    sink.write_bytes(bytes.bytes());
    return;
  }
  // The track's bytes are made twice: once to count them for the chunk's
  // length, once to write them, so that they never all wait in memory.
  auto made = [&](ByteSink& out) {
    Bytes bytes;
    std::memcpy(bytes.room(head.size), head.data.get(), head.size);
    bytes.size = head.size;
    TrackBytes writer(bytes);
    auto taker = taker_for(writer);
    auto take = [&](const std::uint8_t* event) {
      taker(event);
      if (bytes.size >= kTrackBuffer) {
        out.write_bytes(bytes.bytes());
        bytes.size = 0;
      }
    };
    EventUnpacker<kSize, decltype(take)> unpacker(take);
    track.spill->copy_to(unpacker);
    unpacker.write_bytes(track.buffer.bytes());
    writer.message(std::max(end_tick, writer.last_tick()), end);
    out.write_bytes(bytes.bytes());
  };
  CountingSink counter(nullptr);
  made(counter);
  write_chunk_head(sink, "MTrk", counter.count());
  made(sink);
}

// A gap of frames longer than an event's 32 bits: events without a
// message for all but its last piece, which is left in `frames`.
void MidiTracks::bridge_frames(Track& track, std::uint64_t& frames) {
  constexpr std::uint32_t kMost = 0xFFFFFFFFu;
  for (; frames > kMost; frames -= kMost) {
    std::uint8_t* event = track.buffer.room(kFrameEventSize);
    std::memcpy(event, &kMost, sizeof kMost);
    std::memset(event + 4, 0, 4);
    track.buffer.size += kFrameEventSize;
  }
}

void MidiTracks::mark(double seconds, std::string_view text) {
  markers_.emplace_back(seconds, std::string(text.substr(0, 127)));
}

void MidiTracks::write(const MidiTempo& tempo, double end_seconds, ByteSink& sink) {
  if (spill_error_ != 0) throw std::system_error(spill_error_, std::generic_category(), "a temporary file");
  const std::size_t tracks = 1 + used_tracks();
  const std::uint8_t header[] = {0,
                                 1,
                                 static_cast<std::uint8_t>(tracks >> 8),
                                 static_cast<std::uint8_t>(tracks & 0xFF),
                                 static_cast<std::uint8_t>(tempo.division >> 8),
                                 static_cast<std::uint8_t>(tempo.division & 0xFF)};
  write_chunk_head(sink, "MThd", sizeof header);
  sink.write_bytes(header);
  const std::int64_t end_tick = tick_of(tempo, end_seconds);
  const std::uint32_t us = tempo.microseconds_per_quarter;
  Bytes first;
  TrackBytes writer(first);
  const std::uint8_t set_tempo[] = {kMeta,
                                    kTempo,
                                    3,
                                    static_cast<std::uint8_t>(us >> 16),
                                    static_cast<std::uint8_t>(us >> 8 & 0xFF),
                                    static_cast<std::uint8_t>(us & 0xFF)};
  writer.message(0, set_tempo);
  for (const auto& [seconds, text] : markers_) {
    const std::int64_t tick = tick_of(tempo, seconds);
    if (tick > end_tick) continue;
    std::vector<std::uint8_t> marker = {kMeta, kMarker, static_cast<std::uint8_t>(text.size())};
    marker.insert(marker.end(), text.begin(), text.end());
    writer.message(tick, marker);
  }
  const std::uint8_t end[] = {kMeta, kEndOfTrack, 0};
  writer.message(end_tick, end);
  write_chunk_head(sink, "MTrk", first.size);
  sink.write_bytes(first.bytes());
  for (Track& track : tracks_)
    if (track.events != 0) write_track(track, tempo, end_tick, sink);
}

}  // namespace logtoevt
