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

// A track's bytes as they are made: the delta times between its messages,
// and the gaps too long for one delta bridged by empty text events.
class TrackBytes {
 public:
  explicit TrackBytes(std::vector<std::uint8_t>& out) : out_(out) {}
  void message(std::int64_t tick, std::span<const std::uint8_t> bytes) {
    std::int64_t delta = std::max<std::int64_t>(0, tick - last_);
    for (; delta > kMaxDelta; delta -= kMaxDelta) {
      append_midi_number(out_, static_cast<std::uint32_t>(kMaxDelta));
      out_.insert(out_.end(), {kMeta, kText, 0});
    }
    append_midi_number(out_, static_cast<std::uint32_t>(delta));
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    last_ = std::max(last_, tick);
  }
  std::int64_t last_tick() const { return last_; }

 private:
  std::vector<std::uint8_t>& out_;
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

// Unpacks a spill's bytes into events again, whatever pieces they come in.
class EventUnpacker final : public ByteSink {
 public:
  using Take = std::function<void(double, std::span<const std::uint8_t>)>;
  EventUnpacker(std::size_t event_size, const Take& take) : size_(event_size), take_(take) {}
  void write_bytes(std::span<const std::uint8_t> bytes) override {
    for (std::uint8_t b : bytes) {
      partial_[used_++] = b;
      if (used_ == size_) {
        used_ = 0;
        unpack(partial_);
      }
    }
  }
  void unpack(const std::uint8_t* event) const {
    double seconds;
    std::memcpy(&seconds, event, sizeof seconds);
    take_(seconds, std::span<const std::uint8_t>(event + 9, event[8]));
  }

 private:
  std::size_t size_;
  const Take& take_;
  std::uint8_t partial_[16]{};
  std::size_t used_ = 0;
};

}  // namespace

void append_midi_number(std::vector<std::uint8_t>& out, std::uint32_t value) {
  std::uint8_t bytes[5];
  int n = 0;
  do {
    bytes[n++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n > 1) out.push_back(static_cast<std::uint8_t>(bytes[--n] | 0x80));
  out.push_back(bytes[0]);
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

void MidiTracks::put(std::size_t index, double seconds, std::span<const std::uint8_t> message) {
  if (spill_error_ != 0) return;
  Track& track = tracks_[index];
  seconds = std::max(seconds, track.last_seconds);
  track.last_seconds = seconds;
  std::uint8_t event[kEventSize]{};
  std::memcpy(event, &seconds, sizeof seconds);
  const std::size_t n = std::min<std::size_t>(message.size(), 3);
  event[8] = static_cast<std::uint8_t>(n);
  std::memcpy(event + 9, message.data(), n);
  track.buffer.insert(track.buffer.end(), event, event + kEventSize);
  ++track.events;
  if (track.buffer.size() >= kTrackBuffer && spills_) spill(track);
}

void MidiTracks::spill(Track& track) {
  try {
    if (!track.spill) track.spill = spills_();
    track.spill->append(track.buffer);
  } catch (const std::system_error& e) {
    // the file cannot be whole: it fails when written, and nothing more is kept
    spill_error_ = e.code().value() != 0 ? e.code().value() : EIO;
    for (Track& t : tracks_) std::vector<std::uint8_t>().swap(t.buffer);
    return;
  }
  track.buffer.clear();
}

void MidiTracks::replay(Track& track, const std::function<void(double, std::span<const std::uint8_t>)>& take) {
  EventUnpacker unpacker(kEventSize, take);
  if (track.spill) track.spill->copy_to(unpacker);
  unpacker.write_bytes(track.buffer);
}

void MidiTracks::write_track(Track& track, const MidiTempo& tempo, std::int64_t end_tick, ByteSink& sink) {
  std::vector<std::uint8_t> head = {0, kMeta, kTrackName,
                                    static_cast<std::uint8_t>(std::min<std::size_t>(track.name.size(), 127))};
  head.insert(head.end(), track.name.begin(), track.name.begin() + head[3]);
  const std::uint8_t end[] = {kMeta, kEndOfTrack, 0};
  if (!track.spill) {
    // all of it in memory: made once, then written after its length
    std::vector<std::uint8_t> bytes = std::move(head);
    TrackBytes writer(bytes);
    for (std::size_t at = 0; at < track.buffer.size(); at += kEventSize) {
      const std::uint8_t* event = track.buffer.data() + at;
      double seconds;
      std::memcpy(&seconds, event, sizeof seconds);
      writer.message(tick_of(tempo, seconds), std::span<const std::uint8_t>(event + 9, event[8]));
    }
    writer.message(std::max(end_tick, writer.last_tick()), end);
    std::vector<std::uint8_t>().swap(track.buffer);
    write_chunk_head(sink, "MTrk", bytes.size());
    sink.write_bytes(bytes);
    return;
  }
  // The track's bytes are made twice: once to count them for the chunk's
  // length, once to write them, so that they never all wait in memory.
  auto made = [&](ByteSink& out) {
    std::vector<std::uint8_t> bytes = head;
    TrackBytes writer(bytes);
    replay(track, [&](double seconds, std::span<const std::uint8_t> message) {
      writer.message(tick_of(tempo, seconds), message);
      if (bytes.size() >= kTrackBuffer) {
        out.write_bytes(bytes);
        bytes.clear();
      }
    });
    writer.message(std::max(end_tick, writer.last_tick()), end);
    out.write_bytes(bytes);
  };
  CountingSink counter(nullptr);
  made(counter);
  write_chunk_head(sink, "MTrk", counter.count());
  made(sink);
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
  std::vector<std::uint8_t> first;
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
  write_chunk_head(sink, "MTrk", first.size());
  sink.write_bytes(first);
  for (Track& track : tracks_)
    if (track.events != 0) write_track(track, tempo, end_tick, sink);
}

}  // namespace logtoevt
