// The register log's own notes, written beside its conversion (--midi):
// the MIDI file opened by the one output rule with the stream's, fed the
// same blocks of the log, written when the log has ended and put in place
// with the stream.
#pragma once

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/file_system.h"
#include "platform/output_file.h"
#include "preview/log_midi.h"

namespace logtoevt {

// A MIDI file that could not be opened, written or put in place: the whole
// line that says so, naming the file and the reason.
class MidiFailure : public std::runtime_error {
 public:
  MidiFailure(const std::string& line, int error) : std::runtime_error(line), error(error) {}
  int error;  // the errno behind it, 0 for none
};

// A MIDI file named as an input or another output of the run: a wrong
// usage, as for the report's file, in its words ("--midi NAME: is also the
// input NAME").
class MidiClash : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MidiOutput {
 public:
  // Opens `name` ("-" standard output) for the notes at `bpm` (0:
  // estimated), as one more output of `run`. Throws MidiClash, or
  // MidiFailure.
  MidiOutput(FileSystem& fs, const std::string& name, double bpm, bool force, RunFiles& run);

  LogMidi& notes() { return *notes_; }
  // Writes the whole file; throws MidiFailure. A stream (standard output, a
  // pipe) takes the bytes as they come; a file takes its name at commit.
  // An interrupt (`stop`) that comes while a pipe's reader stalls ends it
  // with a BreakRequest.
  void write(const std::atomic<bool>* stop);
  // Does what can fail before the file takes its name (Output::prepare);
  // throws MidiFailure.
  void prepare();
  // Puts the written file in place; throws MidiFailure.
  void commit();
  // The run failed: a file made for it goes, an old one stays.
  void abandon() noexcept { out_.abandon(); }
  double bpm() const { return notes_->bpm(); }
  // The file by the output rule, for what is said of how it took its bytes.
  const Output& output() const { return out_; }

 private:
  [[noreturn]] void fail(const std::string& reason, int error = 0) const;

  FileSystem& fs_;
  std::string name_;
  Output out_;
  std::optional<LogMidi> notes_;
};

}  // namespace logtoevt
