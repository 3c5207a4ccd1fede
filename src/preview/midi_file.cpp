#include "preview/midi_file.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "preview/notes.h"
#include "preview/time_span.h"

namespace logtoevt {

namespace {

constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kControl = 0xB0;
constexpr std::uint8_t kPitchBend = 0xE0;
constexpr std::uint8_t kMeta = 0xFF;
constexpr std::uint8_t kTrackName = 0x03;
constexpr std::uint8_t kEndOfTrack = 0x2F;
constexpr std::uint8_t kTempo = 0x51;
constexpr std::uint8_t kMarker = 0x06;
constexpr int kBendCentre = 8192;
constexpr int kBendRange = 2;  // semitones each way, set by RPN 0
constexpr std::uint8_t kReleaseVelocity = 64;

// The settings as given, or an exception that names what is wrong.
const MidiSettings& checked(const MidiSettings& s) {
  check_time_span(s.ticks_per_second, s.from_seconds, s.to_seconds);
  return s;
}

// The pitch of a period in semitones (69 for A4); below 0 where nothing
// sounds or no MIDI note reaches it.
double pitch_of_period(int period) {
  if (period <= 0) return -1;
  const double pitch = note_number(period_frequency(period));
  return pitch < -0.5 || pitch >= 127.5 ? -1 : pitch;
}

// The bend that lifts `note` to `pitch`, within the bend range.
int bend_for(int note, double pitch) {
  const long bend = std::lround(kBendCentre + (pitch - note) / kBendRange * kBendCentre);
  return static_cast<int>(std::clamp(bend, 0L, 16383L));
}

// The loudness of the audio preview as a velocity.
std::uint8_t velocity_of_volume(int volume) {
  const double velocity = 127.0 * std::pow(10.0, -3.0 * (31 - std::clamp(volume, 0, 31)) / 40.0);
  return static_cast<std::uint8_t>(std::clamp(std::lround(velocity), 1L, 127L));
}

// A variable-length quantity: seven bits a byte, the high bit set on all
// but the last.
void append_number(std::vector<std::uint8_t>& out, std::uint64_t value) {
  std::uint8_t bytes[10];
  int n = 0;
  do {
    bytes[n++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n > 1) out.push_back(static_cast<std::uint8_t>(bytes[--n] | 0x80));
  out.push_back(bytes[0]);
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A chunk: its four-letter type, its length, its bytes.
void write_chunk(ByteSink& sink, const char (&type)[5], std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> head(type, type + 4);
  append_u32(head, static_cast<std::uint32_t>(body.size()));
  sink.write_bytes(head);
  sink.write_bytes(body);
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

MidiFile::MidiFile(const MidiSettings& settings) : settings_(checked(settings)) {
  settings_.voices &= (1u << kVoices) - 1;
}

void MidiFile::feed(std::span<const std::uint8_t> stream) {
  if (done_) return;
  Events events(*this);
  reader_.feed(stream, events);
}

std::int64_t MidiFile::tick_of_seconds(double seconds) const {
  return std::max<std::int64_t>(0, std::llround((seconds - settings_.from_seconds) * kDivision));
}

std::int64_t MidiFile::tick_of_frame(std::uint64_t frame) const {
  return tick_of_seconds(static_cast<double>(std::max<std::uint64_t>(frame, 1) - 1) / settings_.ticks_per_second);
}

void MidiFile::add(const StreamEvent& event) {
  if (done_) return;
  if (event.frame != frame_) {
    end_frame();
    frame_ = event.frame;
    const double seconds = static_cast<double>(std::max<std::uint64_t>(frame_, 1) - 1) / settings_.ticks_per_second;
    if (settings_.to_seconds >= 0 && seconds >= settings_.to_seconds) {
      done_ = true;
      return;
    }
  }
  if (event.channel < 1 || event.channel > kVoices) return;
  Voice& voice = voices_[event.channel - 1u];
  switch (event.kind) {
    case EventKind::kTone:
      voice.period = event.period;
      voice.tone_changed = true;
      break;
    case EventKind::kVolume:
      voice.volume = event.value;
      break;
    case EventKind::kKey:
      voice.keyed = event.value != 0;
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
  const std::int64_t tick = tick_of_frame(frame_);
  for (std::size_t v = 0; v < kVoices; ++v) {
    Voice& voice = voices_[v];
    const bool heard = in_part && (settings_.voices >> v & 1) != 0;
    if (heard) {
      if (voice.keyed_on) {
        end_note(v, tick);
        if (voice.keyed) start_note(v, tick);
      } else if (!voice.keyed) {
        end_note(v, tick);
      } else if (voice.tone_changed) {
        move_note(v, tick);
      }
    }
    voice.tone_changed = false;
    voice.keyed_on = false;
  }
}

void MidiFile::enter_part() {
  entered_ = true;
  // a voice keyed on in the frame that starts the part starts its note there
  for (std::size_t v = 0; v < kVoices; ++v)
    if ((settings_.voices >> v & 1) != 0 && voices_[v].keyed && !voices_[v].keyed_on) start_note(v, 0);
}

void MidiFile::start_note(std::size_t v, std::int64_t tick) {
  Voice& voice = voices_[v];
  const double pitch = pitch_of_period(voice.period);
  if (pitch < 0) return;
  const int note = static_cast<int>(std::lround(pitch));
  send_bend(v, tick, bend_for(note, pitch));
  const std::uint8_t on[] = {static_cast<std::uint8_t>(kNoteOn | v), static_cast<std::uint8_t>(note),
                             velocity_of_volume(voice.volume)};
  put(v, tick, on);
  voice.note = note;
  voice.start_pitch = pitch;
}

void MidiFile::end_note(std::size_t v, std::int64_t tick) {
  Voice& voice = voices_[v];
  if (voice.note < 0) return;
  const std::uint8_t off[] = {static_cast<std::uint8_t>(kNoteOff | v), static_cast<std::uint8_t>(voice.note),
                              kReleaseVelocity};
  put(v, tick, off);
  voice.note = -1;
}

void MidiFile::move_note(std::size_t v, std::int64_t tick) {
  Voice& voice = voices_[v];
  const double pitch = pitch_of_period(voice.period);
  // a bend within a semitone of where the note started; else a new note,
  // also where the held key starts to sound or stops
  if (voice.note >= 0 && pitch >= 0 && std::abs(pitch - voice.start_pitch) < 1.0) {
    send_bend(v, tick, bend_for(voice.note, pitch));
    return;
  }
  end_note(v, tick);
  start_note(v, tick);
}

void MidiFile::send_bend(std::size_t v, std::int64_t tick, int bend) {
  Voice& voice = voices_[v];
  if (bend == voice.bend) return;
  const std::uint8_t message[] = {static_cast<std::uint8_t>(kPitchBend | v), static_cast<std::uint8_t>(bend & 0x7F),
                                  static_cast<std::uint8_t>(bend >> 7)};
  put(v, tick, message);
  voice.bend = bend;
}

void MidiFile::put(std::size_t v, std::int64_t tick, std::span<const std::uint8_t> message) {
  Voice& voice = voices_[v];
  std::vector<std::uint8_t>& track = voice.track;
  if (track.empty()) {
    const std::string name = "voice " + std::to_string(v + 1);
    track = {0, kMeta, kTrackName, static_cast<std::uint8_t>(name.size())};
    track.insert(track.end(), name.begin(), name.end());
    // RPN 0, pitch bend sensitivity: 2 semitones, 0 cents; then RPN null,
    // so that later data entries change nothing
    const auto control = static_cast<std::uint8_t>(kControl | v);
    const std::uint8_t range[] = {0, control, 101, 0,   0, control, 100, 0,   0, control, 6, kBendRange,
                                  0, control, 38,  0,   0, control, 101, 127, 0, control, 100, 127};
    track.insert(track.end(), std::begin(range), std::end(range));
  }
  append_number(track, static_cast<std::uint64_t>(tick - voice.last_tick));
  track.insert(track.end(), message.begin(), message.end());
  voice.last_tick = tick;
}

void MidiFile::finish(ByteSink& sink) {
  Events events(*this);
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

void MidiFile::finish(std::uint64_t last_frame, ByteSink& sink) {
  if (!done_) end_frame();
  // the end of the last frame, or of the part
  double end = static_cast<double>(last_frame) / settings_.ticks_per_second;
  if (settings_.to_seconds >= 0) end = std::min(end, settings_.to_seconds);
  if (!entered_ && end > settings_.from_seconds) enter_part();
  const std::int64_t end_tick = tick_of_seconds(end);
  for (std::size_t v = 0; v < kVoices; ++v) end_note(v, std::max(end_tick, voices_[v].last_tick));
  write_file(end_tick, sink);
}

void MidiFile::mark(std::uint64_t frame, std::string_view text) {
  markers_.emplace_back(frame, std::string(text.substr(0, 127)));
}

void MidiFile::write_file(std::int64_t end_tick, ByteSink& sink) {
  std::size_t tracks = 1;
  for (const Voice& voice : voices_) tracks += voice.track.empty() ? 0 : 1;
  const std::uint8_t header[] = {0, 1, 0, static_cast<std::uint8_t>(tracks), kDivision >> 8, kDivision & 0xFF};
  write_chunk(sink, "MThd", header);
  // the tempo track: a quarter note a second
  std::vector<std::uint8_t> tempo = {0,
                                     kMeta,
                                     kTempo,
                                     3,
                                     static_cast<std::uint8_t>(kMicrosecondsPerQuarter >> 16),
                                     static_cast<std::uint8_t>(kMicrosecondsPerQuarter >> 8 & 0xFF),
                                     static_cast<std::uint8_t>(kMicrosecondsPerQuarter & 0xFF)};
  std::int64_t last = 0;
  for (const auto& [frame, text] : markers_) {
    const double seconds = static_cast<double>(std::max<std::uint64_t>(frame, 1) - 1) / settings_.ticks_per_second;
    if (seconds < settings_.from_seconds) continue;
    const std::int64_t tick = tick_of_frame(frame);
    if (tick < last || tick > end_tick) continue;
    append_number(tempo, static_cast<std::uint64_t>(tick - last));
    tempo.insert(tempo.end(), {kMeta, kMarker, static_cast<std::uint8_t>(text.size())});
    tempo.insert(tempo.end(), text.begin(), text.end());
    last = tick;
  }
  append_number(tempo, static_cast<std::uint64_t>(end_tick - last));
  tempo.insert(tempo.end(), {kMeta, kEndOfTrack, 0});
  write_chunk(sink, "MTrk", tempo);
  for (Voice& voice : voices_) {
    if (voice.track.empty()) continue;
    append_number(voice.track, static_cast<std::uint64_t>(std::max<std::int64_t>(0, end_tick - voice.last_tick)));
    voice.track.insert(voice.track.end(), {kMeta, kEndOfTrack, 0});
    write_chunk(sink, "MTrk", voice.track);
  }
}

}  // namespace logtoevt
