#include "program/command_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/output_notes.h"
#include "cli/shown_name.h"
#include "platform/signals.h"
#include "program/batch.h"
#include "program/command_line.h"
#include "program/convert_file.h"
#include "program/output_names.h"
#include "program/reports.h"

namespace logtoevt {

namespace {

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
  RunFiles run = others;  // standard error, if claimed; and the folders looked into
  // A report's file that is not there yet is made new, and a new file can be
  // none of the inputs, only the place of an output: a batch of thousands
  // of files then costs one look at each output, not five system calls a
  // file before the first conversion starts.
  const bool made_new = line.stats_json != kStandardStream && fs.why_not_found(line.stats_json) == ENOENT;
  if (made_new) {
    run.add_output_places(fs, outputs);
  } else {
    for (const std::string& input : inputs) run.add_input(fs, input);
    for (const std::string& output : outputs) run.add_output(fs, output);
  }
  if (!made_new && holds_another_log(fs, line.stats_json, run)) {
    std::fputs(log_kept_line(line.stats_json, "the budget report", "--stats-json").c_str(), stderr);
    return kExitFailure;
  }
  const OutputProblem p = json.open(fs, line.stats_json, run, line.request.force);
  const std::string option =
      "--stats-json " + (line.stats_json == kStandardStream ? line.stats_json : shown_file_name(line.stats_json, true));
  if (p.refusal == OutputRefusal::kIsInput)
    return usage_error(option + ": is also the input " + shown_file_name(p.other, false));
  if (p.refusal == OutputRefusal::kIsOutput)
    return usage_error(option + ": is also the output " + shown_file_name(p.other, true));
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
  if (!line.quiet) std::fputs(stale_temporary_lines("logtoevt", json.output()).c_str(), stderr);
  return std::nullopt;
}

}  // namespace

int run_command_line(int argc, char** argv) {
  int status = 0;
  const std::optional<CommandLine> line = parse_command_line(argc, argv, status);
  // a standard error that is an input (2<>song.log, 2>>song.log) was
  // refused by then, before a word was said: every line the run has to
  // say (the budget report of --stats, a warning, a failure) would go into
  // the log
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
  FileReporter reporter({line->quiet, line->stats, line->request.strict, !line->folder.empty(), line->request.verbose},
                        json);
  if (!line->folder.empty()) {
    status = run_batch(posix_file_system(), batch, reporter, stop);
  } else {
    const ConversionOutcome outcome = convert_files(posix_file_system(), line->request, stop, others);
    // refused before anything was written, as the report's file is
    if (!outcome.usage_problem.empty()) return usage_error(outcome.usage_problem);
    reporter.report(0, line->request.input, line->request.output, outcome);
    status = outcome.status;
  }
  // a budget report that standard error could not take is lost output: the
  // run fails, as for the report's file
  if (reporter.report_lost() && status == 0) status = kExitFailure;
  // a lost report fails the run; one whose reader went away ends it as
  // the events' reader would, unless a signal or a failure said more
  if (const int report = json.close(); report != 0 && (status == 0 || report == kExitFailure)) {
    status = std::max(status, report);
  } else if (report == 0 && !line->quiet) {
    std::string notes = copied_in_place_line("logtoevt", line->stats_json, json.output());
    if (line->request.verbose) notes += placement_line("logtoevt", line->stats_json, json.output());
    std::fputs(notes.c_str(), stderr);
  }
  // 128 + the signal, as shells report a run that a signal ended
  if (status == kExitInterrupted) return 128 + interrupting_signal();
  return status;
}

}  // namespace logtoevt
