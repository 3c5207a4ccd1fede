#include "program/command_line.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>

#include "program/batch.h"
#include "program/file_reports.h"
#include "stream/stream_budget.h"
#include "program/console_and_files.h"
#include "program/file_errors.h"
#include "logtoevt/logtoevt.h"
#include "platform/signals.h"

namespace logtoevt {

namespace {

constexpr std::string_view kStandardStream = "-";
constexpr std::string_view kUsageLine =
    "Usage: logtoevt [OPTIONS] INPUT OUTPUT\n"
    "       logtoevt [OPTIONS] -o DIR FILE...\n";
constexpr int kInputNumber = 1;
constexpr int kOutputNumber = 2;
constexpr int kTemporaryAttempts = 100;

// Ctrl-C while the files are open or the log is read.
struct Interrupted {};

// Passes the event bytes on and counts them for the budget report on the
// way, so that the report costs nothing when it is not asked for.
class CountingSink final : public ByteSink {
 public:
  explicit CountingSink(ByteSink& next) : next_(&next) {}
  void write_bytes(std::span<const std::uint8_t> bytes) override {
    next_->write_bytes(bytes);
    counter_.feed(bytes);
  }
  StreamBudget budget() const { return counter_.budget(); }

 private:
  ByteSink* next_;
  BudgetCounter counter_;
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

// Everything the arguments ask for.
struct CommandLine {
  ConversionRequest request;       // a batch fills in input and output per file
  std::vector<std::string> files;  // INPUT OUTPUT, or a batch's inputs
  std::string folder;              // -o DIR: a batch into this folder
  unsigned jobs = 0;               // 0: the processors the process may use
  bool quiet = false;
  bool stats = false;      // --stats: the report in words
  std::string stats_json;  // "" for none, "-" standard output
};

// The arguments of a run, or the exit status when the program ends while
// parsing them.
std::optional<CommandLine> parse_arguments(int argc, char** argv, int& status) {
  CLI::App app{
      "Converts a YM2612 register log into the event stream of five voices.\n"
      "Started without arguments, it asks for the two file names instead.\n"
      "With -o DIR it converts every FILE into DIR/NAME.evt, several at once.\n",
      "logtoevt"};
  CommandLine line;
  ConversionRequest& request = line.request;
  app.add_option("-o,--output-dir", line.folder, "Convert every FILE into DIR/NAME.evt (DIR must exist)")
      ->type_name("DIR");
  app.add_option("-j,--jobs", line.jobs, "Conversions at once in a batch (default: the usable processors)")
      ->type_name("N")
      ->check(CLI::PositiveNumber);
  app.add_flag("--force", request.force, "Replace existing output files");
  app.add_flag("-q,--quiet", line.quiet, "No warnings (failures are still reported)");
  app.add_flag("--strict", request.strict, "A warning fails its file: the output is not replaced");
  app.add_flag("--stats", line.stats, "Print the budget report of each file on standard error");
  app.add_option("--stats-json", line.stats_json, "Write the budget report as JSON Lines; - is standard output")
      ->type_name("FILE");
  app.add_option("FILE", line.files, "INPUT OUTPUT, or with -o the register logs; - is standard input or output")
      ->required()
      ->type_name("");
  app.set_version_flag("--version", std::string("logtoevt ") + std::string(version()));
  app.footer(
      "Exit status: 0 converted, 1 failed (the report line is on standard error),\n"
      "2 wrong usage, 130 interrupted (129, 143 for SIGHUP, SIGTERM). A failed run leaves an existing output file as it was.\n");
  if (const std::optional<int> end = parse_or_exit(app, argc, argv, kUsageLine)) {
    status = *end;
    return std::nullopt;
  }
  if (line.folder.empty() && line.files.size() != 2) {
    status = usage_error(line.files.size() < 2 ? "INPUT and OUTPUT are required" : "more than INPUT and OUTPUT (a batch needs -o DIR)");
    return std::nullopt;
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
  request.stats = line.stats || !line.stats_json.empty();
  return line;
}

// True once Ctrl-C has been pressed.
bool was_interrupted(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

}  // namespace

int usage_error(std::string_view problem) {
  std::fprintf(stderr, "logtoevt: %.*s\n%.*sTry 'logtoevt --help' for more information.\n",
               static_cast<int>(problem.size()), problem.data(), static_cast<int>(kUsageLine.size()), kUsageLine.data());
  return kExitUsage;
}

std::optional<int> parse_or_exit(CLI::App& app, int argc, char** argv, std::string_view usage_line) {
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
  } catch (const CLI::ParseError& e) {
    const std::string& name = app.get_name();
    std::fprintf(stderr, "%s: %s\n%.*sTry '%s --help' for more information.\n", name.c_str(), e.what(),
                 static_cast<int>(usage_line.size()), usage_line.data(), name.c_str());
    return kExitUsage;
  }
  return 0;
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
    ConversionOutcome done;
    done.report = report_of(*conv, input.bytes_read(), bytes_out,
                            counting ? std::optional<StreamBudget>(counting->budget()) : std::nullopt);
    done.warnings = find_warnings(*done.report);
    if (request.strict && done.warnings.any()) {
      abandon();  // the old output stays
      done.status = kExitFailure;
      done.diagnostics = warning_line(request.input, done.warnings, true);
      return done;
    }
    if (!temporary.empty()) {
      if (const int e = fs.rename(temporary, request.output); e != 0)
        throw file_failure(FileOperation::kCreate, e, FailureSite::kReplaceOutput);
      temporary.clear();
    }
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
  const std::optional<CommandLine> line = parse_arguments(argc, argv, status);
  if (!line) return status;
  JsonLines json;
  if (!line->stats_json.empty() && !json.open(line->stats_json)) return kExitFailure;
  const std::atomic<bool>* stop = install_interrupt_handling(true);
  FileReporter reporter({line->quiet, line->stats, line->request.strict, !line->folder.empty()}, json);
  if (!line->folder.empty()) {
    BatchRequest batch{line->files, line->folder, line->jobs, line->request};
    status = run_batch(posix_file_system(), batch, reporter, stop);
  } else {
    const ConversionOutcome outcome = convert_files(posix_file_system(), line->request, stop);
    reporter.report(line->request.input, line->request.output, outcome);
    status = outcome.status;
  }
  if (!json.close()) status = std::max(status, kExitFailure);
  // 128 + the signal, as shells report a run that a signal ended
  if (status == kExitInterrupted) return 128 + interrupting_signal();
  return status;
}

}  // namespace logtoevt
