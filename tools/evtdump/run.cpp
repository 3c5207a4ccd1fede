#include "evtdump/run.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/options.h"
#include "cli/shown_name.h"
#include "cli/spill_file.h"
#include "evtdump/arguments.h"
#include "evtdump/listing.h"
#include "evtdump/loop.h"
#include "evtdump/outputs.h"
#include "evtdump/sound_file.h"
#include "evtdump/stems.h"
#include "evtdump/stream_dump.h"
#include "evtdump/stream_reading.h"
#include "logtoevt/event_stream.h"
#include "logtoevt/report.h"
#include "platform/file_system.h"
#include "platform/output_file.h"
#include "platform/signals.h"
#include "preview/audio_renderer.h"
#include "preview/midi_file.h"
#include "preview/piano_roll.h"

namespace evtdump {

namespace {

// The frames whose time lies within --from and --to: frame f lasts from
// (f - 1) / ticks per second on. With no --from, damaged streams' events
// at frame 0 are listed too.
void list_part(Dump& dump, const logtoevt::PreviewSettings& p) {
  const std::uint64_t first =
      p.from_seconds > 0 ? static_cast<std::uint64_t>(std::floor(p.from_seconds * p.ticks_per_second)) + 1 : 0;
  const std::uint64_t last =
      p.to_seconds < 0 ? UINT64_MAX : static_cast<std::uint64_t>(std::ceil(p.to_seconds * p.ticks_per_second));
  dump.list_frames(first, last);
  dump.list_voices(p.voices);
}

// "3:03.9", "5:17:38.0": a time as the options take it.
std::string clock_text(double seconds) {
  const long long tenths = std::llround(seconds * 10);
  return logtoevt::clock_text(static_cast<std::uint64_t>(tenths), 1, tenths >= 36000);
}

// A part that starts where the stream has ended (its last frame, or the
// end of the loop's passes and fade) has nothing to list or draw, and no
// sound but the ring-out: said, so that the empty result is not taken for
// a silent song.
void warn_of_a_part_past_the_end(std::string_view name, const logtoevt::PreviewSettings& p, std::uint64_t last_frame,
                                 bool played_again) {
  const double end = static_cast<double>(last_frame) / p.ticks_per_second;
  if (p.from_seconds <= 0 || p.from_seconds < end) return;
  std::fprintf(stderr, "evtdump: %.*s: warning: --from %s is at or past the end of %s, %s\n",
               static_cast<int>(name.size()), name.data(), clock_text(p.from_seconds).c_str(),
               played_again ? "what the loop's passes play" : "the stream's last frame", clock_text(end).c_str());
}

// The MIDI file into its output, a block at a time; false, said, when the
// output or the temporary folder where the tracks wait fails.
bool write_midi(logtoevt::MidiFile& midi, std::uint64_t last_frame, logtoevt::Output& out, const std::string& name,
                const std::atomic<bool>* stop) {
  struct Blocks final : logtoevt::ByteSink {
    Blocks(logtoevt::Output& o, const std::string& n, const std::atomic<bool>* s) : out(o), name(n), stop(s) {}
    void write_bytes(std::span<const std::uint8_t> bytes) override {
      block.insert(block.end(), bytes.begin(), bytes.end());
      if (block.size() >= std::size_t{1} << 16) flush();
    }
    void flush() {
      if (ok) ok = write_all(out, name, block, stop);
      block.clear();
    }
    logtoevt::Output& out;
    const std::string& name;
    const std::atomic<bool>* stop;
    std::vector<std::uint8_t> block;
    bool ok = true;
  } blocks(out, name, stop);
  try {
    midi.finish(last_frame, blocks);
  } catch (const std::system_error& e) {
    const std::string folder = logtoevt::posix_file_system().temporary_folder();
    std::fprintf(stderr, "evtdump: %s: %s (the MIDI file's tracks wait in the temporary folder %s)\n",
                 logtoevt::shown_file_name(name, true).c_str(), std::strerror(e.code().value()),
                 logtoevt::shown_file_name(folder, true).c_str());
    return false;
  }
  blocks.flush();
  return blocks.ok;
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

// Everything one run makes of the stream, and the files it goes into.
struct Session {
  logtoevt::RunFiles files;
  logtoevt::Output listing_out;
  logtoevt::Output svg_out;
  logtoevt::Output audio_out;
  logtoevt::Output midi_out;
  std::optional<Listing> listing;
  std::optional<logtoevt::PianoRoll> picture;
  std::optional<logtoevt::AudioRenderer> audio;
  std::optional<SoundFile> sound;
  std::optional<FadingSink> fading;
  std::optional<logtoevt::MidiFile> midi;
  std::optional<Stems> stems;
  std::optional<LoopCheck> loop_check;
  std::optional<LoopTape> tape;

  Renders renders() {
    return {audio ? &*audio : nullptr, sound ? &*sound : nullptr, midi ? &*midi : nullptr,
            stems ? &*stems : nullptr, tape ? &*tape : nullptr,   loop_check.has_value()};
  }
};

bool listed(const Arguments& args) {
  return args.svg.empty() && args.audio.empty() && args.midi.empty() && args.stems.empty();
}

// Opens the files of the listing, the picture, the sound and the MIDI file
// (the stems open theirs when they start); false with the reason printed.
bool open_outputs(const Arguments& args, Session& s) {
  const bool force = args.force;
  if (listed(args) && !open_output(s.listing_out, std::string(kStandardStream), s.files, force, kText)) return false;
  if (!args.svg.empty() && !open_output(s.svg_out, args.svg, s.files, force, kText)) return false;
  if (!args.audio.empty() && !open_output(s.audio_out, args.audio, s.files, force, kSound)) return false;
  return args.midi.empty() || open_output(s.midi_out, args.midi, s.files, force, kMidi);
}

// Makes what the arguments ask for; false with the reason printed.
bool start_previews(const Arguments& args, const std::atomic<bool>* stop, Session& s) {
  const logtoevt::PreviewSettings& p = args.preview;
  if (!args.svg.empty()) s.picture.emplace(logtoevt::PictureSettings{p.ticks_per_second, p.from_seconds, p.to_seconds});
  if (!args.audio.empty()) {
    s.audio.emplace(p);
    s.audio->stop_on(stop);
    s.sound.emplace(s.audio_out.file(), args.audio, p.sample_rate);
    if (s.sound->failed()) return false;
    s.sound->stop_on(stop);
    s.fading.emplace(*s.sound, p);
  }
  if (!args.midi.empty())
    s.midi.emplace(logtoevt::MidiSettings{p.ticks_per_second, p.voices, p.from_seconds, p.to_seconds, args.bpm,
                                          logtoevt::temporary_file_spills(logtoevt::posix_file_system())});
  if (!args.stems.empty()) {
    s.stems.emplace();
    if (!s.stems->open(args.stems, s.files, args.force, p, stop)) return false;
  }
  if (listed(args)) s.listing.emplace(stdout, args.csv, p.ticks_per_second, args.loop.offset);
  if (args.loop.offset) {
    s.loop_check.emplace(*args.loop.offset);
    // the passes after the first, and the fade, are played from a copy
    const bool played_again = args.loop.passes > 1 || args.loop.fade_seconds > 0;
    if (played_again && (s.audio || s.midi || s.stems)) s.tape.emplace(*args.loop.offset);
  }
  return true;
}

// Hands the events to what the session makes.
void connect(Session& s, const Arguments& args, Dump& dump) {
  if (s.audio) dump.render_into(&*s.audio, &*s.fading);
  if (s.midi) dump.write_notes_into(&*s.midi);
  if (s.stems) dump.render_stems_into(&*s.stems);
  if (s.loop_check) dump.check_loop(&*s.loop_check);
  if (s.listing) list_part(dump, args.preview);
}

// The loop of a stream read whole and well-formed: checked, marked, and its
// further passes played. Whether it comes round seamlessly; `ok` false
// when its bytes could not be read again, and `played_end` the frame that
// ends the sound, the stems and the notes.
bool check_and_play_loop(const Arguments& args, std::string_view shown, logtoevt::EventStreamReader& reader, Dump& dump,
                         const std::atomic<bool>* stop, Session& s, bool& ok, std::uint64_t& played_end) {
  const LoopCheck& check = *s.loop_check;
  if (!check.check(shown, reader.frame())) return false;
  if (s.picture) s.picture->mark_loop(check.start_frame());
  if (s.midi) s.midi->mark(check.start_frame(), "loop");
  if (!s.tape) return true;
  const std::optional<std::uint64_t> last = play_the_loop(args.loop, check, *s.tape, reader, dump, s.renders(),
                                                          s.fading ? &*s.fading : nullptr, args.preview, stop);
  ok = last.has_value() && ok;
  played_end = last.value_or(played_end);
  return true;
}

// A signal stopped the run: the sound so far, in complete files; no picture
// or MIDI file of a part; the status the signal's, as shells report it.
int stopped_by_signal(const Arguments& args, Session& s) {
  s.svg_out.abandon();
  s.midi_out.abandon();
  if (s.sound) finish_sound(s.audio_out, args.audio, *s.sound, true, args.verbose, true);
  if (s.stems) s.stems->finish_stopped(args.verbose);
  return 128 + logtoevt::interrupting_signal();
}

// No file takes its name: every old one stays as it was.
void abandon_outputs(Session& s) {
  s.svg_out.abandon();
  s.midi_out.abandon();
  s.audio_out.abandon();
  if (s.stems) s.stems->abandon();
}

// Every file made ready to take its name, so that a failure of one (a full
// disk, a folder that takes no new file) comes before any other has taken
// its own; false with the reason printed.
bool prepare_outputs(const Arguments& args, Session& s) {
  return (!s.picture || prepare_output(s.svg_out, args.svg)) && (!s.midi || prepare_output(s.midi_out, args.midi)) &&
         (!s.audio || prepare_output(s.audio_out, args.audio)) && (!s.stems || s.stems->prepare());
}

// Completes every output, after a reading that went well so far when `ok`:
// the files take their names only when the stream was read whole and
// well-formed, every output was written whole, and each is ready to take
// its name. False when one failed, with the reason printed.
bool finish_outputs(const Arguments& args, std::uint64_t stream_end, std::uint64_t played_end, bool ok,
                    bool well_formed, const std::atomic<bool>* stop, Session& s) {
  if (s.picture && ok) {
    // the picture's title names the file as it is
    const std::string title = args.input == kStandardStream ? "standard input" : args.input;
    const std::string svg = s.picture->svg(title, stream_end);
    ok = write_all(s.svg_out, args.svg, std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()), stop);
  }
  if (s.midi && ok) ok = write_midi(*s.midi, played_end, s.midi_out, args.midi, stop);
  // a WAV file that is full keeps what fits, and so do the files beside it
  SoundEnd sound = SoundEnd::kWhole;
  if (s.audio) {
    s.audio->finish(played_end, *s.fading);
    sound = close_sound(*s.sound);
  }
  if (s.stems) sound = std::max(sound, s.stems->complete(played_end));
  if (s.listing) ok = finish_stdout() && ok;
  if (!(ok && well_formed && sound != SoundEnd::kFailed && prepare_outputs(args, s))) {
    abandon_outputs(s);
    return false;
  }
  if (s.picture) ok = finish_output(s.svg_out, args.svg, true, args.verbose) && ok;
  if (s.midi) ok = finish_output(s.midi_out, args.midi, true, args.verbose) && ok;
  if (s.audio) ok = finish_output(s.audio_out, args.audio, true, args.verbose) && ok;
  if (s.stems) ok = s.stems->commit(args.verbose) && ok;
  return ok && sound == SoundEnd::kWhole;
}

}  // namespace

int run(int argc, char** argv) {
  int status = 0;
  // a standard error that is the stream itself (2>>song.evt) was refused by
  // then, without a word: the faults found, and every other line, would be
  // written into what is read
  const std::optional<Arguments> args = parse_arguments(argc, argv, status);
  if (!args) return status;
  std::unique_ptr<logtoevt::FileHandle> in = open_input(args->input);
  if (!in) return kExitNotWellFormed;
  Session s;
  s.files.add_input(in->identity(), args->input);
  if (!open_outputs(*args, s)) return kExitNotWellFormed;
  // a message names the stream as the shell would write it
  const std::string shown = logtoevt::shown_file_name(args->input, false);
  // a signal lets a sound's file be completed, and leaves out the other files
  const std::atomic<bool>* stop = listed(*args) ? nullptr : stop_on_interrupt();
  if (!start_previews(*args, stop, s)) return kExitNotWellFormed;
  Dump dump(shown, s.listing ? &*s.listing : nullptr, s.picture ? &*s.picture : nullptr);
  connect(s, *args, dump);
  logtoevt::EventStreamReader reader;
  const Reading reading = read_stream(*in, shown, reader, dump, s.renders(), args->preview, stop);
  bool ok = reading != Reading::kFailed;
  const bool read_whole = reading == Reading::kToTheEnd && !reader.lost_framing();
  const std::uint64_t stream_end = reader.frame();
  std::uint64_t played_end = stream_end;
  bool well_formed = dump.well_formed();
  if (s.loop_check && read_whole && well_formed)
    well_formed = check_and_play_loop(*args, shown, reader, dump, stop, s, ok, played_end);
  if (stop != nullptr && stop->load()) return stopped_by_signal(*args, s);
  // a looping stream plays on past its last frame, through the passes and the fade
  if (read_whole) warn_of_a_part_past_the_end(shown, args->preview, played_end, played_end != stream_end);
  ok = finish_outputs(*args, stream_end, played_end, ok, well_formed, stop, s);
  // a signal while a pipe's reader kept a write waiting: every output was abandoned
  if (!ok && stop != nullptr && stop->load()) return 128 + logtoevt::interrupting_signal();
  return ok && well_formed ? 0 : kExitNotWellFormed;
}

}  // namespace evtdump
