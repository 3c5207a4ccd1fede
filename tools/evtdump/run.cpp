#include "evtdump/run.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/shown_name.h"
#include "evtdump/arguments.h"
#include "evtdump/listing.h"
#include "evtdump/loop.h"
#include "evtdump/ogg_serial.h"
#include "evtdump/outputs.h"
#include "evtdump/sound_file.h"
#include "evtdump/stems.h"
#include "evtdump/stream_dump.h"
#include "logtoevt/event_stream.h"
#include "platform/file_system.h"
#include "platform/output_file.h"
#include "platform/signals.h"
#include "preview/audio_renderer.h"
#include "preview/midi_file.h"
#include "preview/piano_roll.h"

namespace evtdump {

namespace {

// How far the stream was read.
enum class Reading : std::uint8_t { kFailed, kStopped, kToTheEnd };

// What the stream is rendered into besides the listing and the picture;
// null where not asked for.
struct Renders {
  logtoevt::AudioRenderer* audio = nullptr;
  SoundFile* sound = nullptr;
  logtoevt::MidiFile* midi = nullptr;
  Stems* stems = nullptr;
  LoopTape* tape = nullptr;  // keeps the loop's bytes for further passes
  bool to_the_end = false;   // the loop is checked at the end of the stream

  // All have what they asked for (--to): the rest of the stream changes
  // none of them.
  bool complete() const {
    if (to_the_end) return false;
    if (audio == nullptr && midi == nullptr && stems == nullptr) return false;
    return (audio == nullptr || audio->done()) && (midi == nullptr || midi->done()) &&
           (stems == nullptr || stems->done());
  }
  // A sound can take no more.
  bool broken() const { return (sound != nullptr && sound->broken()) || (stems != nullptr && stems->broken()); }
};

// The first bytes of the stream, gathered before any is fed where they
// name an Ogg stream, so that its serial is the same however a pipe hands
// them on.
class StreamStart {
 public:
  // Takes what of `bytes` fits, and returns the rest.
  std::span<const std::uint8_t> gather(std::span<const std::uint8_t> bytes) {
    const std::size_t n = std::min(bytes.size(), bytes_.size() - size_);
    std::copy_n(bytes.begin(), n, bytes_.begin() + static_cast<std::ptrdiff_t>(size_));
    size_ += n;
    return bytes.subspan(n);
  }
  bool full() const { return size_ == bytes_.size(); }
  std::span<const std::uint8_t> bytes() const { return std::span(bytes_).first(size_); }

 private:
  std::array<std::uint8_t, 4096> bytes_;
  std::size_t size_ = 0;
};

// The Ogg stream's serial: the same stream's start and the same options of
// the sound give the same one.
std::uint32_t serial_of_sound(std::span<const std::uint8_t> start, const logtoevt::PreviewSettings& p) {
  const double numbers[] = {static_cast<double>(p.sample_rate), p.ticks_per_second, static_cast<double>(p.voices),
                            static_cast<double>(p.wave), p.from_seconds, p.to_seconds};
  std::uint8_t options[sizeof numbers];
  std::memcpy(options, numbers, sizeof numbers);
  return serial_of(options, serial_of(start));
}

// Reads the stream block by block, up to its end or a framing fault, or
// until the sound and the notes have all they asked for, or the sound can
// take no more. Only a stream read to its end can end in an event cut
// short: where the outputs stop the reading, a block may end within an
// event that the next block completes.
Reading read_stream(logtoevt::FileHandle& in, const std::string& name, logtoevt::EventStreamReader& reader,
                    Dump& dump, const Renders& renders, const logtoevt::PreviewSettings& settings,
                    const std::atomic<bool>* stop) {
  SoundFile* sound = renders.sound;
  std::array<std::uint8_t, std::size_t{64} * 1024> block;
  StreamStart start;
  bool naming = sound != nullptr && sound->awaits_name();
  bool kept = true;
  const auto feed = [&](std::span<const std::uint8_t> bytes) {
    if (renders.tape != nullptr) kept = renders.tape->keep(bytes, reader.bytes_read()) && kept;
    reader.feed(bytes, dump);
  };
  const auto name_the_sound = [&] {
    sound->name_stream(serial_of_sound(start.bytes(), settings));
    naming = false;
    feed(start.bytes());
  };
  while (!reader.lost_framing()) {
    if (renders.complete() || renders.broken()) return Reading::kStopped;
    if (stop != nullptr && stop->load()) return Reading::kStopped;
    const logtoevt::IoResult r = in.read(block);
    if (r.error == EINTR) continue;
    if (r.error != 0) {
      std::fprintf(stderr, "evtdump: %s: %s\n", name.c_str(), std::strerror(r.error));
      return Reading::kFailed;
    }
    // a writer that the same Ctrl-C ended has not cut the stream short
    if (stop != nullptr && stop->load()) return Reading::kStopped;
    if (r.count == 0) break;
    std::span<const std::uint8_t> got(block.data(), r.count);
    if (naming) {
      got = start.gather(got);
      if (!start.full()) continue;
      name_the_sound();
    }
    feed(got);
    if (!kept) return Reading::kFailed;
  }
  if (naming) name_the_sound();
  reader.finish(dump);
  return kept ? Reading::kToTheEnd : Reading::kFailed;
}

// The frames whose time lies within --from and --to: frame f lasts from
// (f - 1) / ticks per second on. With no --from, damaged streams' events
// at frame 0 are listed too.
void list_part(Dump& dump, const logtoevt::PreviewSettings& p) {
  const std::uint64_t first =
      p.from_seconds > 0 ? static_cast<std::uint64_t>(std::floor(p.from_seconds * p.ticks_per_second)) + 1 : 0;
  const std::uint64_t last =
      p.to_seconds < 0 ? UINT64_MAX : static_cast<std::uint64_t>(std::ceil(p.to_seconds * p.ticks_per_second));
  dump.list_frames(first, last);
}

// "3:03.9", "5:17:38.0": a time as the options take it.
std::string clock_text(double seconds) {
  const long long tenths = std::llround(seconds * 10);
  char text[64];
  if (tenths >= 36000) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%04.1f", tenths / 36000, tenths / 600 % 60,
                  static_cast<double>(tenths % 600) / 10);
  } else {
    std::snprintf(text, sizeof text, "%lld:%04.1f", tenths / 600, static_cast<double>(tenths % 600) / 10);
  }
  return text;
}

// A part that starts where the stream has ended has nothing to list or
// draw, and no sound but the ring-out: said, so that the empty result is
// not taken for a silent song.
void warn_of_a_part_past_the_end(std::string_view name, const logtoevt::PreviewSettings& p,
                                 std::uint64_t last_frame) {
  const double end = static_cast<double>(last_frame) / p.ticks_per_second;
  if (p.from_seconds <= 0 || p.from_seconds < end) return;
  std::fprintf(stderr, "evtdump: %.*s: warning: --from %s is at or past the end of the stream's last frame, %s\n",
               static_cast<int>(name.size()), name.data(), clock_text(p.from_seconds).c_str(),
               clock_text(end).c_str());
}

// The further passes of the loop, and the fade after the last, played into
// the sound, the stems and the notes from the loop's bytes kept. The frame
// of the last event played, which ends them; nothing when the bytes could
// not be read again.
std::optional<std::uint64_t> play_the_loop(const LoopSettings& loop, const LoopCheck& check, LoopTape& tape,
                                           logtoevt::EventStreamReader& reader, Dump& dump, const Renders& renders,
                                           FadingSink* fading, const logtoevt::PreviewSettings& p,
                                           const std::atomic<bool>* stop) {
  const std::uint64_t end = reader.frame();
  const std::uint64_t last_pass_end = end + std::uint64_t{loop.passes - 1} * check.frames_per_pass(end);
  const auto fade_frames = static_cast<std::uint64_t>(std::floor(loop.fade_seconds * p.ticks_per_second + 1e-9));
  const std::uint64_t last = last_pass_end + fade_frames;
  if (fade_frames > 0) {
    // from the end of the last pass's last frame to the end of the fade's
    const auto end_of = [&p](std::uint64_t frame) {
      return static_cast<std::uint64_t>(std::floor(static_cast<double>(frame) * p.sample_rate / p.ticks_per_second));
    };
    if (fading != nullptr) fading->fade().between(end_of(last_pass_end), end_of(last));
    if (renders.stems != nullptr) renders.stems->fade_between(end_of(last_pass_end), end_of(last));
  }
  dump.replay_until(last);
  Renders playing = renders;
  playing.to_the_end = false;
  while (reader.frame() < last && !playing.complete() && !playing.broken() && !(stop != nullptr && stop->load()))
    if (!tape.replay(reader, dump)) return std::nullopt;
  return last;
}

// Ctrl-C, SIGTERM and SIGHUP while a sound is rendered only set the flag
// returned, so that the file is completed with the sound so far rather than
// left with a header that says nothing. A closed pipe still ends the
// program as it did (the interrupt handling would have it ignored).
const std::atomic<bool>* stop_on_interrupt() {
  struct sigaction pipe_action {};
  ::sigaction(SIGPIPE, nullptr, &pipe_action);
  const std::atomic<bool>* stop = logtoevt::install_interrupt_handling();
  ::sigaction(SIGPIPE, &pipe_action, nullptr);
  return stop;
}

}  // namespace

int run(int argc, char** argv) {
  int status = 0;
  const std::optional<Arguments> args = parse_arguments(argc, argv, status);
  if (!args) return status;
  std::unique_ptr<logtoevt::FileHandle> in = open_input(args->input);
  if (!in) return kExitNotWellFormed;
  logtoevt::RunFiles run_files;
  run_files.add_input(in->identity(), args->input);
  const bool listed = args->svg.empty() && args->audio.empty() && args->midi.empty() && args->stems.empty();
  logtoevt::Output listing_out;
  logtoevt::Output svg_out;
  logtoevt::Output audio_out;
  logtoevt::Output midi_out;
  const bool force = args->force;
  if (listed && !open_output(listing_out, std::string(kStandardStream), run_files, force, kText))
    return kExitNotWellFormed;
  if (!args->svg.empty() && !open_output(svg_out, args->svg, run_files, force, kText)) return kExitNotWellFormed;
  if (!args->audio.empty() && !open_output(audio_out, args->audio, run_files, force, kSound))
    return kExitNotWellFormed;
  if (!args->midi.empty() && !open_output(midi_out, args->midi, run_files, force, kMidi)) return kExitNotWellFormed;
  // the picture's title names the file as it is; a message, as the shell would write it
  const std::string title = args->input == kStandardStream ? "standard input" : args->input;
  const std::string shown = logtoevt::shown_file_name(args->input, false);
  std::optional<Listing> listing;
  std::optional<logtoevt::PianoRoll> picture;
  std::optional<logtoevt::AudioRenderer> audio;
  std::optional<SoundFile> sound;
  std::optional<logtoevt::MidiFile> midi;
  std::optional<Stems> stems;
  std::optional<FadingSink> fading;
  std::optional<LoopCheck> loop_check;
  std::optional<LoopTape> tape;
  // a signal lets a sound's file be completed, and leaves out the other files
  const std::atomic<bool>* stop = listed ? nullptr : stop_on_interrupt();
  if (!args->svg.empty())
    picture.emplace(logtoevt::PictureSettings{args->preview.ticks_per_second, args->preview.from_seconds,
                                              args->preview.to_seconds});
  if (!args->audio.empty()) {
    audio.emplace(args->preview);
    audio->stop_on(stop);
    sound.emplace(audio_out.file(), args->audio, args->preview.sample_rate);
    if (sound->failed()) return kExitNotWellFormed;
    sound->stop_on(stop);
    fading.emplace(*sound, static_cast<std::uint64_t>(std::llround(args->preview.from_seconds *
                                                                   args->preview.sample_rate)));
  }
  if (!args->midi.empty())
    midi.emplace(logtoevt::MidiSettings{args->preview.ticks_per_second, args->preview.voices,
                                        args->preview.from_seconds, args->preview.to_seconds});
  if (!args->stems.empty()) {
    stems.emplace();
    if (!stems->open(args->stems, run_files, force, args->preview, stop)) return kExitNotWellFormed;
  }
  if (listed) listing.emplace(stdout, args->csv, args->preview.ticks_per_second, args->loop.offset);
  Dump dump(shown, listing ? &*listing : nullptr, picture ? &*picture : nullptr);
  if (audio) dump.render_into(&*audio, &*fading);
  if (midi) dump.write_notes_into(&*midi);
  if (stems) dump.render_stems_into(&*stems);
  if (listing) list_part(dump, args->preview);
  const LoopSettings& loop = args->loop;
  if (loop.offset) {
    loop_check.emplace(*loop.offset);
    dump.check_loop(&*loop_check);
    // the passes after the first, and the fade, are played from a copy
    const bool played_again = loop.passes > 1 || loop.fade_seconds > 0;
    if (played_again && (audio || midi || stems)) tape.emplace(*loop.offset);
  }
  logtoevt::EventStreamReader reader;
  const Renders renders{audio ? &*audio : nullptr, sound ? &*sound : nullptr, midi ? &*midi : nullptr,
                        stems ? &*stems : nullptr,  tape ? &*tape : nullptr,         loop.offset.has_value()};
  const Reading reading = read_stream(*in, shown, reader, dump, renders, args->preview, stop);
  bool ok = reading != Reading::kFailed;
  const bool read_whole = reading == Reading::kToTheEnd && !reader.lost_framing();
  const std::uint64_t stream_end = reader.frame();
  std::uint64_t played_end = stream_end;  // the frame that ends the sound, the stems and the notes
  bool well_formed = dump.well_formed();
  if (loop_check && read_whole && well_formed) {
    well_formed = loop_check->check(shown, stream_end);
    if (well_formed && picture) picture->mark_loop(loop_check->start_frame());
    if (well_formed && midi) midi->mark(loop_check->start_frame(), "loop");
    if (well_formed && tape) {
      const std::optional<std::uint64_t> last =
          play_the_loop(loop, *loop_check, *tape, reader, dump, renders, fading ? &*fading : nullptr, args->preview,
                        stop);
      ok = last.has_value() && ok;
      played_end = last.value_or(stream_end);
    }
  }
  if (stop != nullptr && stop->load()) {
    // the sound so far, in a complete file; no picture or MIDI file of a
    // part; the status the signal's, as shells report it
    svg_out.abandon();
    midi_out.abandon();
    if (sound) finish_output(audio_out, args->audio, sound->close(), true);
    if (stems) stems->finish(reader.frame(), true, true);
    return 128 + logtoevt::interrupting_signal();
  }
  if (read_whole) warn_of_a_part_past_the_end(shown, args->preview, stream_end);
  // a file takes its name only when the stream was read whole and well-formed
  if (picture) {
    if (ok) {
      const std::string svg = picture->svg(title, stream_end);
      ok = write_all(svg_out, args->svg, std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()));
    }
    ok = finish_output(svg_out, args->svg, ok && well_formed) && ok;
  }
  if (midi) {
    std::vector<std::uint8_t> bytes;
    midi->finish(played_end, bytes);
    if (ok) ok = write_all(midi_out, args->midi, bytes);
    ok = finish_output(midi_out, args->midi, ok && well_formed) && ok;
  }
  if (audio) {
    audio->finish(played_end, *fading);
    ok = sound->close() && ok;
    ok = finish_output(audio_out, args->audio, ok && well_formed) && ok;
  }
  if (stems) ok = stems->finish(played_end, ok && well_formed, false) && ok;
  if (listed) ok = finish_stdout() && ok;
  return ok && well_formed ? 0 : kExitNotWellFormed;
}

}  // namespace evtdump
