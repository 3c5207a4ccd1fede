// evtdump: reads an event stream, prints one line per event (or CSV, an
// SVG piano roll of the song, its sound or its notes as a MIDI file) and
// checks its framing. Exit
// status 0 for a well-formed stream, 1 when it is not or cannot be read,
// 2 for wrong usage.
#include <CLI/CLI.hpp>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "evtdump/listing.h"
#include "evtdump/preview_options.h"
#include "cli/options.h"
#include "cli/shown_name.h"
#include "evtdump/sound_file.h"
#include "logtoevt/logtoevt.h"
#include "platform/file_system.h"
#include "platform/output_file.h"
#include "platform/signals.h"
#include "preview/audio_renderer.h"
#include "preview/midi_file.h"
#include "preview/piano_roll.h"
#include "logtoevt/event_stream.h"

namespace evtdump {

namespace {

using logtoevt::StreamFault;

constexpr int kExitNotWellFormed = 1;
constexpr std::string_view kStandardStream = "-";

struct Arguments {
  std::string input = std::string(kStandardStream);
  bool csv = false;
  std::string svg;    // empty: no picture
  std::string audio;  // empty: no sound
  std::string midi;   // empty: no MIDI file
  bool force = false;  // replace existing files; binary data onto a terminal
  logtoevt::PreviewSettings preview;
};

// Hands each event to the listing, the picture and the sound, and reports
// each fault.
class Dump final : public logtoevt::StreamVisitor {
 public:
  Dump(std::string_view name, Listing* listing, logtoevt::PianoRoll* picture) : name_(name), listing_(listing), picture_(picture) {}

  // The sound goes into `sink` as the events pass.
  void render_into(logtoevt::AudioRenderer* audio, logtoevt::SampleSink* sink) {
    audio_ = audio;
    sink_ = sink;
  }
  void write_notes_into(logtoevt::MidiFile* midi) { midi_ = midi; }

  // Only the frames of this part are listed (`last` included).
  void list_frames(std::uint64_t first, std::uint64_t last) {
    first_listed_ = first;
    last_listed_ = last;
  }

  // Only the events of these voices are listed (bit v - 1 for voice v),
  // with every delay event, which carries the frames.
  void list_voices(unsigned voices) { listed_voices_ = voices; }

  void on_event(const logtoevt::StreamEvent& event) override {
    const bool voice_listed = event.channel == 0 || (listed_voices_ >> (event.channel - 1) & 1u) != 0;
    if (listing_ != nullptr && voice_listed && event.frame >= first_listed_ && event.frame <= last_listed_)
      listing_->add(event);
    if (picture_ != nullptr) picture_->add(event);
    if (audio_ != nullptr) audio_->add(event, *sink_);
    if (midi_ != nullptr) midi_->add(event);
  }

  void on_fault(StreamFault fault, std::uint64_t offset, std::uint8_t byte) override {
    well_formed_ = false;
    const auto at = static_cast<unsigned long long>(offset);
    const std::string_view kind = logtoevt::event_kind_name(logtoevt::describe_command(byte).kind);
    const int name_size = static_cast<int>(name_.size());
    switch (fault) {
      case StreamFault::kNoLeadingDelay:
        std::fprintf(stderr,
                     "evtdump: %.*s: byte offset %llu: the stream does not begin with a delay event (byte %d)\n",
                     name_size, name_.data(), at, byte);
        break;
      case StreamFault::kNeverWritten:
        std::fprintf(stderr,
                     "evtdump: %.*s: byte offset %llu: command byte %d is never written; the rest is not read\n",
                     name_size, name_.data(), at, byte);
        break;
      case StreamFault::kCutShort:
        std::fprintf(stderr, "evtdump: %.*s: byte offset %llu: %.*s event (command byte %d) cut short at the end\n",
                     name_size, name_.data(), at, static_cast<int>(kind.size()), kind.data(), byte);
        break;
    }
  }

  bool well_formed() const { return well_formed_; }

 private:
  std::string_view name_;
  Listing* listing_;
  logtoevt::PianoRoll* picture_;
  logtoevt::AudioRenderer* audio_ = nullptr;
  logtoevt::SampleSink* sink_ = nullptr;
  logtoevt::MidiFile* midi_ = nullptr;
  std::uint64_t first_listed_ = 0;
  unsigned listed_voices_ = 0x1F;
  std::uint64_t last_listed_ = UINT64_MAX;
  bool well_formed_ = true;
};

// A number's text that is not nan or inf, which every range would let by;
// what is wrong, or nothing.
std::string finite_number(const std::string& text) {
  const double value = std::strtod(text.c_str(), nullptr);
  return std::isfinite(value) ? std::string() : "a number of 0.001 to 100000: " + text;
}

// Adds the options of the sound and of the part of the song.
void add_preview_options(CLI::App& app, Arguments& args) {
  logtoevt::PreviewSettings& p = args.preview;
  app.add_option("--audio", args.audio,
                 "Sound into FILE: .wav, .flac, .ogg; - for WAV out")
      ->type_name("FILE");
  app.add_option("--sample-rate", p.sample_rate, "Samples per second (default 44100)")
      ->type_name("HZ")
      ->check(CLI::Range(1000, 384000));
  app.add_option("--ticks-per-second", p.ticks_per_second,
                 "Frame ticks per second (default 60)")
      ->type_name("N")
      ->check(finite_number)
      ->check(CLI::Range(0.001, 100000.0));
  app.add_option_function<std::string>(
         "--voices",
         [&p](const std::string& text) {
           const std::optional<unsigned> voices = parse_voices(text);
           if (!voices) throw CLI::ValidationError("--voices", "a list of voices 1 to 5 such as 1,3: " + text);
           p.voices = *voices;
         },
         "Only these voices sound, such as 1,3")
      ->type_name("LIST");
  app.add_option_function<std::string>(
         "--wave",
         [&p](const std::string& text) {
           const std::optional<logtoevt::Wave> wave = parse_wave(text);
           if (!wave) throw CLI::ValidationError("--wave", "sine, square or saw: " + text);
           p.wave = *wave;
         },
         "sine (default), square or saw")
      ->type_name("WAVE");
  const auto time_option = [&app](const char* name, double& seconds, const char* help) {
    app.add_option_function<std::string>(
           name,
           [name, &seconds](const std::string& text) {
             const std::optional<double> t = parse_time(text);
             if (!t) throw CLI::ValidationError(name, "a time as m:ss.s, h:mm:ss or seconds, up to 10^9 s: " + text);
             seconds = *t;
           },
           help)
        ->type_name("TIME");
  };
  time_option("--from", p.from_seconds, "Start at TIME (m:ss.s or seconds)");
  time_option("--to", p.to_seconds, "End at TIME (m:ss.s or seconds)");
}

// The arguments, or the exit status when the program ends while parsing
// them.
std::optional<Arguments> parse_arguments(int argc, char** argv, int& status) {
  CLI::App app{
      "Lists the events of an event stream, one line each, and checks its framing.\n"
      "Frames are counted from 1: an event's frame is the frame tick of the register log that wrote it.\n",
      "evtdump"};
  Arguments args;
  CLI::Option* input = app.add_option("INPUT", args.input,
                                      "The event stream; - or nothing reads standard input (not a terminal)")
                           ->type_name("");
  app.add_flag("--csv", args.csv, "Print CSV with a header row instead of aligned columns");
  app.add_flag("-f,--force", args.force, "Replace an existing file; write a sound or MIDI file to a terminal");
  app.add_option("--svg", args.svg,
                 "Draw the stream as an SVG picture into FILE (- for standard output) "
                 "instead of listing it")
      ->type_name("FILE");
  app.add_option("--midi", args.midi,
                 "Write the notes as a Standard MIDI File into FILE (- for standard output) "
                 "instead of listing them")
      ->type_name("FILE");
  // a picture, a sound or a MIDI file is made instead of the listing, so a
  // listing's form means nothing with them
  app.callback([&args] {
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--svg", &args.svg}, {"--audio", &args.audio}, {"--midi", &args.midi}};
    for (const auto& [option, name] : outputs)
      if (args.csv && !name->empty())
        throw CLI::ParseError(std::string("--csv and ") + option + " cannot be used together",
                              CLI::ExitCodes::ExcludesError);
    // one would land in the middle of the other
    for (std::size_t i = 0; i < std::size(outputs); ++i)
      for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
        const std::string& name = *outputs[i].second;
        if (name.empty() || name != *outputs[j].second) continue;
        throw CLI::ParseError(std::string(outputs[i].first) + " and " + outputs[j].first + " cannot both write into " +
                                  logtoevt::shown_file_name(name, true),
                              CLI::ExitCodes::ExcludesError);
      }
  });
  add_preview_options(app, args);
  app.set_version_flag("--version", "evtdump " + std::string(logtoevt::version()));
  app.footer("Exit status: 0 well-formed, 1 not well-formed or not readable, 2 wrong usage.\n");
  static constexpr std::string_view kUsage =
      "Usage: evtdump [--csv | [--svg FILE] [--audio FILE] [--midi FILE]] [preview options] [INPUT]\n";
  if (const std::optional<int> end = logtoevt::parse_or_exit(app, argc, argv, kUsage)) {
    status = *end;
    return std::nullopt;
  }
  // a wrong usage that the parser cannot see, told as the parser tells its own
  auto refuse = [&](const std::string& problem) {
    std::fprintf(stderr, "evtdump: %s\n%.*sTry 'evtdump --help' for more information.\n",
                 logtoevt::shown_text(problem).c_str(),
                 static_cast<int>(kUsage.size()), kUsage.data());
    status = logtoevt::kExitUsage;
    return std::nullopt;
  };
  // nothing named: without a pipe or a file behind it, the program would
  // wait in silence for a stream typed on the keyboard
  if (input->count() == 0 && ::isatty(0) != 0) return refuse("no event stream named, and standard input is a terminal");
  for (const char* option : {"--svg", "--audio", "--midi"})
    if (app.get_option(option)->count() != 0 && app.get_option(option)->as<std::string>().empty())
      return refuse(std::string(option) + ": an empty name is no file");
  if (args.preview.to_seconds >= 0 && args.preview.to_seconds < args.preview.from_seconds)
    return refuse("--to: the end lies before the start (--from)");
  if (!args.audio.empty() && !sound_format(args.audio))
    return refuse(logtoevt::shown_file_name(args.audio, true) +
                  ": not a sound file name: it ends in .wav, .flac or .ogg, or is - for WAV");
  if (!args.audio.empty() && args.preview.sample_rate > highest_sample_rate(*sound_format(args.audio)))
    return refuse("--sample-rate: " + logtoevt::shown_file_name(args.audio, true) + " takes at most " +
                  std::to_string(highest_sample_rate(*sound_format(args.audio))) + " Hz");
  return args;
}

// The named stream, or standard input; null with the reason printed. A
// pipe that this program writes itself (/dev/stdout into a pipe) would be
// read for ever: its writer never goes.
std::unique_ptr<logtoevt::FileHandle> open_input(const std::string& name) {
  logtoevt::FileSystem& fs = logtoevt::posix_file_system();
  const bool standard = name == kStandardStream;
  logtoevt::OpenResult opened = standard ? fs.open_descriptor(0) : fs.open(name, logtoevt::Access::kReadOnly, false);
  if (opened.file && logtoevt::RunFiles::is_own_pipe(fs, opened.file->identity())) opened = {nullptr, EDEADLK};
  if (!opened.file)
    std::fprintf(stderr, "evtdump: %s: %s\n", logtoevt::shown_file_name(name, false).c_str(),
                 std::strerror(opened.error));
  return std::move(opened.file);
}

// What a terminal is told it does not take: binary data (a sound, a MIDI
// file) goes there only when forced; "" for text.
struct OutputKind {
  std::string_view refused_terminal;
};
constexpr OutputKind kText{""};
constexpr OutputKind kSound{"the sound goes to a file or a pipe (| aplay)"};
constexpr OutputKind kMidi{"the MIDI file goes to a file or a pipe"};

// Opens an output by the rule of every output of the programs; false with
// the reason printed when it is refused.
bool open_output(logtoevt::Output& out, const std::string& name, logtoevt::RunFiles& run, bool force,
                 OutputKind kind) {
  using logtoevt::OutputRefusal;
  const bool binary = !kind.refused_terminal.empty();
  const logtoevt::OutputProblem p = out.open(logtoevt::posix_file_system(), name, run, {force, binary});
  if (!p) return true;
  const std::string shown = logtoevt::shown_file_name(name, true);
  switch (p.refusal) {
    case OutputRefusal::kIsInput:
      std::fprintf(stderr, "evtdump: %s: is the input; it is not replaced by the output\n", shown.c_str());
      break;
    case OutputRefusal::kIsOutput:
      std::fprintf(stderr, "evtdump: %s: is also the output %s\n", shown.c_str(),
                   logtoevt::shown_file_name(p.other, true).c_str());
      break;
    case OutputRefusal::kExists:
      std::fprintf(stderr, "evtdump: %s: %s (use -f or --force to replace it)\n", shown.c_str(), std::strerror(EEXIST));
      break;
    case OutputRefusal::kTerminal:
      std::fprintf(stderr, "evtdump: %s is a terminal: %.*s\n", shown.c_str(),
                   static_cast<int>(kind.refused_terminal.size()), kind.refused_terminal.data());
      break;
    default:
      std::fprintf(stderr, "evtdump: %s: %s\n", shown.c_str(), std::strerror(p.error != 0 ? p.error : EIO));
      break;
  }
  return false;
}

// Writes all of `bytes` into the output; false with the reason printed.
bool write_all(logtoevt::Output& out, const std::string& name, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const logtoevt::IoResult r = out.file().write(bytes);
    bytes = bytes.subspan(r.count);
    if (r.error == EINTR) continue;
    if (r.error != 0 || r.count == 0) {
      std::fprintf(stderr, "evtdump: %s: %s\n", logtoevt::shown_file_name(name, true).c_str(),
                   std::strerror(r.error != 0 ? r.error : ENOSPC));
      return false;
    }
  }
  return true;
}

// Puts a finished output in place, or, when it is not complete, leaves the
// old file as it was; false with the reason printed when it cannot be put
// in place. What a signal stopped takes a new name only.
bool finish_output(logtoevt::Output& out, const std::string& name, bool complete, bool stopped = false) {
  if (!complete) {
    out.abandon();
    return false;
  }
  const logtoevt::OutputProblem p = stopped ? out.commit_unfinished() : out.commit();
  if (!p) return true;
  std::fprintf(stderr, "evtdump: %s: %s\n", logtoevt::shown_file_name(name, true).c_str(),
               std::strerror(p.error != 0 ? p.error : EIO));
  return false;
}

// How far the stream was read.
enum class Reading : std::uint8_t { kFailed, kStopped, kToTheEnd };

// The sound and the MIDI file have all they asked for (--to): the rest of
// the stream changes neither.
bool outputs_complete(const logtoevt::AudioRenderer* audio, const logtoevt::MidiFile* midi) {
  if (audio == nullptr && midi == nullptr) return false;
  return (audio == nullptr || audio->done()) && (midi == nullptr || midi->done());
}

// Reads the stream block by block, up to its end or a framing fault, or
// until the sound and the notes have all they asked for, or the sound can
// take no more. Only a stream read to its end can end in an event cut
// short: where the outputs stop the reading, a block may end within an
// event that the next block completes.
Reading read_stream(logtoevt::FileHandle& in, const std::string& name, logtoevt::EventStreamReader& reader,
                    Dump& dump, const logtoevt::AudioRenderer* audio, const SoundFile* sound,
                    const logtoevt::MidiFile* midi, const std::atomic<bool>* stop) {
  std::array<std::uint8_t, std::size_t{64} * 1024> block;
  while (!reader.lost_framing()) {
    if (outputs_complete(audio, midi) || (sound != nullptr && sound->broken())) return Reading::kStopped;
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
    reader.feed(std::span<const std::uint8_t>(block.data(), r.count), dump);
  }
  reader.finish(dump);
  return Reading::kToTheEnd;
}

// A listing that could not all be written is a failure too.
bool finish_stdout() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  std::fprintf(stderr, "evtdump: standard output: %s\n", std::strerror(errno));
  return false;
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
  dump.list_voices(p.voices);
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

// Reads, lists, draws or sounds, and tells whether the stream was
// well-formed.
int run(int argc, char** argv) {
  int status = 0;
  const std::optional<Arguments> args = parse_arguments(argc, argv, status);
  if (!args) return status;
  std::unique_ptr<logtoevt::FileHandle> in = open_input(args->input);
  if (!in) return kExitNotWellFormed;
  logtoevt::RunFiles run_files;
  run_files.add_input(in->identity(), args->input);
  const bool listed = args->svg.empty() && args->audio.empty() && args->midi.empty();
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
  }
  if (!args->midi.empty())
    midi.emplace(logtoevt::MidiSettings{args->preview.ticks_per_second, args->preview.voices,
                                        args->preview.from_seconds, args->preview.to_seconds});
  if (listed) listing.emplace(stdout, args->csv, args->preview.ticks_per_second);
  Dump dump(shown, listing ? &*listing : nullptr, picture ? &*picture : nullptr);
  if (audio) dump.render_into(&*audio, &*sound);
  if (midi) dump.write_notes_into(&*midi);
  if (listing) list_part(dump, args->preview);
  logtoevt::EventStreamReader reader;
  const Reading reading = read_stream(*in, shown, reader, dump, audio ? &*audio : nullptr, sound ? &*sound : nullptr,
                                     midi ? &*midi : nullptr, stop);
  if (stop != nullptr && stop->load()) {
    // the sound so far, in a complete file; no picture or MIDI file of a
    // part; the status the signal's, as shells report it
    svg_out.abandon();
    midi_out.abandon();
    if (sound) finish_output(audio_out, args->audio, sound->close(), true);
    return 128 + logtoevt::interrupting_signal();
  }
  bool ok = reading != Reading::kFailed;
  if (reading == Reading::kToTheEnd && !reader.lost_framing()) warn_of_a_part_past_the_end(shown, args->preview, reader.frame());
  // a file takes its name only when the stream was read whole and well-formed
  if (picture) {
    if (ok) {
      const std::string svg = picture->svg(title, reader.frame());
      ok = write_all(svg_out, args->svg, std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()));
    }
    ok = finish_output(svg_out, args->svg, ok && dump.well_formed()) && ok;
  }
  if (midi) {
    std::vector<std::uint8_t> bytes;
    midi->finish(reader.frame(), bytes);
    if (ok) ok = write_all(midi_out, args->midi, bytes);
    ok = finish_output(midi_out, args->midi, ok && dump.well_formed()) && ok;
  }
  if (audio) {
    audio->finish(reader.frame(), *sound);
    ok = sound->close() && ok;
    ok = finish_output(audio_out, args->audio, ok && dump.well_formed()) && ok;
  }
  if (listed) ok = finish_stdout() && ok;
  return ok && dump.well_formed() ? 0 : kExitNotWellFormed;
}

}  // namespace

}  // namespace evtdump

int main(int argc, char** argv) {
  // a closed standard descriptor would be taken by the input or the picture,
  // which would then receive the listing or the messages
  logtoevt::make_standard_descriptors_valid();
  try {
    return evtdump::run(argc, argv);
  } catch (const std::exception& e) {  // out of memory, or settings the renderer refuses
    std::fprintf(stderr, "evtdump: %s\n", e.what());
    return 1;
  }
}
