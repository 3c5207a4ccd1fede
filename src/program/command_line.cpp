#include "program/command_line.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "program/batch.h"
#include "program/file_reports.h"
#include "program/console_and_files.h"
#include "program/file_errors.h"
#include "logtoevt/logtoevt.h"
#include "platform/output_file.h"
#include "platform/signals.h"

namespace logtoevt {

namespace {

constexpr std::string_view kStandardStream = "-";
constexpr std::string_view kUsageLine =
    "Usage: logtoevt [OPTIONS] INPUT [OUTPUT]\n"
    "       logtoevt [OPTIONS] -o DIR FILE...\n";
constexpr int kInputNumber = 1;
constexpr int kOutputNumber = 2;
// The input, which must exist: a mistyped name must not read as an empty log.
std::unique_ptr<FileHandle> open_input(FileSystem& fs, const std::string& name) {
  if (name == kStandardStream) {
    OpenResult in = fs.open_descriptor(0);
    if (in.file) return std::move(in.file);
    throw open_failure(in.error, kInputNumber);
  }
  check_system_file_name(fs, name, kInputNumber);
  // /dev/stdin and its like, for a standard input that was closed
  if (const int fd = fs.resolve(name).descriptor; fd >= 0 && standard_descriptor_was_closed(fd))
    throw open_failure(EBADF, kInputNumber);
  OpenResult opened = fs.open(name, Access::kReadOnly, false);
  // /dev/stdout into a pipe: its reader is this program's own reader, its
  // end never comes while this program holds its writing end
  if (opened.file && RunFiles::is_own_pipe(fs, opened.file->identity())) throw open_failure(EDEADLK, kInputNumber);
  if (opened.file) return std::move(opened.file);
  if (opened.error == ENOENT)
    throw Failure(messages::kFileNotFound, static_cast<std::uint32_t>(FailureSite::kOpenInputMissing) + kInputNumber,
                  ENOENT);
  throw open_failure(opened.error, kInputNumber);
}

// The failure for an output that the rule refused or could not put in place.
Failure output_failure(const OutputProblem& p) {
  const auto at = [](FailureSite site) { return static_cast<std::uint32_t>(site) + kOutputNumber; };
  switch (p.refusal) {
    case OutputRefusal::kNone:
    case OutputRefusal::kEmptyName:
      break;
    case OutputRefusal::kFolderMissing:
      return Failure(messages::kPathNotFound, at(FailureSite::kOpenPathMissing), ENOENT);
    case OutputRefusal::kOpen:
      return open_failure(p.error, kOutputNumber);
    case OutputRefusal::kIsInput:
      return Failure(messages::kPathFileAccess, FailureSite::kOpenSameFile);
    case OutputRefusal::kIsOutput:
      return Failure(messages::kPathFileAccess, at(FailureSite::kOpenSameOutput));
    case OutputRefusal::kExists:
      return Failure(messages::kPathFileAccess, at(FailureSite::kOpenExisting), EEXIST);
    case OutputRefusal::kTerminal:
      return Failure(messages::kPathFileAccess, at(FailureSite::kOpenTerminal));
    case OutputRefusal::kTemporary:
      return file_failure(FileOperation::kCreate, p.error, FailureSite::kOpenTemporary, kOutputNumber);
    case OutputRefusal::kSpareTemporary:
      return file_failure(FileOperation::kCreate, p.error, FailureSite::kOpenSpareTemporary, kOutputNumber);
    case OutputRefusal::kSync:
      return file_failure(FileOperation::kWrite, p.error, FailureSite::kSyncOutput);
    case OutputRefusal::kReplace:
      return file_failure(FileOperation::kCreate, p.error, FailureSite::kReplaceOutput);
    case OutputRefusal::kCopy:
      return file_failure(FileOperation::kWrite, p.error, FailureSite::kCopyOutput);
    case OutputRefusal::kWrite:
      break;
  }
  return file_failure(FileOperation::kClose, p.error, FailureSite::kCloseOutput);
}

// Opens the output by the rule of every output; the name is checked as
// the input's is first.
void open_output(FileSystem& fs, const ConversionRequest& request, RunFiles& run, Output& out) {
  if (request.output != kStandardStream) check_system_file_name(fs, request.output, kOutputNumber);
  if (const OutputProblem p = out.open(fs, request.output, run, {request.force, true}); p) throw output_failure(p);
}

// True for the sites whose failure concerns the output rather than the input.
bool concerns_output(std::uint32_t address) {
  const std::uint32_t unit = address & 0xFFFF'0000;
  if (unit == 0x1100'0000)
    return (address & 0xF) == kOutputNumber || address == static_cast<std::uint32_t>(FailureSite::kOpenSameFile);
  if (unit == 0x1200'0000) return (address & 0xF) == kOutputNumber;
  return false;
}

// The system's own words for a failure, or ours where it has none.
std::string reason_for(const Failure& failure) {
  if (failure.error != 0) return std::strerror(failure.error);
  switch (static_cast<FailureSite>(failure.address & 0xFFFF'FFF0)) {
    case FailureSite::kOpenEmptyName:
      return "empty file name";
    case FailureSite::kOpenSameFile:
      return "input and output are the same file";
    case FailureSite::kOpenSameOutput:
      return "the same file as another output of the run";
    default:
      break;
  }
  return "cannot be converted";
}

// One line in the Unix form: program, file, reason, then the report for
// those who know it; or how to force what was refused. `spare_folder` is
// the temporary folder, named when it could not take the events either.
std::string failure_line(const Failure& failure, const ConversionRequest& request, const std::string& spare_folder) {
  const bool output = concerns_output(failure.address);
  std::string line = "logtoevt: " + shown_file_name(output ? request.output : request.input, output) + ": ";
  const auto site = static_cast<FailureSite>(failure.address & 0xFFFF'FFF0);
  if (site == FailureSite::kOpenSpareTemporary)
    line += "its folder takes no new file, nor does the temporary folder " +
            (spare_folder == kStandardStream ? spare_folder : shown_file_name(spare_folder, true)) + ": ";
  if (site == FailureSite::kOpenExisting) return line + reason_for(failure) + " (use -f or --force to replace it)\n";
  if (site == FailureSite::kOpenTerminal)
    return line + "is a terminal, and the event stream is binary (use -f or --force to write it there)\n";
  return line + reason_for(failure) + " (" + failure_report_line(failure) + ")\n";
}

// --help shows both forms of the command line in its usage lines.
class UsageFormatter final : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override { return std::string(kUsageLine); }
};

// Everything the arguments ask for.
struct CommandLine {
  ConversionRequest request;       // a batch fills in input and output per file
  std::vector<std::string> files;  // INPUT [OUTPUT], or a batch's inputs
  std::string folder;              // -o DIR: a batch into this folder
  unsigned jobs = 0;               // 0: the processors the process may use
  bool quiet = false;
  bool stats = false;      // --stats: the report in words
  std::string stats_json;  // "" for none, "-" standard output
};

// Why the value of -j is no number of conversions, or "": digits only,
// not 0, and within what an unsigned number holds (more than the batch
// runs at once anyway).
std::string jobs_problem(const std::string& value) {
  const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
  const std::size_t first = value.find_first_not_of('0');
  const std::string quoted = "'" + value + "'";
  if (!digits || first == std::string::npos) return quoted + " is not a number of conversions at once (1 or more)";
  const bool fits = value.size() - first <= std::numeric_limits<unsigned>::digits10;
  if (!fits) return quoted + " is too many conversions at once";
  return {};
}

// Why the value of a byte budget is no number of bytes, or "".
std::string bytes_problem(const std::string& value) {
  const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
  const std::size_t first = value.find_first_not_of('0');
  const std::string quoted = "'" + value + "'";
  if (!digits || first == std::string::npos) return quoted + " is not a number of bytes (1 or more)";
  if (value.size() - first > std::numeric_limits<std::uint64_t>::digits10) return quoted + " is too many bytes";
  return {};
}

// The arguments of a run, or the exit status when the program ends while
// parsing them.
std::optional<CommandLine> parse_arguments(int argc, char** argv, int& status) {
  CLI::App app{
      "Converts a YM2612 register log into the event stream of five voices.\n"
      "Without OUTPUT it writes INPUT's name with .evt in place of its extension,\n"
      "beside it. Started without arguments, it asks for the two file names.\n"
      "With -o DIR it converts every FILE into DIR/NAME.evt, several at once.\n",
      "logtoevt"};
  app.formatter(std::make_shared<UsageFormatter>());
  CommandLine line;
  ConversionRequest& request = line.request;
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
            std::array<int, kVoices> parsed{};
            return parse_voice_channels(value, parsed);
          },
          "", "CHANNELS"));
  app.add_flag("--keep-end", request.keep_end,
               "End the stream with the idle ticks after the last change (the report's trailing idle "
               "ticks), so that a driver looping it keeps the beat");
  app.add_option("--max-frame-bytes", request.max_frame_bytes,
                 "Warn of each frame over N bytes, the buffer a driver reads a frame's events into")
      ->type_name("N")
      ->check(CLI::Validator(bytes_problem, "", "BYTES"));
  app.add_option("--max-bytes", request.max_bytes, "Warn of a stream over N bytes")
      ->type_name("N")
      ->check(CLI::Validator(bytes_problem, "", "BYTES"));
  app.add_option("FILE", line.files, "INPUT [OUTPUT], or with -o the register logs; - is standard input or output")
      ->required()
      ->type_name("");
  app.set_version_flag("--version", std::string("logtoevt ") + std::string(version()));
  app.footer(
      "Exit status: 0 converted, 1 failed (a line on standard error names the file\n"
      "and the reason), 2 wrong usage, 130, 129, 143 interrupted by SIGINT, SIGHUP,\n"
      "SIGTERM, 141 the reader of the output went away. A failed run leaves an\n"
      "existing output file as it was.\n");
  if (const std::optional<int> end = parse_or_exit(app, argc, argv, kUsageLine)) {
    status = *end;
    return std::nullopt;
  }
  if (!channels.empty()) parse_voice_channels(channels, request.channels);
  // an empty name would read as no report asked for, and lose it unsaid
  if (report_option->count() != 0 && line.stats_json.empty()) {
    status = usage_error("--stats-json: an empty name is no file");
    return std::nullopt;
  }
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
    line.files.push_back(output_name_beside(line.files[0]));
    if (line.files[1] == line.files[0] && line.files[0] != kStandardStream) {
      status = usage_error(shown_file_name(line.files[0], false) +
                           ": already ends in .evt, so it would be its own output (name the OUTPUT)");
      return std::nullopt;
    }
  }
  if (line.folder.empty() && line.jobs != 0) {
    status = usage_error("-j is for a batch (-o DIR)");
    return std::nullopt;
  }
  if (line.folder.empty()) {
    request.input = line.files[0];
    request.output = line.files[1];
    if (line.stats_json == kStandardStream && request.output == kStandardStream) {
      status = usage_error("--stats-json -: the events already go to standard output");
      return std::nullopt;
    }
  }
  // the JSON report needs the counted stream as much as --stats does
  request.stats = line.stats || !line.stats_json.empty() || request.max_frame_bytes != 0;
  return line;
}

// Help text is kept to this many columns, a terminal's usual width.
constexpr std::size_t kHelpWidth = 80;

// The first argument before "--" that names no option of `app`, or gives a
// value to an option that takes none ("--stats=1"), as the usage error
// says it; empty when every option is known and used as it is meant.
std::string misused_option(const CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-') continue;  // a name, or "-" for a standard stream
    if (arg[1] == '-') {
      const std::size_t equals = arg.find('=');
      const std::string option = arg.substr(0, equals);
      const CLI::Option* opt = app.get_option_no_throw(option);
      if (opt == nullptr) return "unknown option '" + option + "'";
      const bool takes_value = opt->get_expected_max() != 0;
      if (!takes_value && equals != std::string::npos) return "option '" + option + "' takes no value";
      if (takes_value && equals == std::string::npos) ++i;  // its value, which may begin with '-'
      continue;
    }
    // short options, several of them in one argument as in "-hV"
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const std::string option = {'-', arg[k]};
      const CLI::Option* opt = app.get_option_no_throw(option);
      if (opt == nullptr) return "unknown option '" + option + "'";
      if (opt->get_expected_max() == 0) continue;
      if (k + 1 == arg.size()) ++i;  // the value is the next argument
      break;                         // or the rest of this one
    }
  }
  return {};
}

// Where the description of an option's help line starts (after a gap of
// two spaces or more), so that its continued lines start there too; 0 for
// a line of plain text.
std::size_t description_column(std::string_view line, std::size_t width) {
  const std::size_t name = line.find_first_not_of(' ');
  if (name == std::string_view::npos || name == 0) return 0;
  const std::size_t gap = line.find("  ", name);
  if (gap == std::string_view::npos) return 0;
  const std::size_t column = line.find_first_not_of(' ', gap);
  return column == std::string_view::npos || column > width / 2 ? 0 : column;
}

// One help line, broken at spaces into lines of at most `width` columns.
void append_wrapped(std::string& out, std::string_view line, std::size_t width) {
  const std::size_t indent = description_column(line, width);
  std::size_t room = width;
  std::size_t keep = indent;  // the first line's name column is never cut
  while (line.size() > room) {
    const std::size_t cut = line.rfind(' ', room);
    if (cut == std::string_view::npos || cut <= keep) break;  // a word wider than the line stays whole
    out.append(line.substr(0, cut)).append("\n").append(indent, ' ');
    line.remove_prefix(cut + 1);
    room = width - indent;
    keep = 0;
  }
  out.append(line);
}

// Help text with every line longer than `width` wrapped.
std::string wrap_help(std::string_view text, std::size_t width) {
  std::string out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    append_wrapped(out, text.substr(0, end), width);
    if (end == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(end + 1);
  }
  return out;
}

// Prints the help or the version on standard output; a text that cannot
// be written all is a failure, named as every failure is.
int print_or_fail(const std::string& program, const std::string& text) {
  if (standard_descriptor_was_closed(1)) {  // it holds /dev/null now, which takes the text unseen
    std::fprintf(stderr, "%s: standard output: %s\n", program.c_str(), std::strerror(EBADF));
    return kExitFailure;
  }
  errno = 0;
  const bool written = std::fputs(text.c_str(), stdout) >= 0;
  if (std::fflush(stdout) == 0 && written && !std::ferror(stdout)) return 0;
  const int error = errno;
  if (error == EPIPE) return kExitFailure;  // the reader has gone: nothing to tell it
  std::fprintf(stderr, "%s: standard output: %s\n", program.c_str(), std::strerror(error != 0 ? error : EIO));
  return kExitFailure;
}

// True once Ctrl-C has been pressed.
bool was_interrupted(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

// The inputs and outputs that a run would read and write.
std::pair<std::vector<std::string>, std::vector<std::string>> files_of(const CommandLine& line) {
  if (line.folder.empty()) return {{line.request.input}, {line.request.output}};
  std::vector<std::string> outputs;
  for (const std::string& input : line.files) outputs.push_back(batch_output_name(line.folder, input));
  return {line.files, outputs};
}

// --stats writes its report on standard error, an output of the run as the
// report's file is: neither the events nor the JSON report may go there
// too. 0, or the errno with which standard error cannot take it.
int claim_standard_error(const CommandLine& line, RunFiles& run) {
  if (!line.stats) return 0;
  return run.add_standard_output(posix_file_system(), 2, "standard error");
}

// Opens the file of --stats-json by the rule of every output: it must be
// none of the inputs and outputs, under any name, nor a standard stream
// that they use. The other outputs of the run (the events) must then not
// be it either. The exit status when the run ends here.
std::optional<int> open_report_file(const CommandLine& line, JsonLines& json, RunFiles& others) {
  FileSystem& fs = posix_file_system();
  const auto [inputs, outputs] = files_of(line);
  RunFiles run;
  for (const std::string& input : inputs) run.add_input(fs, input);
  for (const std::string& output : outputs) run.add_output(fs, output);
  claim_standard_error(line, run);
  const OutputProblem p = json.open(fs, line.stats_json, run, line.request.force);
  const std::string option = "--stats-json " + (line.stats_json == kStandardStream
                                                    ? line.stats_json
                                                    : shown_file_name(line.stats_json, true));
  if (p.refusal == OutputRefusal::kIsInput) return usage_error(option + ": is also the input " + shown_file_name(p.other, false));
  if (p.refusal == OutputRefusal::kIsOutput) return usage_error(option + ": is also the output " + shown_file_name(p.other, true));
  const std::string shown = shown_file_name(line.stats_json, true);
  if (p.refusal == OutputRefusal::kExists) {
    std::fprintf(stderr, "logtoevt: %s: %s (use -f or --force to replace it)\n", shown.c_str(), std::strerror(EEXIST));
    return kExitFailure;
  }
  if (p) {
    std::fprintf(stderr, "logtoevt: %s: %s\n", shown.c_str(), std::strerror(p.error != 0 ? p.error : EIO));
    return kExitFailure;
  }
  json.output().claim_in(others);
  return std::nullopt;
}

}  // namespace

std::string parse_voice_channels(const std::string& text, std::array<int, kVoices>& channels) {
  const std::string quoted = "'" + text + "'";
  std::array<int, kVoices> parsed{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    if (item.size() != 1 || item[0] < '0' || item[0] > '9')
      return quoted + " is not a list of channels (five of 1 to 6, such as 1,2,3,4,6)";
    if (count == parsed.size()) return quoted + " names more than five channels, one for each voice";
    parsed[count++] = item[0] - '0';
    if (comma == text.size()) break;
    start = comma + 1;
  }
  if (count != parsed.size()) return quoted + " names " + std::to_string(count) + " of the five channels, one for each voice";
  if (const std::string problem = channels_problem(parsed); !problem.empty()) return quoted + ": " + problem;
  channels = parsed;
  return {};
}

int usage_error(std::string_view problem) {
  const std::string shown = shown_text(std::string(problem));
  std::fprintf(stderr, "logtoevt: %s\n%.*sTry 'logtoevt --help' for more information.\n", shown.c_str(),
               static_cast<int>(kUsageLine.size()), kUsageLine.data());
  return kExitUsage;
}

std::optional<int> parse_or_exit(CLI::App& app, int argc, char** argv, std::string_view usage_line) {
  const std::string& name = app.get_name();
  auto usage_error = [&](const std::string& problem) {
    std::fprintf(stderr, "%s: %s\n%.*sTry '%s --help' for more information.\n", name.c_str(), shown_text(problem).c_str(),
                 static_cast<int>(usage_line.size()), usage_line.data(), name.c_str());
    return kExitUsage;
  };
  // named before anything else: a missing argument may only be the word
  // that a mistyped option took
  if (const std::string problem = misused_option(app, argc, argv); !problem.empty()) return usage_error(problem);
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::CallForHelp&) {
    return print_or_fail(name, wrap_help(app.help(), kHelpWidth));
  } catch (const CLI::CallForVersion& e) {
    return print_or_fail(name, std::string(e.what()) + "\n");
  } catch (const CLI::ParseError& e) {
    return usage_error(e.what());
  }
}

ConversionOutcome convert_files(FileSystem& fs, const ConversionRequest& request, const std::atomic<bool>* stop,
                                const RunFiles& others) {
  // Declared before the failure path so that it can still flush them.
  OpenFiles files;
  Output out;
  // Whatever ends a run early leaves no temporary file and the old output.
  auto abandon = [&] {
    files.close_all_quietly();
    out.abandon();
  };
  try {
    files.input = open_input(fs, request.input);
    RunFiles run = others;
    run.add_input(files.input->identity(), request.input);
    open_output(fs, request, run, out);
    files.output = &out.file();
    ConverterOptions options;
    options.channels = request.channels;
    options.keep_end = request.keep_end;
    options.max_frame_bytes = request.max_frame_bytes;
    options.max_bytes = request.max_bytes;
    const Report report = convert_open_files(files, stop, request.stats, options);
    if (was_interrupted(stop)) throw BreakRequest{};
    ConversionOutcome done;
    done.report = report;
    if (request.strict && done.warned()) {
      abandon();  // the old output stays
      done.status = kExitFailure;
      done.diagnostics = warning_line(request.input, report, true);
      return done;
    }
    files.flush_output();
    files.output = nullptr;  // the output's file is the Output's to put in place and close
    if (const OutputProblem p = out.commit(); p) throw output_failure(p);
    files.close_all();
    return done;
  } catch (const Failure& failure) {
    abandon();
    // an interrupted open or read fails too; the interrupt is what ended it
    if (was_interrupted(stop)) return {kExitInterrupted, {}};
    // the reader of the stream went away: quiet, as filters are
    if (failure.error == EPIPE && failure.address == static_cast<std::uint32_t>(FailureSite::kWriteEvent))
      return {kExitBrokenPipe, {}};
    return {kExitFailure, failure_line(failure, request, fs.temporary_folder())};
  } catch (const BreakRequest&) {
    abandon();
    return {kExitInterrupted, {}};
  }
}

int run_command_line(int argc, char** argv) {
  int status = 0;
  const std::optional<CommandLine> line = parse_arguments(argc, argv, status);
  if (!line) return status;
  // a batch that cannot be is refused before anything is written, the
  // report's file too
  if (!line->folder.empty())
    if (const std::string refusal = refuse_batch(posix_file_system(), {line->files, line->folder, line->jobs, {}, {}});
        !refusal.empty())
      return usage_error(refusal);
  JsonLines json;
  RunFiles others;
  // a closed standard error would take the budget report unseen
  if (const int e = claim_standard_error(*line, others); e != 0) {
    std::fprintf(stderr, "logtoevt: standard error: %s\n", std::strerror(e));
    return kExitFailure;
  }
  if (!line->stats_json.empty()) {
    if (const std::optional<int> end = open_report_file(*line, json, others)) return *end;
  }
  const BatchRequest batch{line->files, line->folder, line->jobs, line->request, others};
  const std::atomic<bool>* stop = install_interrupt_handling();
  FileReporter reporter({line->quiet, line->stats, line->request.strict, !line->folder.empty()}, json);
  if (!line->folder.empty()) {
    status = run_batch(posix_file_system(), batch, reporter, stop);
  } else {
    const ConversionOutcome outcome = convert_files(posix_file_system(), line->request, stop, others);
    reporter.report(0, line->request.input, line->request.output, outcome);
    status = outcome.status;
  }
  // a budget report that standard error could not take is lost output: the
  // run fails, as for the report's file
  if (reporter.report_lost() && status == 0) status = kExitFailure;
  // a lost report fails the run; one whose reader went away ends it as
  // the events' reader would, unless a signal or a failure said more
  if (const int report = json.close(); report != 0 && (status == 0 || report == kExitFailure))
    status = std::max(status, report);
  // 128 + the signal, as shells report a run that a signal ended
  if (status == kExitInterrupted) return 128 + interrupting_signal();
  return status;
}

}  // namespace logtoevt
