#include "program/command_line.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>

#include "logtoevt/logtoevt.h"
#include "platform/signals.h"
#include "program/console_and_files.h"
#include "program/file_errors.h"
#include "stream/event_stream.h"

namespace logtoevt {

namespace {

constexpr std::string_view kStandardStream = "-";
constexpr std::string_view kUsageLine = "Usage: logtoevt [--stats] INPUT OUTPUT\n";
constexpr int kInputNumber = 1;
constexpr int kOutputNumber = 2;
constexpr int kTemporaryAttempts = 100;

// Ctrl-C while the files are open or the log is read.
struct Interrupted {};

// Passes the event bytes on and counts their events on the way, so that
// the summary costs nothing when it is not asked for.
class CountingSink final : public ByteSink {
 public:
  explicit CountingSink(ByteSink& next) : next_(&next) {}
  void write_bytes(std::span<const std::uint8_t> bytes) override {
    next_->write_bytes(bytes);
    reader_.feed(bytes, counter_);
  }
  const StreamCounts& counts() const { return counter_.counts(); }
  std::uint64_t frames_written() const { return reader_.frame(); }

 private:
  ByteSink* next_;
  EventStreamReader reader_;
  StreamCounter counter_;
};

// Where the events go: straight into the named file or standard output, or
// into a temporary file that takes the output's name at the end.
struct OutputPlan {
  std::unique_ptr<FileHandle> file;
  std::string temporary;  // empty when written directly
};

// Input and output naming one file would read what is being replaced.
void refuse_same_file(const FileIdentity& input, const FileIdentity& output) {
  if (input.regular && input.inode != 0 && input.device == output.device && input.inode == output.inode)
    throw Failure(messages::kPathFileAccess, FailureSite::kOpenSameFile);
}

// The input, which must exist: a mistyped name must not read as an empty log.
std::unique_ptr<FileHandle> open_input(FileSystem& fs, const std::string& name) {
  if (name == kStandardStream) return adopt_descriptor(0);
  check_data_file_name(fs, name, kInputNumber);
  OpenResult opened = fs.open(name, Access::kReadOnly, false);
  if (opened.file) return std::move(opened.file);
  if (opened.error == ENOENT)
    throw Failure(messages::kFileNotFound, static_cast<std::uint32_t>(FailureSite::kOpenInputMissing) + kInputNumber);
  throw open_failure(opened.error, kInputNumber);
}

// A name in the output's folder that no file has yet, such as
// "songs/.logtoevt-q3ZxT0bA.tmp".
std::string temporary_name(const std::string& output, std::mt19937_64& random) {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::size_t slash = output.find_last_of('/');
  std::string name = slash == std::string::npos ? std::string() : output.substr(0, slash + 1);
  name += ".logtoevt-";
  for (int i = 0; i < 8; ++i) name += kLetters[random() % kLetters.size()];
  name += ".tmp";
  return name;
}

// Creates the file that will replace the output, never one that exists.
OutputPlan create_temporary(FileSystem& fs, const std::string& output) {
  std::mt19937_64 random(std::random_device{}());
  int error = EEXIST;
  for (int attempt = 0; attempt < kTemporaryAttempts && error == EEXIST; ++attempt) {
    std::string name = temporary_name(output, random);
    OpenResult created = fs.open(name, Access::kWriteOnly, true);
    if (created.file) return {std::move(created.file), std::move(name)};
    error = created.error;
  }
  throw file_failure(FileOperation::kCreate, error, FailureSite::kOpenTemporary, kOutputNumber);
}

// Opens the output, or plans its replacement when it is a regular file or
// does not exist yet. An existing output must be writable: opening it for
// writing, without emptying it, proves that and tells what kind it is.
OutputPlan open_output(FileSystem& fs, const std::string& name, const FileIdentity& input) {
  if (name == kStandardStream) {
    std::unique_ptr<FileHandle> out = adopt_descriptor(1);
    refuse_same_file(input, out->identity());
    return {std::move(out), {}};
  }
  check_data_file_name(fs, name, kOutputNumber);
  OpenResult existing = fs.open(name, Access::kWriteOnly, false);
  if (existing.file) {
    const FileIdentity id = existing.file->identity();
    refuse_same_file(input, id);
    if (!id.regular) return {std::move(existing.file), {}};
    existing.file->close();  // opened for the checks only, nothing written
    OutputPlan plan = create_temporary(fs, name);
    // the new file may be read by whom the old one could, no more; a file
    // system without permissions has nothing to keep
    plan.file->set_permissions(id.permissions);
    return plan;
  }
  if (existing.error != ENOENT) throw open_failure(existing.error, kOutputNumber);
  return create_temporary(fs, name);
}

// One summary line per figure, for people and for scripts.
std::string summary_text(const StreamCounts& counts, std::uint64_t frame_ticks, std::uint64_t bytes_in,
                         std::uint64_t bytes_out) {
  std::string text;
  auto line = [&text](std::string_view name, std::uint64_t value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%-16.*s %llu\n", static_cast<int>(name.size()), name.data(),
                  static_cast<unsigned long long>(value));
    text += buffer;
  };
  line("frame ticks", frame_ticks);
  line("changed frames", counts.changed_frames);
  line("long delays", counts.long_delays);
  for (int k = 0; k < kEventKinds; ++k) {
    const auto kind = static_cast<EventKind>(k);
    line(std::string(event_kind_name(kind)) + " events", counts.events[static_cast<std::size_t>(k)]);
  }
  line("bytes in", bytes_in);
  line("bytes out", bytes_out);
  return text;
}

// The arguments of a conversion, or the exit status when the program ends
// while parsing them.
std::optional<ConversionRequest> parse_arguments(int argc, char** argv, int& status) {
  CLI::App app{
      "Converts a YM2612 register log into the event stream of five voices.\n"
      "Started without arguments, it asks for the two file names instead.\n",
      "logtoevt"};
  ConversionRequest request;
  app.add_flag("--stats", request.stats, "Print a summary of the conversion on standard error");
  app.add_option("INPUT", request.input, "The register log; - reads standard input")->required()->type_name("");
  app.add_option("OUTPUT", request.output, "The event stream; - writes standard output")->required()->type_name("");
  app.set_version_flag("--version", std::string("logtoevt ") + std::string(version()));
  app.footer(
      "Exit status: 0 converted, 1 failed (the report line is on standard error),\n"
      "2 wrong usage, 130 interrupted (129, 143 for SIGHUP, SIGTERM). A failed run leaves an existing output file as "
      "it was.\n");
  if (const std::optional<int> end = parse_or_exit(app, argc, argv, kUsageLine)) {
    status = *end;
    return std::nullopt;
  }
  return request;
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

}  // namespace

std::optional<int> parse_or_exit(CLI::App& app, int argc, char** argv, std::string_view usage_line) {
  const std::string& name = app.get_name();
  auto usage_error = [&](const std::string& problem) {
    std::fprintf(stderr, "%s: %s\n%.*sTry '%s --help' for more information.\n", name.c_str(), problem.c_str(),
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

ConversionOutcome convert_files(FileSystem& fs, const ConversionRequest& request, const std::atomic<bool>* stop) {
  // Declared before the failure path so that it can still flush them.
  OpenFiles files;
  std::string temporary;
  std::optional<OutputFile> output;
  std::optional<CountingSink> counting;
  std::optional<EventWriter> writer;
  // Whatever ends a run early leaves no temporary file and the old output.
  auto abandon = [&] {
    files.close_all_quietly();
    if (!temporary.empty()) fs.remove(temporary);
  };
  try {
    files.input = open_input(fs, request.input);
    OutputPlan plan = open_output(fs, request.output, files.input->identity());
    files.output = std::move(plan.file);
    temporary = std::move(plan.temporary);
    InputFile input(*files.input, stop);
    ByteSink* sink = &output.emplace(*files.output);
    if (request.stats) sink = &counting.emplace(*sink);
    files.writer = &writer.emplace(*sink);
    auto conv = std::make_unique<Conversion>();
    if (run_conversion(*conv, input, *writer, stop) == ConversionEnd::kInterrupted) throw Interrupted{};
    const std::uint64_t bytes_out = writer->bytes_written();
    files.close_all();
    if (was_interrupted(stop)) throw Interrupted{};
    if (!temporary.empty()) {
      if (const int e = fs.rename(temporary, request.output); e != 0)
        throw file_failure(FileOperation::kCreate, e, FailureSite::kReplaceOutput);
      temporary.clear();
    }
    ConversionOutcome done;
    if (counting)
      done.diagnostics = summary_text(counting->counts(), counting->frames_written() + conv->idle_frames,
                                      input.bytes_read(), bytes_out);
    return done;
  } catch (const Failure& failure) {
    abandon();
    // an interrupted open or read fails too; Ctrl-C is what ended it
    if (was_interrupted(stop)) return {kExitInterrupted, {}};
    return {kExitFailure, failure_report_line(failure) + "\n"};
  } catch (const Interrupted&) {
    abandon();
    return {kExitInterrupted, {}};
  }
}

int run_command_line(int argc, char** argv) {
  int status = 0;
  const std::optional<ConversionRequest> request = parse_arguments(argc, argv, status);
  if (!request) return status;
  const std::atomic<bool>* stop = install_interrupt_handling(true);
  const ConversionOutcome outcome = convert_files(posix_file_system(), *request, stop);
  std::fputs(outcome.diagnostics.c_str(), stderr);
  // 128 + the signal, as shells report a run that a signal ended
  if (outcome.status == kExitInterrupted) return 128 + interrupting_signal();
  return outcome.status;
}

}  // namespace logtoevt
