// The tracks of a Standard MIDI File as they are written, and the file they
// end in: type 1, a first track with the tempo, then the tracks that hold
// something, each opened with its name. Both MIDI files are written by it:
// the stream's notes (midi_file) and the register log's (log_midi).
//
// Time: events come with their time in seconds and land on the tick
// nearest to it, at the tempo chosen and a division of 960 ticks a quarter
// note (twice or three times that below 60 or 30 bpm), so that every event
// is within half a millisecond of its time whatever the tempo. A delta time
// is a variable-length number of at most four bytes (0x0FFFFFFF ticks), the
// largest that readers take: a longer gap is bridged by empty text events.
//
// Memory: the file's header counts the tracks and every track begins with
// its length, so nothing is written before the end. Each track keeps its
// last events in memory and, given a TrackSpill, hands them on each time
// they reach kTrackBuffer bytes (87,382 events; tracks at frames keep as
// many in two thirds of that); the file is then the sum of a few buffers
// whatever the song's length.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logtoevt/converter.h"

namespace logtoevt {

// The tempo of a MIDI file: microseconds a quarter note and the ticks of
// one, for a bpm of 20 to 999 (fractions allowed).
struct MidiTempo {
  std::uint32_t microseconds_per_quarter = 1'000'000;
  int division = 960;
  // The tempo nearest to `bpm`; throws std::invalid_argument outside 20..999.
  static MidiTempo of_bpm(double bpm);
  double bpm() const { return 60e6 / microseconds_per_quarter; }
};

// The lowest and highest --bpm.
inline constexpr double kMinBpm = 20;
inline constexpr double kMaxBpm = 999;

// Where a track's bytes wait until the file is written: an unnamed
// temporary file on the command line. A spill that cannot take or give back
// its bytes throws std::system_error with the errno.
class TrackSpill {
 public:
  virtual ~TrackSpill() = default;
  virtual void append(std::span<const std::uint8_t> bytes) = 0;
  // Hands every byte appended, in order, to the sink.
  virtual void copy_to(ByteSink& sink) = 0;
};
// Makes one spill per track that needs one; null keeps every track in memory.
using TrackSpills = std::function<std::unique_ptr<TrackSpill>()>;

class MidiTracks {
 public:
  // Bytes of a track kept in memory before they go to its spill.
  static constexpr std::size_t kTrackBuffer = std::size_t{1} << 20;

  explicit MidiTracks(TrackSpills spills = nullptr) : spills_(std::move(spills)) {}
  // Tracks whose events all come at frame ticks, `frames_per_second` of
  // them a second, frame 1 at 0 s (put_at_frame): each event is kept in
  // eight bytes, its frame as the frames since the track's last event.
  // They spill after as many events as the others, in less memory.
  MidiTracks(TrackSpills spills, double frames_per_second)
      : spills_(std::move(spills)),
        frames_per_second_(frames_per_second),
        spill_at_((kTrackBuffer + kEventSize - 1) / kEventSize * kFrameEventSize) {}

  // A track, named; its number for put. Tracks are written in the order
  // they are added, the empty ones left out.
  std::size_t add_track(std::string name);
  // Appends one channel message of 1 to 3 bytes at `seconds`; a time
  // before the track's last one is taken as that.
  void put(std::size_t track, double seconds, std::span<const std::uint8_t> message);
  // The same at frame `frame`, (frame - 1) / frames_per_second seconds, on
  // tracks made with a frame rate; a frame before the track's last one is
  // taken as that.
  void put_at_frame(std::size_t track, std::uint64_t frame, std::span<const std::uint8_t> message);
  bool empty(std::size_t track) const { return tracks_[track].events == 0; }
  // How many tracks hold something.
  std::size_t used_tracks() const;

  // The whole file at `tempo`, every track ended at `end_seconds` (or at its
  // last event, if later), to the sink. A spill that failed on the way
  // throws its std::system_error here, before a byte is written.
  void write(const MidiTempo& tempo, double end_seconds, ByteSink& sink);
  // A marker meta event with `text` (up to 127 bytes) at `seconds` in the
  // first track, beside the tempo; markers are given in the order of time.
  void mark(double seconds, std::string_view text);

  // The tick nearest to `seconds` at `tempo`.
  static std::int64_t tick_of(const MidiTempo& tempo, double seconds);

  // Bytes appended at their end without a call: room is made out of line,
  // doubling, and then the bytes are stored straight.
  struct Bytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;
    // Room for `n` more bytes after size.
    std::uint8_t* room(std::size_t n) {
      if (capacity - size < n) grow(n);
      return data.get() + size;
    }
    void grow(std::size_t n);
    std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
    void release() { data.reset(), size = 0, capacity = 0; }
  };

 private:
  // Each message is kept with its time until the tempo is known: kEventSize
  // bytes, the seconds, the message's length and its bytes; with a frame
  // rate kFrameEventSize bytes, the frames since the last event (32 bits),
  // the length (0 for a longer gap's piece) and the bytes.
  static constexpr std::size_t kEventSize = 12;
  static constexpr std::size_t kFrameEventSize = 8;
  struct Track {
    std::string name;
    Bytes buffer;  // the events not yet spilled
    std::unique_ptr<TrackSpill> spill;
    std::uint64_t events = 0;  // spilled ones included
    double last_seconds = 0;
    std::uint64_t last_frame = 1;
  };
  void bridge_frames(Track& track, std::uint64_t& frames);
  void spill(Track& track);
  void write_track(Track& track, const MidiTempo& tempo, std::int64_t end_tick, ByteSink& sink);
  template <std::size_t kSize, typename TakerFor>
  void write_events(Track& track, Bytes head, std::int64_t end_tick, ByteSink& sink, TakerFor taker_for);

  TrackSpills spills_;
  std::vector<Track> tracks_;
  std::vector<std::pair<double, std::string>> markers_;  // seconds, text
  int spill_error_ = 0;                  // the errno of a spill that failed; events are dropped from then on
  double frames_per_second_ = 0;         // 0: events at any time
  std::size_t spill_at_ = kTrackBuffer;  // the bytes of a track's events that go to its spill
};

inline void MidiTracks::put(std::size_t index, double seconds, std::span<const std::uint8_t> message) {
  if (spill_error_ != 0) return;
  Track& track = tracks_[index];
  seconds = std::max(seconds, track.last_seconds);
  track.last_seconds = seconds;
  std::uint8_t* event = track.buffer.room(kEventSize);
  std::memcpy(event, &seconds, sizeof seconds);
  const std::size_t n = std::min<std::size_t>(message.size(), 3);
  event[8] = static_cast<std::uint8_t>(n);
  for (std::size_t i = 0; i < 3; ++i) event[9 + i] = i < n ? message[i] : 0;
  track.buffer.size += kEventSize;
  ++track.events;
  if (track.buffer.size >= spill_at_ && spills_) spill(track);
}

inline void MidiTracks::put_at_frame(std::size_t index, std::uint64_t frame, std::span<const std::uint8_t> message) {
  if (spill_error_ != 0) return;
  Track& track = tracks_[index];
  std::uint64_t frames = frame > track.last_frame ? frame - track.last_frame : 0;
  track.last_frame += frames;
  if (frames > 0xFFFFFFFFu) [[unlikely]]
    bridge_frames(track, frames);
  std::uint8_t* event = track.buffer.room(kFrameEventSize);
  const auto delta = static_cast<std::uint32_t>(frames);
  std::memcpy(event, &delta, sizeof delta);
  const std::size_t n = std::min<std::size_t>(message.size(), 3);
  event[4] = static_cast<std::uint8_t>(n);
  for (std::size_t i = 0; i < 3; ++i) event[5 + i] = i < n ? message[i] : 0;
  track.buffer.size += kFrameEventSize;
  ++track.events;
  if (track.buffer.size >= spill_at_ && spills_) spill(track);
}

}  // namespace logtoevt
