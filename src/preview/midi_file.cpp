/*
 * Turns the tone, volume and key events of the voices into MIDI notes, bends and expression. An
 * event only updates its voice's state and change flags; messages are made once an event of
 * another frame, or the end, closes the frame. Each message goes through put to the voice's track,
 * and the tracks are written out in finish. Because frames close in the order they arrive, events
 * must come in stream order.
 */
#include "preview/midi_file.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "preview/midi_loudness.h"
#include "preview/notes.h"
#include "preview/time_span.h"

namespace logtoevt {

namespace {

// The settings as given, or an exception that names what is wrong.
const MidiSettings& checked(const MidiSettings& s) {
  check_time_span(s.ticks_per_second, s.from_seconds, s.to_seconds);
  // Called only for its exception. A bpm of 0 asks for the estimate and skips the check.
  if (s.bpm != 0) MidiTempo::of_bpm(s.bpm);
  return s;
}

// The pitch of a period in semitones (69 for A4); below 0 where nothing
// sounds or no MIDI note reaches it.
double pitch_of_period(int period) {
  if (period <= 0) return -1;
  const double pitch = note_number(period_frequency(period));
  // The upper limit is where rounding would give 128, which is no MIDI note: 127.4 still becomes
  // 127.
  return pitch < -0.5 || pitch >= 127.5 ? -1 : pitch;
}

}  // namespace

// Hands the reader's events to the file.
class MidiFile::Events final : public StreamVisitor {
 public:
  explicit Events(MidiFile& file) : file_(file) {}
  void on_event(const StreamEvent& event) override { file_.add(event); }
  void on_fault(StreamFault, std::uint64_t, std::uint8_t) override {}

 private:
  MidiFile& file_;
};

// settings_ is declared before tracks_ and tempo_, so the settings are checked before either is
// built from them.
MidiFile::MidiFile(const MidiSettings& settings)
    : settings_(checked(settings)), tracks_(settings_.spills), tempo_(settings_.ticks_per_second) {
  settings_.voices &= (1u << kVoices) - 1;
  // Tracks are added in voice order, so index v means the same voice in tracks_ and voices_.
  for (int v = 1; v <= kVoices; ++v) tracks_.add_track("voice " + std::to_string(v));
}

void MidiFile::feed(std::span<const std::uint8_t> stream) {
  if (done_) return;
  Events events(*this);
  reader_.feed(stream, events);
}

double MidiFile::file_seconds(double seconds) const { return std::max(0.0, seconds - settings_.from_seconds); }

// Frames count from 1, and the max keeps frame 0 from wrapping below zero. At 60 ticks a second
// frame 61 is at 1 s; with from_seconds 0.25 it lands at 0.75 s.
double MidiFile::seconds_of_frame(std::uint64_t frame) const {
  return file_seconds(static_cast<double>(std::max<std::uint64_t>(frame, 1) - 1) / settings_.ticks_per_second);
}

void MidiFile::add(const StreamEvent& event) {
  if (done_) return;
  if (event.frame != frame_) {
    // The old frame must be closed before frame_ moves on, as end_frame takes its time from
    // frame_.
    end_frame();
    frame_ = event.frame;
    const double seconds = static_cast<double>(std::max<std::uint64_t>(frame_, 1) - 1) / settings_.ticks_per_second;
    if (settings_.to_seconds >= 0 && seconds >= settings_.to_seconds) {
      done_ = true;
      return;
    }
  }
  // Tested after the frame change, so an event outside the voices still closes the frame before
  // it.
  if (event.channel < 1 || event.channel > kVoices) return;
  Voice& voice = voices_[event.channel - 1u];
  switch (event.kind) {
    case EventKind::kTone:
      voice.period = event.period;
      voice.tone_changed = true;
      break;
    case EventKind::kVolume:
      voice.volume_changed = voice.volume_changed || voice.volume != event.value;
      voice.volume = event.value;
      break;
    case EventKind::kKey:
      voice.keyed = event.value != 0;
      // Stays set if a key-off follows in the same frame: the older note then ends and no new one
      // starts.
      if (voice.keyed) voice.keyed_on = true;
      break;
    default:
      break;
  }
}

void MidiFile::end_frame() {
  const double seconds = static_cast<double>(std::max<std::uint64_t>(frame_, 1) - 1) / settings_.ticks_per_second;
  const bool in_part = seconds >= settings_.from_seconds;
  if (in_part && !entered_) enter_part();
  const double at = seconds_of_frame(frame_);
  for (std::size_t v = 0; v < kVoices; ++v) {
    Voice& voice = voices_[v];
    const bool heard = in_part && (settings_.voices >> v & 1) != 0;
    if (heard) {
      if (voice.keyed_on) {
        end_note(v, at);
        if (voice.keyed) {
          // Only key-ons of chosen voices inside the part count towards the tempo estimate.
          tempo_.onset(frame_);
          start_note(v, at);
        }
      } else if (!voice.keyed) {
        end_note(v, at);
      } else {
        if (voice.tone_changed) move_note(v, at);
        // a swell or a fade under the held key
        if (voice.volume_changed && voice.note >= 0) send_expression(v, at, midi_loudness(voice.volume));
      }
    }
    // Cleared for voices not heard too, so changes from before the part do not act again in its
    // first frame. Period, volume and key state stay.
    voice.tone_changed = false;
    voice.keyed_on = false;
    voice.volume_changed = false;
  }
}

void MidiFile::enter_part() {
  entered_ = true;
  // a voice keyed on in the frame that starts the part starts its note there
  for (std::size_t v = 0; v < kVoices; ++v)
    if ((settings_.voices >> v & 1) != 0 && voices_[v].keyed && !voices_[v].keyed_on) start_note(v, 0);
}

void MidiFile::start_note(std::size_t v, double at) {
  Voice& voice = voices_[v];
  const double pitch = pitch_of_period(voice.period);
  // The key may be down with nothing to play. note stays -1, and a later tone change can still
  // start the note through move_note.
  if (pitch < 0) return;
  const int note = static_cast<int>(nearest_whole(pitch));
  // Bend and expression go ahead of the note-on, so the note starts in tune and at its level.
  // Pitch 69.3 gives note 69 and a bend 0.3 semitones up.
  send_bend(v, at, bend_for(note, pitch));
  // a note after a swell or a fade starts at its own loudness
  if (voice.expression >= 0) send_expression(v, at, midi_loudness(voice.volume));
  put(v, at, note_on_message(static_cast<std::uint8_t>(v), note, midi_loudness(voice.volume)));
  voice.note = note;
  voice.start_pitch = pitch;
}

void MidiFile::end_note(std::size_t v, double at) {
  Voice& voice = voices_[v];
  if (voice.note < 0) return;
  put(v, at, note_off_message(static_cast<std::uint8_t>(v), voice.note));
  voice.note = -1;
}

// Distance is measured from the start of the note, so small slides add up. From period 412 to 400
// is about 0.5 semitones, a bend; going on to 385 makes about 1.2, a new note. Rounding adds at
// most half a semitone, so bends stay inside the range of 2.
void MidiFile::move_note(std::size_t v, double at) {
  Voice& voice = voices_[v];
  const double pitch = pitch_of_period(voice.period);
  // a bend within a semitone of where the note started; else a new note,
  // also where the held key starts to sound or stops
  if (voice.note >= 0 && pitch >= 0 && std::abs(pitch - voice.start_pitch) < 1.0) {
    send_bend(v, at, bend_for(voice.note, pitch));
    return;
  }
  // The old note ends first, because start_note overwrites the note number that its note-off
  // needs.
  end_note(v, at);
  start_note(v, at);
}

void MidiFile::send_bend(std::size_t v, double at, int bend) {
  Voice& voice = voices_[v];
  if (bend == voice.bend) return;
  put(v, at, pitch_bend_message(static_cast<std::uint8_t>(v), bend));
  voice.bend = bend;
}

void MidiFile::send_expression(std::size_t v, double at, int expression) {
  Voice& voice = voices_[v];
  // Before any expression is sent the channel counts as being at 127, so a first 127 is left out.
  if (expression == voice.expression || (voice.expression < 0 && expression == 127)) return;
  put(v, at, expression_message(static_cast<std::uint8_t>(v), expression));
  voice.expression = expression;
}

void MidiFile::put(std::size_t v, double at, std::span<const std::uint8_t> message) {
  // Done on the first message, so a voice that never plays keeps an empty track. The range goes in
  // at time 0, ahead of the first bend.
  if (tracks_.empty(v))
    for (const auto& range : bend_range_messages(static_cast<std::uint8_t>(v))) tracks_.put(v, 0, range);
  tracks_.put(v, at, message);
}

void MidiFile::finish(ByteSink& sink) {
  Events events(*this);
  // The reader finishes first, since it may still hand over events for the last frame.
  reader_.finish(events);
  finish(reader_.frame(), sink);
}

void MidiFile::finish(std::vector<std::uint8_t>& bytes) {
  VectorSink sink(bytes);
  finish(sink);
}

void MidiFile::finish(std::uint64_t last_frame, std::vector<std::uint8_t>& bytes) {
  VectorSink sink(bytes);
  finish(last_frame, sink);
}

void MidiFile::mark(std::uint64_t frame, std::string_view text) {
  const double at = static_cast<double>(std::max<std::uint64_t>(frame, 1) - 1) / settings_.ticks_per_second;
  // Compared in stream time, as file_seconds would move an earlier mark to 0. A mark exactly at
  // to_seconds is kept.
  if (at < settings_.from_seconds || (settings_.to_seconds >= 0 && at > settings_.to_seconds)) return;
  tracks_.mark(seconds_of_frame(frame), text);
}

void MidiFile::finish(std::uint64_t last_frame, ByteSink& sink) {
  // Closes the pending frame, which no later event will do. It comes before bpm() is read, so that
  // its key-ons count in the estimate.
  if (!done_) end_frame();
  // the end of the last frame, or of the part
  double end = static_cast<double>(last_frame) / settings_.ticks_per_second;
  if (settings_.to_seconds >= 0) end = std::min(end, settings_.to_seconds);
  // Reached when no frame closed inside the part: notes held across its start still begin at 0 and
  // end below.
  if (!entered_ && end > settings_.from_seconds) enter_part();
  const double end_at = file_seconds(end);
  for (std::size_t v = 0; v < kVoices; ++v) end_note(v, end_at);
  tracks_.write(MidiTempo::of_bpm(bpm()), end_at, sink);
}

}  // namespace logtoevt
