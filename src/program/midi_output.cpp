#include "program/midi_output.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "cli/shown_name.h"
#include "cli/spill_file.h"
#include "platform/stoppable_write.h"
#include "program/file_conversion.h"

namespace logtoevt {

namespace {

// Why the rule refused the MIDI file, or could not put it in place.
std::string reason_of(const OutputProblem& p) {
  switch (p.refusal) {
    case OutputRefusal::kEmptyName:
      return "an empty name is no file";
    case OutputRefusal::kFolderMissing:
      return "its folder does not exist";
    case OutputRefusal::kExists:
      return "File exists (use -f or --force to replace it)";
    case OutputRefusal::kTerminal:
      return "is a terminal, and a MIDI file is binary (use -f or --force to write it there)";
    default:
      return std::strerror(p.error != 0 ? p.error : EIO);
  }
}

// The problem of a MIDI file that is an input or another output of the run.
std::string clash_problem(const std::string& name, const OutputProblem& p) {
  const std::string option = "--midi " + (name == kStandardStream ? name : shown_file_name(name, true));
  if (p.refusal == OutputRefusal::kIsInput) return option + ": is also the input " + shown_file_name(p.other, false);
  return option + ": is also the output " + shown_file_name(p.other, true);
}

// The file's bytes into the output, a block at a time. A pipe whose
// reader has stalled keeps the run no longer than an interrupt
// (BreakRequest) lets it wait.
class BlockSink final : public ByteSink {
 public:
  BlockSink(FileHandle& file, const std::atomic<bool>* stop) : file_(file), stop_(stop) {}
  void write_bytes(std::span<const std::uint8_t> bytes) override {
    block_.insert(block_.end(), bytes.begin(), bytes.end());
    if (block_.size() >= kBlock) flush();
  }
  // 0 or the errno of the write that failed.
  int flush() {
    const int e = error_ == 0 ? write_whole(file_, block_, stop_) : 0;
    block_.clear();
    if (e == kWriteStopped) throw BreakRequest{};
    if (e != 0) error_ = e;
    return error_;
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 16;

  FileHandle& file_;
  const std::atomic<bool>* stop_;
  std::vector<std::uint8_t> block_;
  int error_ = 0;
};

}  // namespace

MidiOutput::MidiOutput(FileSystem& fs, const std::string& name, double bpm, bool force, RunFiles& run)
    : fs_(fs), name_(name) {
  if (const OutputProblem p = out_.open(fs, name, run, {force, true}); p) {
    if (p.refusal == OutputRefusal::kIsInput || p.refusal == OutputRefusal::kIsOutput)
      throw MidiClash(clash_problem(name, p));
    fail(reason_of(p));
  }
  notes_.emplace(LogMidiSettings{bpm, temporary_file_spills(fs)});
}

void MidiOutput::write(const std::atomic<bool>* stop) {
  BlockSink sink(out_.file(), stop);
  try {
    notes_->finish(sink);
  } catch (const std::system_error& e) {
    fail(std::string(std::strerror(e.code().value())) + " (its tracks wait in the temporary folder " +
         shown_file_name(fs_.temporary_folder(), true) + ")");
  }
  if (const int e = sink.flush(); e != 0) fail(std::strerror(e), e);
}

void MidiOutput::prepare() {
  if (const OutputProblem p = out_.prepare(); p) fail(reason_of(p));
}

void MidiOutput::commit() {
  if (const OutputProblem p = out_.commit(); p) fail(reason_of(p));
}

void MidiOutput::fail(const std::string& reason, int error) const {
  throw MidiFailure("logtoevt: " + shown_file_name(name_, true) + ": " + reason + "\n", error);
}

}  // namespace logtoevt
