/*
 * Runs convert_files on a FaultyFileSystem, whose `files` map holds contents by name and whose
 * `faults` list makes a chosen step fail on a matching name. A test fills the map, makes the call,
 * then compares the exit status, the diagnostics line and the map afterwards. The number of
 * entries in the map shows whether a temporary file was left behind, and open_handles whether a
 * handle was. The last test needs no files: it builds a Report by hand and checks the text made
 * from it.
 */
#include "program/convert_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "fault_injection.h"
#include "logtoevt/logtoevt.h"

namespace logtoevt {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Three register writes (a 1, then register and value), three zeros that each end a frame, then
// one more write to register 0x28 and a last zero.
const Bytes kWorkedExample = {1, 0xA4, 0x22, 1, 0xA0, 0x69, 1, 0x28, 0xF0, 0, 0, 0, 1, 0x28, 0x00, 0};
const Bytes kOldOutput = {1, 2, 3};

using testing::Fault;
using testing::FaultAt;
using testing::FaultyFileSystem;

// Every temporary file that replaces an output: ".logtoevt-XXXXXXXX.tmp".
constexpr std::string_view kTemporaries = ".logtoevt-*";

// A song of many frames, so that its stream is longer than a writer block.
Bytes long_log() {
  // The stream must pass 70000 bytes, or the disk-full fault below would never be reached and that
  // case would convert normally.
  Bytes log;
  for (int i = 0; i < 40000; ++i) {
    // The value for register 0xA0 alternates between 0x60 and 0x10, so no frame repeats the one
    // before it.
    const auto f = static_cast<std::uint8_t>(i % 2 ? 0x10 : 0x60);
    log.insert(log.end(), {1, 0xA4, 0x22, 1, 0xA0, f, 1, 0x28, 0xF0, 0});
  }
  return log;
}

TEST(ConvertFiles, ReplacesTheOutputWithTheWholeStream) {
  FaultyFileSystem fs;
  fs.files["in.log"] = kWorkedExample;
  fs.files["out.evt"] = kOldOutput;
  // three temporary names are taken: the fourth is used
  fs.faults = {{kTemporaries, FaultAt::kCreate, EEXIST, 0, nullptr, 3}};
  // The braces fill input, output, stats and force in that order; the other members keep their
  // defaults, so strict is off and there is no MIDI file.
  const ConversionOutcome outcome = convert_files(fs, {"in.log", "out.evt", false, true}, nullptr);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.diagnostics, "");
  // The expected bytes come from convert() on the same log in memory, so the way through files
  // must yield exactly that stream.
  EXPECT_EQ(fs.files["out.evt"], convert(kWorkedExample));
  EXPECT_EQ(fs.files.size(), 2u);  // no temporary file left
}

// Failures that only the last steps meet: the old output stays as it was
// and the temporary file goes.
TEST(ConvertFiles, FailureAtTheEndLeavesTheOldOutput) {
  struct Case {
    const char* what;
    Fault fault;
    std::string report;
  };
  // The faults hit the temporary file, yet each line must name out.evt, the name the user gave.
  // The bracketed text depends on the step as well as the error: ENOSPC at the rename reads "Too
  // many files", while running out of room during a write reads "Disk full". An error of 0 with
  // 70000 is a short write at that offset, with no errno of its own.
  const Case cases[] = {
      {"disk full while converting",
       {kTemporaries, FaultAt::kWrite, 0, 70000},
       "logtoevt: out.evt: No space left on device (Disk full in module LOGTOEVT at address 1200:0002)\n"},
      {"close fails",
       {kTemporaries, FaultAt::kClose, EIO},
       "logtoevt: out.evt: Input/output error (Device I/O error in module LOGTOEVT at address 1200:0012)\n"},
      {"rename refused",
       {kTemporaries, FaultAt::kRename, EACCES},
       "logtoevt: out.evt: Permission denied (Path/File access error in module LOGTOEVT at address 1200:0022)\n"},
      {"no room for the name",
       {kTemporaries, FaultAt::kRename, ENOSPC},
       "logtoevt: out.evt: No space left on device (Too many files in module LOGTOEVT at address 1200:0022)\n"},
  };
  for (const Case& c : cases) {
    // A new file system for each case, so that no fault or leftover file carries over.
    FaultyFileSystem fs;
    fs.files["in.log"] = long_log();
    fs.files["out.evt"] = kOldOutput;
    fs.faults = {c.fault};
    const ConversionOutcome outcome = convert_files(fs, {"in.log", "out.evt", false, true}, nullptr);
    EXPECT_EQ(outcome.status, 1) << c.what;
    EXPECT_EQ(outcome.diagnostics, c.report) << c.what;
    EXPECT_EQ(fs.files["out.evt"], kOldOutput) << c.what;
    EXPECT_EQ(fs.files.size(), 2u) << c.what;
    // The failure path has to close the input as well as the temporary file.
    EXPECT_EQ(fs.open_handles, 0) << c.what;
  }
}

// Without the force an existing output is not touched, and nothing is created.
TEST(ConvertFiles, ExistingOutputNeedsTheForce) {
  FaultyFileSystem fs;
  fs.files["in.log"] = kWorkedExample;
  fs.files["out.evt"] = kOldOutput;
  const ConversionOutcome outcome = convert_files(fs, {"in.log", "out.evt", false, false}, nullptr);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.diagnostics, "logtoevt: out.evt: File exists (use -f or --force to replace it)\n");
  EXPECT_EQ(fs.files["out.evt"], kOldOutput);
  EXPECT_EQ(fs.files.size(), 2u);
  EXPECT_EQ(fs.open_handles, 0);
}

TEST(ConvertFiles, InterruptLeavesTheOldOutput) {
  FaultyFileSystem fs;
  fs.files["in.log"] = long_log();
  fs.files["out.evt"] = kOldOutput;
  // Set before the call, so the result does not hang on timing. No signal is raised here: the flag
  // alone must lead to status 130.
  const std::atomic<bool> stop{true};
  const ConversionOutcome outcome = convert_files(fs, {"in.log", "out.evt", false, true}, &stop);
  EXPECT_EQ(outcome.status, 130);
  EXPECT_EQ(outcome.diagnostics, "");
  EXPECT_EQ(fs.files["out.evt"], kOldOutput);
  EXPECT_EQ(fs.files.size(), 2u);
}

// Refused before the output is touched, with -f too: an input of another
// format, and an output that is a register log as well.
TEST(ConvertFiles, NeitherAnotherFormatNorASecondLogIsTaken) {
  // Sixteen bytes are enough: "RIFF" at offset 0 and "WAVE" at offset 8 are the two marks the
  // expected line quotes.
  const Bytes wav = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
  struct Case {
    const char* input;
    const char* output;
    std::string line;
  };
  const Case cases[] = {
      {"song.wav", "out.evt",
       "logtoevt: song.wav: not converted: it looks like a RIFF file of WAVE sound (signature \"RIFF\", then "
       "\"WAVE\"), not a register log\n"},
      {"in.log", "other.log",
       "logtoevt: other.log: is a register log too, not replaced: two logs were named (to convert several logs, "
       "name a folder for their streams: -o DIR)\n"},
  };
  // All four files exist in both cases, so a count of 4 at the end means that nothing was created
  // or removed.
  for (const Case& c : cases) {
    FaultyFileSystem fs;
    fs.files["in.log"] = kWorkedExample;
    fs.files["other.log"] = kWorkedExample;
    fs.files["song.wav"] = wav;
    fs.files["out.evt"] = kOldOutput;
    const ConversionOutcome outcome = convert_files(fs, {c.input, c.output, false, true}, nullptr);
    EXPECT_EQ(outcome.status, 1) << c.input;
    EXPECT_EQ(outcome.diagnostics, c.line);
    EXPECT_EQ(fs.files["other.log"], kWorkedExample);
    EXPECT_EQ(fs.files["out.evt"], kOldOutput);
    EXPECT_EQ(fs.files.size(), 4u);
  }
  // an event stream under the second name is replaced as ever
  FaultyFileSystem fs;
  fs.files["in.log"] = kWorkedExample;
  // Holds a converted stream rather than a log, so the check for a second log must let it pass.
  fs.files["in.evt"] = convert(kWorkedExample);
  EXPECT_EQ(convert_files(fs, {"in.log", "in.evt", false, true}, nullptr).status, 0);
}

TEST(ConvertFiles, WarningLines) {
  Report w;
  EXPECT_EQ(warning_line("a.log", w, false), "");
  // a line each, the option that follows the words where the command line has one
  w.warnings = {{"channel6_key_ons",
                 "1 key-on on channel 6, which the five voices never carry: voices on channels "
                 "1,2,3,4,6 would keep the most, leaving out channel 5 and its 0 key-ons"},
                {"bytes_over_max_bytes",
                 "the stream's 37 bytes are over the budget of 36 bytes: give the driver "
                 "more room, or shorten the song"}};
  // Supplies the list in the "--channels 1,2,3,4,6" that ends the first line.
  w.suggested_channels = std::array<int, kVoices>{1, 2, 3, 4, 6};
  // Present while the warnings are printed, to show that warning_line leaves notes out.
  w.notes = {{"carried_up_notes", "notes carried up"}};
  EXPECT_EQ(warning_line("a.log", w, false),
            "logtoevt: a.log: warning: 1 key-on on channel 6, which the five voices never carry: voices on channels "
            "1,2,3,4,6 would keep the most, leaving out channel 5 and its 0 key-ons (--channels 1,2,3,4,6)\n"
            "logtoevt: a.log: warning: the stream's 37 bytes are over the budget of 36 bytes: give the driver more "
            "room, or shorten the song (--max-bytes)\n");
  // Drops the budget warning, so that the strict form is checked on a single line.
  w.warnings.pop_back();
  w.suggested_channels.reset();
  w.warnings[0].text = "1 key-on on channel 6, which the five voices never carry";
  EXPECT_EQ(warning_line("a.log", w, true),
            "logtoevt: a.log: 1 key-on on channel 6, which the five voices never carry; a failure with --strict\n");
  // The same report still holds a warning, which note_lines must not print.
  EXPECT_EQ(note_lines("a.log", w), "logtoevt: a.log: note: notes carried up\n");
}

}  // namespace
}  // namespace logtoevt
