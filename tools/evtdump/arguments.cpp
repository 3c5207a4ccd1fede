/*
 * Turns the command line of evtdump into one Arguments value, or into an exit status when the
 * program is to end instead. The options are registered first, bound to that value or given
 * callbacks that write into it, and only then does the parse run and fill it. Problems are caught
 * in three stages: a single value in its validator or callback, clashes between outputs in the
 * callback of the whole parse, and the rest after the parse, one refusal at a time. The later
 * checks rely on the earlier ones, so their order matters.
 */
#include "evtdump/arguments.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "cli/shown_name.h"
#include "evtdump/preview_options.h"
#include "evtdump/sound_file.h"
#include "logtoevt/logtoevt.h"

namespace evtdump {

namespace {

// The bounds of the loop's options: an offset within any stream that a
// file holds, passes and a fade that a preview can render in a day.
constexpr double kLargestOffset = 1e15;
constexpr double kMostPasses = 10000;
// In seconds, so a fade lasts an hour at most.
constexpr double kLongestFade = 3600;

// A validator of a decimal number within a range, as the converter's
// command line reads its numbers.
CLI::Validator decimal_in(double low, double high, bool whole) {
  // CLI11 takes an empty string from a validator as acceptance and any other text as the error to
  // show. The bounds are captured by value because the validator runs during the parse, long after
  // this call has returned.
  return CLI::Validator([=](const std::string& text) { return number_problem(text, low, high, whole); }, "", "");
}

// Adds the options of the sound and of the part of the song.
void add_preview_options(CLI::App& app, Arguments& args) {
  // The callbacks below keep references into args and run only when the command line is parsed,
  // after this function has returned. The caller's Arguments must therefore stay alive and in
  // place until the parse is over.
  logtoevt::PreviewSettings& p = args.preview;
  app.add_option("--audio", args.audio, "Sound into FILE: .wav, .flac, .ogg; - for WAV out")->type_name("FILE");
  // CLI11 runs the check before the callback, so the text is already known to be a whole number
  // from 1000 to 384000 when it is converted, and the cast to int cannot overflow. Whether the
  // chosen sound format takes that rate is a matter of two options together and is settled after
  // the parse.
  app.add_option_function<std::string>(
         "--sample-rate", [&p](const std::string& text) { p.sample_rate = static_cast<int>(number_value(text)); },
         "Samples per second (default 44100)")
      ->type_name("HZ")
      ->check(decimal_in(1000, 384000, true));
  app.add_option_function<std::string>(
         "--ticks-per-second", [&p](const std::string& text) { p.ticks_per_second = number_value(text); },
         "Frame ticks per second (default 60)")
      ->type_name("N")
      ->check(decimal_in(0.001, 100000, false));
  app.add_option_function<std::string>(
         "--voices",
         [&p](const std::string& text) {
           const std::optional<unsigned> voices = parse_voices(text);
           // A ValidationError is one of CLI11's parse errors, so throwing it here ends the parse
           // just as a failed check does. The voices set before stay untouched, since the
           // assignment comes after the test.
           if (!voices) throw CLI::ValidationError("--voices", "a list of voices 1 to 5 such as 1,3: " + text);
           p.voices = *voices;
         },
         "Only these voices sound, are listed and get a MIDI track, such as 1,3")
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
  // Registers one option that reads a time into the given field. The callback keeps the pointer
  // `name` and a reference to `seconds`, so the name has to be a string literal or live as long,
  // and the field has to outlast the parse.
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
  // the loop: the byte where the driver goes on, and how the previews play it
  LoopSettings& loop = args.loop;
  // The offset is converted from the text itself, not by way of a double. The bound of 1e15 lies
  // below 2^53, so the range check in doubles is still exact to the byte.
  app.add_option_function<std::string>(
         "--loop", [&loop](const std::string& text) { loop.offset = std::stoull(text); },
         "The stream loops from byte OFFSET on: it is checked, marked, and played --loops times")
      ->type_name("OFFSET")
      ->check(decimal_in(0, kLargestOffset, true));
  app.add_option_function<std::string>(
         "--loops", [&loop](const std::string& text) { loop.passes = static_cast<unsigned>(std::stoul(text)); },
         "Passes of the loop that the sound, the stems and the notes play (default 1)")
      ->type_name("N")
      ->check(decimal_in(1, kMostPasses, true));
  app.add_option_function<std::string>(
         "--fade", [&loop](const std::string& text) { loop.fade_seconds = number_value(text); },
         "Fade out over SECONDS after the last pass of the loop, and end there")
      ->type_name("SECONDS")
      ->check(decimal_in(0, kLongestFade, false));
  time_option("--from", p.from_seconds, "Start at TIME (m:ss.s, h:mm:ss or seconds)");
  time_option("--to", p.to_seconds, "End at TIME (m:ss.s, h:mm:ss or seconds)");
}

}  // namespace

// Returns the arguments, or nothing when the program is to end. `status` is written only in the
// second case; when arguments come back it still holds whatever the caller put there.
std::optional<Arguments> parse_arguments(int argc, char** argv, int& status) {
  CLI::App app{
      "Lists the events of an event stream, one line each, and checks its framing.\n"
      "Frames are counted from 1: an event's frame is the frame tick of the register log that wrote it.\n",
      "evtdump"};
  Arguments args;
  // Kept to ask after the parse whether an input was named at all. A plain - counts as named, so a
  // stream can still be read from a terminal when it is asked for explicitly.
  CLI::Option* input =
      app.add_option("INPUT", args.input, "The event stream; - or nothing reads standard input (not a terminal)")
          ->type_name("");
  app.add_flag("--csv", args.csv, "Print CSV with a header row instead of aligned columns");
  app.add_flag("-f,--force", args.force, "Replace an existing file; write a sound or MIDI file to a terminal");
  app.add_flag("-v,--verbose", args.verbose,
               "Say how each output file took its bytes: a new file, or a replacement under its name");
  app.add_option("--svg", args.svg,
                 "Draw the stream as an SVG picture into FILE (- for standard output) "
                 "instead of listing it")
      ->type_name("FILE");
  app.add_option("--midi", args.midi,
                 "Write the notes as a Standard MIDI File into FILE (- for standard output) "
                 "instead of listing them")
      ->type_name("FILE");
  app.add_option("--stems", args.stems,
                 "Write the sound of each voice that plays alone into DIR/voice-N.wav, each as long as the mix, "
                 "instead of listing the stream")
      ->type_name("DIR");
  app.add_option_function<std::string>(
         "--bpm",
         [&args](const std::string& text) {
           const std::optional<double> bpm = logtoevt::parse_bpm(text);
           if (!bpm) throw CLI::ValidationError("--bpm", std::string(logtoevt::kBpmProblem) + text);
           args.bpm = *bpm;
         },
         "The MIDI file's tempo, 20 to 999 (default: estimated from the key-ons)")
      ->type_name("N");
  // a picture, a sound or a MIDI file is made instead of the listing, so a
  // listing's form means nothing with them
  app.callback([&args] {
    // This callback runs once the options have been stored, so it sees the final names whatever
    // their order on the command line. --stems is missing from the table because it names a
    // folder, and has its own test against --csv.
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--svg", &args.svg}, {"--audio", &args.audio}, {"--midi", &args.midi}};
    if (args.csv && !args.stems.empty())
      throw CLI::ParseError("--csv and --stems cannot be used together", CLI::ExitCodes::ExcludesError);
    for (const auto& [option, name] : outputs)
      if (args.csv && !name->empty())
        throw CLI::ParseError(std::string("--csv and ") + option + " cannot be used together",
                              CLI::ExitCodes::ExcludesError);
    // one would land in the middle of the other
    for (std::size_t i = 0; i < std::size(outputs); ++i)
      for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
        // An empty name means the option was not given, so two absent outputs do not count as a
        // clash. With --svg x --midi x, the pair i = 0, j = 2 is refused; two outputs to - are
        // refused in the same way, as both would go to standard output.
        const std::string& name = *outputs[i].second;
        if (name.empty() || name != *outputs[j].second) continue;
        throw CLI::ParseError(std::string(outputs[i].first) + " and " + outputs[j].first + " cannot both write into " +
                                  logtoevt::shown_file_name(name, true),
                              CLI::ExitCodes::ExcludesError);
      }
  });
  add_preview_options(app, args);
  app.set_version_flag("--version", "evtdump " + std::string(logtoevt::version()));
  app.footer(
      "Exit status: 0 well-formed, 1 not well-formed, or a file not read or written\n"
      "(a line on standard error names it), 2 wrong usage, 130, 129, 143 a sound\n"
      "stopped by SIGINT, SIGHUP, SIGTERM, 141 the reader of the output went away.\n");
  static constexpr std::string_view kUsage =
      "Usage: evtdump [--csv | [--svg FILE] [--audio FILE] [--midi FILE] [--stems DIR]] [preview options] [INPUT]\n";
  // the stream named, or standard input
  const auto inputs_of = [](const logtoevt::ArgumentsRead& read) {
    return read.operands.empty() ? std::vector<std::string>{std::string(kStandardStream)} : read.operands;
  };
  // A value here means the run is over and carries its exit status. Below this block the options
  // are filled in and the checks may read them.
  if (const std::optional<int> end = logtoevt::parse_or_exit(app, argc, argv, kUsage, inputs_of)) {
    status = *end;
    return std::nullopt;
  }
  // a wrong usage that the parser cannot see, told as the parser tells its own
  auto refuse = [&](const std::string& problem) {
    // The usage text is a string_view, hence its printing by length. The lambda returns nullopt,
    // so each check below can report, set the status and leave in a single return statement.
    std::fprintf(stderr, "evtdump: %s\n%.*sTry 'evtdump --help' for more information.\n",
                 logtoevt::shown_text(problem).c_str(), static_cast<int>(kUsage.size()), kUsage.data());
    status = logtoevt::kExitUsage;
    return std::nullopt;
  };
  // nothing named: without a pipe or a file behind it, the program would
  // wait in silence for a stream typed on the keyboard
  if (input->count() == 0 && ::isatty(0) != 0) return refuse("no event stream named, and standard input is a terminal");
  // An option left out and one given as "" both leave an empty string, and an empty string counts
  // as not given elsewhere. Only the count tells them apart; without this test, --svg "" would be
  // silently ignored.
  for (const char* option : {"--svg", "--audio", "--midi", "--stems"})
    if (app.get_option(option)->count() != 0 && app.get_option(option)->as<std::string>().empty())
      return refuse(std::string(option) + ": an empty name is no file");
  // The count is asked rather than the value, so that even --loops 1, which equals the default, is
  // refused without a loop.
  for (const char* option : {"--loops", "--fade"})
    if (app.get_option(option)->count() != 0 && !args.loop.offset)
      return refuse(std::string(option) + ": only with --loop OFFSET, the byte where the loop starts");
  if (args.stems == kStandardStream) return refuse("--stems: a folder, not standard output");
  // The ends are compared only when the end is not negative. From 90 to 60 seconds is refused,
  // while an end equal to the start passes.
  if (args.preview.to_seconds >= 0 && args.preview.to_seconds < args.preview.from_seconds)
    return refuse("--to: the end lies before the start (--from)");
  // This has to come before the sample rate check, which dereferences the format found for the
  // same name.
  if (!args.audio.empty() && !sound_format(args.audio))
    return refuse(logtoevt::shown_file_name(args.audio, true) +
                  ": not a sound file name: it ends in .wav, .flac or .ogg, or is - for WAV");
  if (!args.audio.empty() && args.preview.sample_rate > highest_sample_rate(*sound_format(args.audio)))
    return refuse("--sample-rate: " + logtoevt::shown_file_name(args.audio, true) + " takes at most " +
                  std::to_string(highest_sample_rate(*sound_format(args.audio))) + " Hz");
  return args;
}

}  // namespace evtdump
