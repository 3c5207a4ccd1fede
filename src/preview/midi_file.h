// A Standard MIDI File of an event stream, for the tools that musicians
// compose with: type 1, a first track with the tempo, then one track per
// voice that plays, named "voice N", on MIDI channel N (1 to 5).
//
// A key-on event starts a note and a key-off event ends it. The note is the
// one nearest to the voice's pitch K / (period + 1) Hz (preview/notes.h),
// with a pitch bend for the cents left over; every voice track sets the
// bend range to 2 semitones (RPN 0) before its first note. A tone change
// while the key is held moves the note: a new note where the pitch lies a
// semitone or more from where the note started, else a bend. The velocity
// follows the audio preview's loudness, 3 dB a volume step with 31 the
// loudest, through the usual velocity curve (40 log10(velocity / 127) dB):
// velocity 127 x 10^(-3 (31 - volume) / 40), at least 1.
//
// The clock: a quarter note lasts one second (tempo 1,000,000 us) and is
// divided into 960 ticks, so that frame f, at (f - 1) / ticks_per_second
// seconds, lands within half a millisecond of its time whatever the rate.
// The events of one frame tick are taken together, as the driver plays
// them: a tone change and a key-on in the same frame are one new note.
//
// Memory: each voice's track is held until the end, when the header can
// count the tracks and every track its length; a track holds a few bytes
// per note and bend, nothing per idle frame.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logtoevt/converter.h"
#include "logtoevt/event_stream.h"

namespace logtoevt {

struct MidiSettings {
  double ticks_per_second = 60;  // frame ticks per second, above 0
  unsigned voices = 0x1F;        // bit v - 1 for voice v; the others are left out
  double from_seconds = 0;       // the file's time 0 is this time of the stream
  double to_seconds = -1;        // notes end here; below 0: at the end of the stream
};

class MidiFile {
 public:
  static constexpr int kDivision = 960;               // ticks per quarter note
  static constexpr int kMicrosecondsPerQuarter = 1'000'000;

  // Throws std::invalid_argument for settings out of their ranges.
  explicit MidiFile(const MidiSettings& settings);

  // Takes what the next bytes of the stream describe.
  void feed(std::span<const std::uint8_t> stream);
  // Takes one decoded event, for callers that read the stream themselves;
  // feed and add are not to be mixed.
  void add(const StreamEvent& event);

  // A marker meta event with `text` at the start of `frame`, in the first
  // track: where a loop begins. One outside the part is left out.
  void mark(std::uint64_t frame, std::string_view text);

  // Past the end of the requested part: more of the stream changes nothing.
  bool done() const { return done_; }
  const EventStreamReader& reader() const { return reader_; }

  // The end of the stream (its last frame at `last_frame` for callers of
  // add): the notes still held end with that frame, and the whole file goes
  // to the sink, or is appended to `bytes`.
  void finish(ByteSink& sink);
  void finish(std::vector<std::uint8_t>& bytes);
  void finish(std::uint64_t last_frame, ByteSink& sink);
  void finish(std::uint64_t last_frame, std::vector<std::uint8_t>& bytes);

 private:
  // What a voice does and the note that stands for it.
  struct Voice {
    int period = 0;
    int volume = 0;
    bool keyed = false;
    int note = -1;             // the note sounding; -1 for none
    double start_pitch = 0;    // in semitones, where the note started
    int bend = -1;             // last sent; -1 before any
    // the changes of the frame being read
    bool tone_changed = false;
    bool keyed_on = false;     // a key-on event came
    std::vector<std::uint8_t> track;  // empty until the voice plays
    std::int64_t last_tick = 0;       // of the track's last event
  };
  class Events;

  // Applies the changes of the frame read so far, which ended.
  void end_frame();
  // The part starts: notes held from before start at time 0.
  void enter_part();
  std::int64_t tick_of_frame(std::uint64_t frame) const;
  std::int64_t tick_of_seconds(double seconds) const;

  void start_note(std::size_t v, std::int64_t tick);
  void end_note(std::size_t v, std::int64_t tick);
  void move_note(std::size_t v, std::int64_t tick);
  void send_bend(std::size_t v, std::int64_t tick, int bend);
  // Appends one event at `tick` to the voice's track, opening the track
  // with its name and bend range first.
  void put(std::size_t v, std::int64_t tick, std::span<const std::uint8_t> message);

  // The whole file, to the sink.
  void write_file(std::int64_t end_tick, ByteSink& sink);

  MidiSettings settings_;
  EventStreamReader reader_;
  std::array<Voice, kVoices> voices_{};
  std::vector<std::pair<std::uint64_t, std::string>> markers_;  // frame, text
  std::uint64_t frame_ = 0;  // the frame being read
  bool entered_ = false;     // the part has started
  bool done_ = false;
};

}  // namespace logtoevt
