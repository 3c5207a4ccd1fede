#include "program/convert_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/output_notes.h"
#include "cli/shown_name.h"
#include "program/file_conversion.h"
#include "program/file_errors.h"
#include "program/input_format.h"
#include "program/midi_output.h"

namespace logtoevt {

namespace {

constexpr std::string_view kProgram = "logtoevt";

// The input, which must exist: a mistyped name must not read as an empty log.
std::unique_ptr<FileHandle> open_input(FileSystem& fs, const std::string& name) {
  if (name == kStandardStream) {
    OpenResult in = fs.open_descriptor(0);
    if (in.file) return std::move(in.file);
    throw open_failure(in.error, kInputFile);
  }
  check_system_file_name(fs, name, kInputFile);
  OpenResult opened = fs.open(name, Access::kReadOnly, false);
  // /dev/stdout into a pipe: its reader is this program's own reader, its
  // end never comes while this program holds its writing end
  if (opened.file && RunFiles::is_own_pipe(fs, opened.file->identity())) throw open_failure(EDEADLK, kInputFile);
  if (opened.file) return std::move(opened.file);
  if (opened.error == ENOENT)
    throw Failure(messages::kFileNotFound, address_at(FailureSite::kOpenInputMissing, kInputFile), ENOENT);
  throw open_failure(opened.error, kInputFile);
}

// The input with its first bytes already read, to look at its format: they
// come first, then the rest of the file, so that a pipe loses none.
class InputWithStart final : public FileHandle {
 public:
  InputWithStart(std::unique_ptr<FileHandle> file, std::vector<std::uint8_t> start)
      : file_(std::move(file)), start_(std::move(start)) {}
  IoResult read(std::span<std::uint8_t> into) override {
    if (given_ == start_.size()) return file_->read(into);
    const std::size_t n = std::min(into.size(), start_.size() - given_);
    std::copy_n(start_.begin() + static_cast<std::ptrdiff_t>(given_), n, into.begin());
    given_ += n;
    return {n, 0};
  }
  IoResult write(std::span<const std::uint8_t> bytes) override { return file_->write(bytes); }
  int close() override { return file_->close(); }
  FileIdentity identity() override { return file_->identity(); }
  int truncate(std::uint64_t size) override { return file_->truncate(size); }
  bool ready_for_reading(int wait_ms) override { return given_ < start_.size() || file_->ready_for_reading(wait_ms); }
  bool is_terminal() override { return file_->is_terminal(); }
  bool seekable() override { return file_->seekable(); }
  int descriptor() override { return file_->descriptor(); }

 private:
  std::unique_ptr<FileHandle> file_;
  std::vector<std::uint8_t> start_;
  std::size_t given_ = 0;
};

// Reads what the input's first read gives, up to the bytes that tell a
// format: a pipe is not waited on for more than it has.
std::vector<std::uint8_t> read_start(FileHandle& input, const std::atomic<bool>* stop) {
  std::vector<std::uint8_t> start(kFormatStartBytes);
  InputFile reader(input, stop);
  start.resize(reader.read_bytes(start));
  return start;
}

// The line for an input that is plainly of another format: not converted.
std::string other_format_line(const std::string& input, const std::string& format) {
  return "logtoevt: " + shown_file_name(input, false) + ": not converted: it looks like " + format +
         ", not a register log\n";
}

}  // namespace

// What an existing file holds is read from its start, as an input's is.
bool holds_another_log(FileSystem& fs, const std::string& name, const RunFiles& run) {
  // a FIFO would wait for a writer to be opened; it holds no file anyway
  if (name == kStandardStream || fs.names_pipe(name)) return false;
  OpenResult opened = fs.open(name, Access::kReadOnly, false);
  if (!opened.file) return false;  // missing, or what it holds cannot be told: the rule of outputs decides
  const FileIdentity found = opened.file->identity();
  const bool another_log =
      found.regular && run.input_like(found) == nullptr && starts_as_register_log(read_start(*opened.file, nullptr));
  opened.file->close();
  return another_log;
}

std::string log_kept_line(const std::string& name, const std::string& what, const std::string& option) {
  return "logtoevt: " + shown_file_name(name, true) + ": is a register log, not replaced by " + what + " (" + option +
         " names the file to write)\n";
}

namespace {

// The line for a second log named as the output.
std::string two_logs_line(const std::string& output) {
  return "logtoevt: " + shown_file_name(output, true) +
         ": is a register log too, not replaced: two logs were named (to convert several logs, name a folder "
         "for their streams: -o DIR)\n";
}

// The failure for an output that the rule refused or could not put in place.
Failure output_failure(const OutputProblem& p) {
  const auto at = [](FailureSite site) { return address_at(site, kOutputFile); };
  switch (p.refusal) {
    case OutputRefusal::kNone:
    case OutputRefusal::kEmptyName:
      break;
    case OutputRefusal::kFolderMissing:
      return Failure(messages::kPathNotFound, at(FailureSite::kOpenPathMissing), ENOENT);
    case OutputRefusal::kOpen:
      return open_failure(p.error, kOutputFile);
    case OutputRefusal::kIsInput:
      return Failure(messages::kPathFileAccess, FailureSite::kOpenSameFile);
    case OutputRefusal::kIsOutput:
      return Failure(messages::kPathFileAccess, at(FailureSite::kOpenSameOutput));
    case OutputRefusal::kExists:
      return Failure(messages::kPathFileAccess, at(FailureSite::kOpenExisting), EEXIST);
    case OutputRefusal::kTerminal:
      return Failure(messages::kPathFileAccess, at(FailureSite::kOpenTerminal));
    case OutputRefusal::kTemporary:
      return file_failure(FileOperation::kCreate, p.error, FailureSite::kOpenTemporary, kOutputFile);
    case OutputRefusal::kSpareTemporary:
      return file_failure(FileOperation::kCreate, p.error, FailureSite::kOpenSpareTemporary, kOutputFile);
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
  if (request.output != kStandardStream) check_system_file_name(fs, request.output, kOutputFile);
  if (const OutputProblem p = out.open(fs, request.output, run, {request.force, true}); p) throw output_failure(p);
}

// True for the sites whose failure concerns the output rather than the input.
bool concerns_output(const Failure& failure) {
  const FailureUnit unit = unit_of(failure.address);
  if (unit != FailureUnit::kOpening && unit != FailureUnit::kByteAccess) return false;
  return failure.file_number() == kOutputFile ||
         failure.address == static_cast<std::uint32_t>(FailureSite::kOpenSameFile);
}

// The system's own words for a failure, or ours where it has none.
std::string reason_for(const Failure& failure) {
  if (failure.error != 0) return std::strerror(failure.error);
  switch (failure.site()) {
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
  const bool output = concerns_output(failure);
  std::string line = "logtoevt: " + shown_file_name(output ? request.output : request.input, output) + ": ";
  const FailureSite site = failure.site();
  if (site == FailureSite::kOpenSpareTemporary)
    line += "its folder takes no new file, nor does the temporary folder " +
            (spare_folder == kStandardStream ? spare_folder : shown_file_name(spare_folder, true)) + ": ";
  if (site == FailureSite::kOpenExisting) return line + reason_for(failure) + " (use -f or --force to replace it)\n";
  if (site == FailureSite::kOpenTerminal)
    return line + "is a terminal, and the event stream is binary (use -f or --force to write it there)\n";
  return line + reason_for(failure) + " (" + failure_report_line(failure) + ")\n";
}

// True once Ctrl-C has been pressed.
bool was_interrupted(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

}  // namespace

ConversionOutcome convert_files(FileSystem& fs, const ConversionRequest& request, const std::atomic<bool>* stop,
                                const RunFiles& others) {
  // Declared before the failure path so that it can still flush them.
  OpenFiles files;
  Output out;
  std::optional<MidiOutput> midi;
  // what is said about the output's file, whatever the end: the temporary
  // files of interrupted runs that its open found, then how it took its name
  std::string notes;
  const auto noted = [&](ConversionOutcome outcome) {
    outcome.notes =
        stale_temporary_lines(kProgram, out) + (midi ? stale_temporary_lines(kProgram, midi->output()) : "") + notes;
    return outcome;
  };
  // Whatever ends a run early leaves no temporary file and the old output.
  auto abandon = [&] {
    files.close_all_quietly();
    out.abandon();
    if (midi) midi->abandon();
  };
  try {
    files.input = open_input(fs, request.input);
    std::vector<std::uint8_t> start = read_start(*files.input, stop);
    if (const std::optional<std::string> format = other_format(start)) {
      abandon();
      return {kExitFailure, other_format_line(request.input, *format)};
    }
    files.input = std::make_unique<InputWithStart>(std::move(files.input), std::move(start));
    RunFiles run = others;
    run.add_input(files.input->identity(), request.input);
    if (holds_another_log(fs, request.output, run)) {
      abandon();
      return {kExitFailure, two_logs_line(request.output)};
    }
    if (!request.midi.empty() && holds_another_log(fs, request.midi, run)) {
      abandon();
      return {kExitFailure, log_kept_line(request.midi, "the MIDI file", "--midi")};
    }
    open_output(fs, request, run, out);
    // the MIDI file's own refusals name it, a missing folder too; it is
    // never standard error, which takes the run's lines (a warning, a
    // failure) whatever the options, into the middle of its bytes
    if (!request.midi.empty()) {
      RunFiles with_messages = run;
      with_messages.add_standard_output(fs, 2, "standard error");
      midi.emplace(fs, request.midi, request.bpm, request.force, with_messages);
    }
    files.output = &out.file();
    ConverterOptions options;
    options.channels = request.channels;
    options.keep_end = request.keep_end;
    options.max_frame_bytes = request.max_frame_bytes;
    options.max_bytes = request.max_bytes;
    options.loop = request.loop;
    const Report report = convert_open_files(files, stop, request.stats, options, midi ? &midi->notes() : nullptr);
    if (was_interrupted(stop)) throw BreakRequest{};
    ConversionOutcome done;
    done.report = report;
    if (midi) done.tempo_bpm = midi->bpm();
    if (request.strict && done.warned()) {
      abandon();  // the old output stays
      done.status = kExitFailure;
      done.diagnostics = warning_line(request.input, report, true);
      return noted(done);
    }
    files.flush_output();
    // both files whole before either takes its name
    if (midi) midi->write(stop);
    if (was_interrupted(stop)) throw BreakRequest{};
    files.output = nullptr;  // the output's file is the Output's to put in place and close
    // neither takes its name when either cannot
    if (const OutputProblem p = out.prepare(); p) throw output_failure(p);
    if (midi) midi->prepare();
    if (const OutputProblem p = out.commit(); p) throw output_failure(p);
    if (midi) midi->commit();
    files.close_all();
    notes += copied_in_place_line(kProgram, request.output, out);
    if (request.verbose) notes += placement_line(kProgram, request.output, out);
    if (midi) {
      notes += copied_in_place_line(kProgram, request.midi, midi->output());
      if (request.verbose) notes += placement_line(kProgram, request.midi, midi->output());
    }
    return noted(done);
  } catch (const MidiClash& clash) {
    abandon();
    ConversionOutcome refused{kExitUsage, {}};
    refused.usage_problem = clash.what();
    return refused;
  } catch (const MidiFailure& failure) {
    abandon();
    if (was_interrupted(stop)) return noted({kExitInterrupted, {}});
    if (failure.error == EPIPE) return noted({kExitBrokenPipe, {}});
    return noted({kExitFailure, failure.what()});
  } catch (const Failure& failure) {
    abandon();
    // an interrupted open or read fails too; the interrupt is what ended it
    if (was_interrupted(stop)) return noted({kExitInterrupted, {}});
    // the reader of the stream went away: quiet, as filters are
    if (failure.error == EPIPE && failure.address == static_cast<std::uint32_t>(FailureSite::kWriteEvent))
      return noted({kExitBrokenPipe, {}});
    return noted({kExitFailure, failure_line(failure, request, fs.temporary_folder())});
  } catch (const BreakRequest&) {
    abandon();
    return noted({kExitInterrupted, {}});
  } catch (const LoopPastEnd& past) {
    // a wrong --loop for this log, found once it has been read: nothing is
    // written, the old output stays
    abandon();
    return noted({kExitUsage, "logtoevt: " + shown_file_name(request.input, false) + ": --loop " +
                                  std::to_string(past.first_frame()) + ": " + past.what() + "\n"});
  }
}

namespace {

// The option of the command line that does what a warning's words say.
std::string option_for(const Warning& warning, const Report& report) {
  if (warning.code == "channel6_key_ons" && report.suggested_channels)
    return "--channels " + channels_text(*report.suggested_channels);
  if (warning.code == "frames_over_max_frame_bytes") return "--max-frame-bytes";
  if (warning.code == "bytes_over_max_bytes") return "--max-bytes";
  return {};
}

}  // namespace

std::string warning_line(const std::string& input, const Report& report, bool strict) {
  const std::string shown = shown_file_name(input, false);
  std::string lines;
  for (const Warning& w : report.warnings) {
    const std::string option = option_for(w, report);
    const std::string text = w.text + (option.empty() ? "" : " (" + option + ")");
    lines += strict ? "logtoevt: " + shown + ": " + text + "; a failure with --strict\n"
                    : "logtoevt: " + shown + ": warning: " + text + "\n";
  }
  return lines;
}

std::string note_lines(const std::string& input, const Report& report) {
  const std::string shown = shown_file_name(input, false);
  std::string lines;
  for (const Warning& n : report.notes) lines += "logtoevt: " + shown + ": note: " + n.text + "\n";
  return lines;
}

}  // namespace logtoevt
