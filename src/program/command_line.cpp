/*
 * Turns the arguments into a CommandLine, or into an exit status when the run ends there. The
 * parse checks the values one at a time, through validators that return a problem text, empty when
 * the value is accepted. The texts of --channels and --loop wait in local strings and are parsed
 * into the request afterwards. Then come the rules between options, which depend on their order,
 * since later ones rely on what earlier ones have refused or filled in. A refusal goes through
 * usage_error, whose result becomes the status.
 */
#include "program/command_line.h"

#include <CLI/CLI.hpp>
#include <limits>

#include "cli/options.h"
#include "cli/shown_name.h"
#include "logtoevt/logtoevt.h"
#include "platform/signals.h"
#include "program/output_names.h"

namespace logtoevt {

namespace {

// The help formatter, the parse and usage_error all take this one text, so a change here shows in
// each of them.
constexpr std::string_view kUsageLine =
    "Usage: logtoevt [OPTIONS] INPUT [OUTPUT]\n"
    "       logtoevt [OPTIONS] -o DIR FILE...\n";

// --help shows both forms of the command line in its usage lines.
class UsageFormatter final : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override { return std::string(kUsageLine); }
};

// Why the value of -j is no number of conversions, or "": digits only,
// not 0, and within what an unsigned number holds (more than the batch
// runs at once anyway).
std::string jobs_problem(const std::string& value) {
  // The returned text follows the convention of CLI::Validator: empty accepts the value, anything
  // else is the message of the refusal.
  const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
  // Leading zeros are skipped before the digits are counted: 007 has one digit that matters. A
  // value of zeros only finds no such digit and is refused, so a parsed 0 can stand for "no -j
  // given" further down.
  const std::size_t first = value.find_first_not_of('0');
  const std::string quoted = "'" + value + "'";
  if (!digits || first == std::string::npos) return quoted + " is not a number of conversions at once (1 or more)";
  // The limit goes by the count of digits, not the value: with a 32-bit unsigned, digits10 is 9,
  // so nine digits pass and ten do not, whatever they are. That way the text needs no conversion
  // here that could overflow.
  const bool fits = value.size() - first <= std::numeric_limits<unsigned>::digits10;
  if (!fits) return quoted + " is too many conversions at once";
  return {};
}

// Why the value of a byte budget is no number of bytes, or "".
std::string bytes_problem(const std::string& value) {
  // Zero is refused because request.stats, set at the end of the parse, takes a max_frame_bytes of
  // 0 as the option not given.
  const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
  const std::size_t first = value.find_first_not_of('0');
  const std::string quoted = "'" + value + "'";
  if (!digits || first == std::string::npos) return quoted + " is not a number of bytes (1 or more)";
  // digits10 is 19 here, and every number of 19 digits fits in 64 bits.
  if (value.size() - first > std::numeric_limits<std::uint64_t>::digits10) return quoted + " is too many bytes";
  return {};
}

// The digits of `text`, as a number, when they fit in `limit`.
std::optional<std::uint64_t> number_within(std::string_view text, std::uint64_t limit) {
  // Expects digits only, and a limit of at least 9, or the subtraction below would wrap. An empty
  // text would give 0, so parse_loop asks all_digits first.
  std::uint64_t n = 0;
  for (const char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, so n never passes the limit or overflows. With the limit
    // 4294967295 and n at 429496729, a last digit 5 gives 4294967290 / 10 = 429496729 and passes;
    // a 6 gives 429496728 and is refused.
    if (n > (limit - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The largest loop start taken: far past any log, and small enough that the
// frame after the loop is still a number.
constexpr std::uint64_t kLastLoopFrame = std::numeric_limits<std::uint32_t>::max();

}  // namespace

// Returns the problem, or "" when the text is good; `loop` is written only in the good case. It
// runs twice on one text: as the validator of --loop into a scratch value, then into the request.
std::string parse_loop(const std::string& text, LoopChoice& loop) {
  const std::string quoted = "'" + text + "'";
  if (text == "auto") {
    loop = {LoopMode::kAuto, 0};
    return {};
  }
  if (all_digits(text)) {
    const std::optional<std::uint64_t> frame = number_within(text, kLastLoopFrame);
    if (!frame) return quoted + " is a frame past any log's end";
    if (*frame == 0) return quoted + " is no frame: frames are numbered from 1";
    loop = {LoopMode::kFrame, *frame};
    return {};
  }
  // M:SS.hh, as the report writes durations
  const std::size_t colon = text.find(':');
  // Without a colon the minutes below are the whole text, which does no harm, as time_form asks
  // for the colon first.
  const std::size_t dot = text.find('.');
  const std::string_view minutes = std::string_view(text).substr(0, colon);
  // The order matters: the colon and the lengths are settled before the substr calls, which would
  // throw on a position past the end. In 1:05.50 the colon is at 1, the dot at 4 and the size 7.
  // 1:5.50 has its dot at 3 and is refused, so seconds and hundredths have exactly two digits
  // each.
  const bool time_form = colon != std::string::npos && dot == colon + 3 && text.size() == dot + 3 &&
                         all_digits(minutes) && all_digits(text.substr(colon + 1, 2)) &&
                         all_digits(text.substr(dot + 1));
  if (!time_form) return quoted + " is neither auto, a frame (1 or more) nor a time M:SS.hh";
  // Two digits are certain by now, so stoi cannot throw.
  const int seconds = std::stoi(text.substr(colon + 1, 2));
  if (seconds > 59) return quoted + " has " + std::to_string(seconds) + " seconds, and a minute has 60";
  // A minute is 3600 ticks, so up to 1193046 minutes pass, and the products below stay far inside
  // 64 bits.
  const std::optional<std::uint64_t> whole_minutes = number_within(minutes, kLastLoopFrame / 3600);
  if (!whole_minutes) return quoted + " is a time past any log's end";
  const std::uint64_t hundredths =
      *whole_minutes * 6000 + static_cast<std::uint64_t>(seconds) * 100 + std::stoul(text.substr(dot + 1));
  // the frame tick that starts nearest to the time: 60 ticks are 100
  // hundredths, and a tick's start written in hundredths is never half a
  // tick off
  const std::uint64_t tick = (hundredths * 6 + 5) / 10;
  // Ticks count from 0 and frames from 1. 0:01.50 is 150 hundredths, (900 + 5) / 10 = tick 90,
  // hence frame 91; 0:00.00 is frame 1.
  loop = {LoopMode::kFrame, tick + 1};
  return {};
}

// `status` is set only when nothing is returned.
std::optional<CommandLine> parse_command_line(int argc, char** argv, int& status) {
  CLI::App app{
      "Converts a YM2612 register log into the event stream of five voices.\n"
      "Without OUTPUT it writes INPUT's name with .evt in place of its extension,\n"
      "beside it. Started without arguments, it asks for the two file names.\n"
      "With -o DIR it converts every FILE into DIR/NAME.evt, several at once.\n",
      "logtoevt"};
  app.formatter(std::make_shared<UsageFormatter>());
  // The options bind to the fields of this object by reference, so it has to stay in place until
  // the parse is over.
  CommandLine line;
  ConversionRequest& request = line.request;
  // Some options are kept by pointer because count() tells an option given an empty value from one
  // not given, which the string alone cannot.
  const CLI::Option* folder_option =
      app.add_option("-o,--output-dir", line.folder, "Convert every FILE into DIR/NAME.evt (DIR must exist)")
          ->type_name("DIR");
  app.add_option("-j,--jobs", line.jobs,
                 "Conversions at once in a batch (default: the usable processors; at most " +
                     std::to_string(kThreadsWithTemporaryFiles) + ")")
      ->type_name("N")
      ->check(CLI::Validator(jobs_problem, "", "COUNT"));
  app.add_flag("-f,--force", request.force, "Replace an existing output; write to a terminal");
  app.add_flag("-q,--quiet", line.quiet, "Print failures only: no warnings, no summary of a batch");
  app.add_flag("-v,--verbose", request.verbose,
               "Say how each output file took its bytes, and the notes (notes carried up an octave)");
  app.add_flag("--strict", request.strict, "A warning fails its file: the output is not replaced");
  app.add_flag("--stats", line.stats, "Print the budget report of each file on standard error");
  const CLI::Option* report_option =
      app.add_option("--stats-json", line.stats_json, "Write the budget report as JSON Lines; - is standard output")
          ->type_name("FILE");
  std::string channels;
  app.add_option("--channels", channels,
                 "The chip's FM channels of voices 1 to 5, in voice order (default 1,2,3,4,5; channel 6 "
                 "is port 1's third)")
      ->type_name("LIST")
      ->check(CLI::Validator(
          [](const std::string& value) {
            // A scratch array: the validator only judges the text, and the request gets its
            // channels after the parse.
            std::array<int, kVoices> parsed{};
            return parse_channels_text(value, parsed);
          },
          "", "CHANNELS"));
  app.add_flag("--keep-end", request.keep_end,
               "End the stream with the idle ticks after the last change (the report's trailing idle "
               "ticks), so that a driver looping it keeps the beat");
  std::string loop;
  app.add_option("--loop", loop,
                 "End the stream after one pass of the song's loop, found (auto) or from its first frame "
                 "or time M:SS.hh to the log's end, and say where a driver goes round (the report's loop "
                 "offset)")
      ->type_name("auto|FRAME|M:SS.hh")
      ->check(CLI::Validator(
          [](const std::string& value) {
            LoopChoice parsed;
            return parse_loop(value, parsed);
          },
          "", "LOOP"));
  app.add_option("--max-frame-bytes", request.max_frame_bytes,
                 "Warn of each frame over N bytes, the buffer a driver reads a frame's events into")
      ->type_name("N")
      ->check(CLI::Validator(bytes_problem, "", "BYTES"));
  app.add_option("--max-bytes", request.max_bytes, "Warn of a stream over N bytes")
      ->type_name("N")
      ->check(CLI::Validator(bytes_problem, "", "BYTES"));
  const CLI::Option* midi_option =
      app.add_option("--midi", request.midi,
                     "Write the log's own notes, six channels and the samples' drums, as a Standard MIDI File "
                     "into FILE (- for standard output)")
          ->type_name("FILE");
  const CLI::Option* bpm_option = app.add_option_function<std::string>(
                                         "--bpm",
                                         [&request](const std::string& text) {
                                           const std::optional<double> bpm = parse_bpm(text);
                                           // The value is converted during the parse, so a bad one
                                           // leaves the callback as a CLI11 validation error, like
                                           // the refusal of a validator.
                                           if (!bpm)
                                             throw CLI::ValidationError("--bpm", std::string(kBpmProblem) + text);
                                           request.bpm = *bpm;
                                         },
                                         "The MIDI file's tempo, 20 to 999 (default: estimated from the key-ons)")
                                      ->type_name("N");
  // Being required, the list holds at least one name after a good parse, which files[0] below
  // relies on.
  app.add_option("FILE", line.files, "INPUT [OUTPUT], or with -o the register logs; - is standard input or output")
      ->required()
      ->type_name("");
  app.set_version_flag("--version", std::string("logtoevt ") + std::string(version()));
  app.footer(
      "Exit status: 0 converted, 1 failed (a line on standard error names the file\n"
      "and the reason), 2 wrong usage, 130, 129, 143 interrupted by SIGINT, SIGHUP,\n"
      "SIGTERM, 141 the reader of the output went away. A failed run leaves an\n"
      "existing output file as it was.\n");
  // a batch reads every FILE, one log its first: INPUT [OUTPUT]
  const auto inputs_of = [folder_option](const ArgumentsRead& read) {
    // Fewer than two operands are returned as they are, so front() is never asked of an empty
    // list.
    if (read.has(folder_option) || read.operands.size() < 2) return read.operands;
    return std::vector<std::string>{read.operands.front()};
  };
  if (const std::optional<int> end = parse_or_exit(app, argc, argv, kUsageLine, inputs_of)) {
    status = *end;
    return std::nullopt;
  }
  // The results can be dropped, as the validators have accepted the same texts. An empty text
  // leaves the request's default.
  if (!channels.empty()) parse_channels_text(channels, request.channels);
  if (!loop.empty()) parse_loop(loop, request.loop);
  // an empty name would read as no report asked for, and lose it unsaid
  if (report_option->count() != 0 && line.stats_json.empty()) {
    status = usage_error("--stats-json: an empty name is no file");
    return std::nullopt;
  }
  if (midi_option->count() != 0 && request.midi.empty()) {
    status = usage_error("--midi: an empty name is no file");
    return std::nullopt;
  }
  // An empty name after --midi was refused just above, so an empty request.midi here means that
  // the option was not given.
  if (bpm_option->count() != 0 && request.midi.empty()) {
    status = usage_error("--bpm: is the tempo of the MIDI file, and no --midi FILE is asked");
    return std::nullopt;
  }
  if (!request.midi.empty() && !line.folder.empty()) {
    status = usage_error("--midi: is for one log (INPUT [OUTPUT]), not a batch (-o DIR)");
    return std::nullopt;
  }
  // Has to come before the checks below, which read an empty folder as the form for one log.
  if (folder_option->count() != 0 && line.folder.empty()) {
    status = usage_error("-o: an empty name is no folder");
    return std::nullopt;
  }
  if (line.folder.empty() && line.files.size() > 2) {
    status = usage_error("The following argument was not expected: " + shown_file_name(line.files[2], false) +
                         " (a batch needs -o DIR)");
    return std::nullopt;
  }
  // INPUT alone: NAME.evt beside it, as other converters name their output
  if (line.folder.empty() && line.files.size() == 1) {
    // Fills in the second name, so that files[1] exists for the code below.
    line.files.push_back(output_name_beside(line.files[0]));
    if (line.files[1] == line.files[0] && line.files[0] != kStandardStream) {
      status = usage_error(shown_file_name(line.files[0], false) +
                           ": already ends in .evt, so it would be its own output (name the OUTPUT)");
      return std::nullopt;
    }
  }
  // A 0 means that -j was not given, since jobs_problem refuses it as a value.
  if (line.folder.empty() && line.jobs != 0) {
    status = usage_error("-j is for a batch (-o DIR)");
    return std::nullopt;
  }
  // Exactly two names are left here: more were refused, and a single one was completed. The three
  // checks allow standard output one writer at most. A batch needs none of them, as --midi is
  // already refused with a folder.
  if (line.folder.empty()) {
    request.input = line.files[0];
    request.output = line.files[1];
    if (line.stats_json == kStandardStream && request.output == kStandardStream) {
      status = usage_error("--stats-json -: the events already go to standard output");
      return std::nullopt;
    }
    if (request.midi == kStandardStream && request.output == kStandardStream) {
      status = usage_error("--midi -: the events already go to standard output");
      return std::nullopt;
    }
    if (request.midi == kStandardStream && line.stats_json == kStandardStream) {
      status = usage_error("--midi - and --stats-json - cannot both write to standard output");
      return std::nullopt;
    }
  }
  // the JSON report needs the counted stream as much as --stats does
  request.stats = line.stats || !line.stats_json.empty() || request.max_frame_bytes != 0;
  return line;
}

int usage_error(std::string_view problem) { return print_usage_error("logtoevt", problem, kUsageLine); }

}  // namespace logtoevt
