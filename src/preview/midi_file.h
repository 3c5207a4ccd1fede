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
// velocity 127 x 10^(-3 (31 - volume) / 40), at least 1 (midi_loudness).
// A volume change while the key is held is expression (CC 11), the same
// curve; a note that starts at another expression than the last one sets
// it first.
//
// The clock: the tempo asked (--bpm), or the one estimated from the
// key-ons (tempo_estimate); frame f, at (f - 1) / ticks_per_second seconds,
// lands within half a millisecond of its time whatever the tempo and the
// rate (midi_tracks). The events of one frame tick are taken together, as
// the driver plays them: a tone change and a key-on in the same frame are
// one new note.
//
// Memory: the tracks wait in MidiTracks, a megabyte each in memory and the
// rest in the spills given, until the end, when the header can count the
// tracks and every track its length.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "logtoevt/converter.h"
#include "logtoevt/event_stream.h"
#include "preview/midi_tracks.h"
#include "preview/tempo_estimate.h"

namespace logtoevt {

struct MidiSettings {
  double ticks_per_second = 60;  // frame ticks per second, above 0
  unsigned voices = 0x1F;        // bit v - 1 for voice v; the others are left out
  double from_seconds = 0;       // the file's time 0 is this time of the stream
  double to_seconds = -1;        // notes end here; below 0: at the end of the stream
  double bpm = 0;                // 20..999; 0: estimated from the key-ons
  TrackSpills spills;            // where long tracks wait; none: in memory
};

class MidiFile {
 public:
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
  // The tempo written, or to be written: the one asked or the estimate.
  double bpm() const { return settings_.bpm != 0 ? settings_.bpm : tempo_.bpm(); }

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
    int note = -1;           // the note sounding; -1 for none
    double start_pitch = 0;  // in semitones, where the note started
    int bend = -1;           // last sent; -1 before any
    int expression = -1;     // last sent; -1 before any
    // the changes of the frame being read
    bool tone_changed = false;
    bool keyed_on = false;  // a key-on event came
    bool volume_changed = false;
  };
  class Events;

  // Applies the changes of the frame read so far, which ended.
  void end_frame();
  // The part starts: notes held from before start at time 0.
  void enter_part();
  // The file's time of a frame and of a time of the stream.
  double seconds_of_frame(std::uint64_t frame) const;
  double file_seconds(double seconds) const;

  void start_note(std::size_t v, double at);
  void end_note(std::size_t v, double at);
  void move_note(std::size_t v, double at);
  void send_bend(std::size_t v, double at, int bend);
  void send_expression(std::size_t v, double at, int expression);
  // Appends one event at `at` to the voice's track, opening the track with
  // its bend range first.
  void put(std::size_t v, double at, std::span<const std::uint8_t> message);

  MidiSettings settings_;
  MidiTracks tracks_;
  TempoEstimate tempo_;
  EventStreamReader reader_;
  std::array<Voice, kVoices> voices_{};
  std::uint64_t frame_ = 0;  // the frame being read
  bool entered_ = false;     // the part has started
  bool done_ = false;
};

}  // namespace logtoevt
