// The conversion of one file on the command line, INPUT into OUTPUT, and
// how it ends:
//
//   exit status 0    converted (in a batch: every file)
//               1    failed (in a batch: any file): one line on standard
//                    error names the file and the system's reason, with the
//                    report
//               2    wrong usage, or a batch refused before anything is
//                    written
//             130    interrupted by SIGINT (Ctrl-C); 129 by SIGHUP, 143 by
//                    SIGTERM (128 + the signal, as shells report it)
//             141    the reader of the output went away (a closed pipe)
//
// An existing output file is replaced only with --force, and only by a
// complete conversion: the events go to a file of the output's folder that
// has no name (or a temporary name where the file system cannot do that)
// and that takes the output's name at the end, so a failed or interrupted
// run leaves the old output as it was. A link to a regular file has its
// target replaced and stays a link; a file of several names, or one whose
// folder takes no new file, is brought to the new content in place once the
// conversion is complete. Any other output (a device, a FIFO, standard
// output, a terminal only with --force) is written directly.
#pragma once

#include <array>
#include <atomic>
#include <optional>
#include <string>

#include "cli/options.h"
#include "logtoevt/converter.h"
#include "logtoevt/report.h"
#include "platform/file_system.h"
#include "platform/output_file.h"

namespace logtoevt {

inline constexpr int kExitInterrupted = 130;
inline constexpr int kExitBrokenPipe = 141;

// The files of a run; "-" names standard input or standard output.
struct ConversionRequest {
  std::string input;
  std::string output;
  bool stats = false;                                // count the stream for the budget report
  bool force = false;                                // replace an existing output file; write to a terminal
  bool strict = false;                               // a warning fails the conversion: the output is not replaced
  std::array<int, kVoices> channels{1, 2, 3, 4, 5};  // the chip's channels of voices 1..5
  bool keep_end = false;                             // the idle ticks at the end go into the stream
  std::uint64_t max_frame_bytes = 0;                 // a driver's budgets, warned about; 0 for none
  std::uint64_t max_bytes = 0;
  LoopChoice loop{};      // --loop: the stream ends after one pass of the loop
  bool verbose = false;   // -v: say how the output took its bytes; the notes too
  std::string midi = {};  // the log's own notes into this MIDI file; "" for none
  double bpm = 0;         // the MIDI file's tempo; 0: estimated from the key-ons
};

// How a run ended, and what it has to say on standard error.
struct ConversionOutcome {
  ConversionOutcome() = default;
  ConversionOutcome(int end, std::string text) : status(end), diagnostics(std::move(text)) {}

  int status = 0;
  std::string diagnostics;  // the failure's line, empty when none
  // A wrong usage found as the files were opened (the MIDI file is an
  // input or another output), to be said as a usage error is; empty when
  // none.
  std::string usage_problem;
  // Lines about the output's file, printed unless quiet: the temporary
  // files of interrupted runs beside it, a copy in place, and with -v how
  // it took its name.
  std::string notes;
  // The figures of a conversion that ran to the end of its input, also
  // when --strict then refused it.
  std::optional<Report> report;
  // The MIDI file's tempo, with --midi.
  std::optional<double> tempo_bpm;

  // True when the conversion ran to its end with warnings.
  bool warned() const { return report && !report->warnings.empty(); }
};

// Converts the input into the output; never asks anything. The one entry
// point of a file's conversion on the command line, with all its care for
// the output: the force, the links, the temporary file, the replacement.
// `others` are the run's other outputs (the report's file), which the
// output must not be.
ConversionOutcome convert_files(FileSystem& fs, const ConversionRequest& request, const std::atomic<bool>* stop,
                                const RunFiles& others = {});

// True when `name` is an existing regular file, none of the run's inputs,
// that starts as a register log does: a second log named where an output
// goes, which no output replaces, not even with --force.
bool holds_another_log(FileSystem& fs, const std::string& name, const RunFiles& run);

// The line for such a log named as `option`'s file, which would have held
// `what`.
std::string log_kept_line(const std::string& name, const std::string& what, const std::string& option);

// A line per warning, "logtoevt: NAME: warning: ..." with the option that
// does what its words say, or with --strict the failure lines
// "logtoevt: NAME: ...; a failure with --strict"; "" without warnings.
std::string warning_line(const std::string& input, const Report& report, bool strict);

// A line per note, "logtoevt: NAME: note: ...", for --verbose.
std::string note_lines(const std::string& input, const Report& report);

}  // namespace logtoevt
