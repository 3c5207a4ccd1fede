#include "program/midi_output.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "cli/shown_name.h"
#include "cli/spill_file.h"

namespace logtoevt {

namespace {

// Why the rule refused the MIDI file, or could not put it in place.
std::string reason_of(const OutputProblem& p) {
  switch (p.refusal) {
    case OutputRefusal::kEmptyName:
      return "an empty name is no file";
    case OutputRefusal::kFolderMissing:
      return "its folder does not exist";
    case OutputRefusal::kIsInput:
      return "is the input " + shown_file_name(p.other, false) + ", which the run reads";
    case OutputRefusal::kIsOutput:
      return "is the output " + shown_file_name(p.other, true) + " too";
    case OutputRefusal::kExists:
      return "File exists (use -f or --force to replace it)";
    case OutputRefusal::kTerminal:
      return "is a terminal, and a MIDI file is binary (use -f or --force to write it there)";
    default:
      return std::strerror(p.error != 0 ? p.error : EIO);
  }
}

// The file's bytes into the output, a block at a time.
class BlockSink final : public ByteSink {
 public:
  explicit BlockSink(FileHandle& file) : file_(file) {}
  void write_bytes(std::span<const std::uint8_t> bytes) override {
    block_.insert(block_.end(), bytes.begin(), bytes.end());
    if (block_.size() >= kBlock) flush();
  }
  // 0 or the errno of the write that failed.
  int flush() {
    std::span<const std::uint8_t> left(block_);
    while (!left.empty() && error_ == 0) {
      const IoResult r = file_.write(left);
      left = left.subspan(r.count);
      if (r.error == EINTR) continue;
      if (r.error != 0 || r.count == 0) error_ = r.error != 0 ? r.error : ENOSPC;
    }
    block_.clear();
    return error_;
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 16;
  FileHandle& file_;
  std::vector<std::uint8_t> block_;
  int error_ = 0;
};

}  // namespace

MidiOutput::MidiOutput(FileSystem& fs, const std::string& name, double bpm, bool force, RunFiles& run)
    : fs_(fs), name_(name) {
  if (const OutputProblem p = out_.open(fs, name, run, {force, true}); p) fail(reason_of(p));
  notes_.emplace(LogMidiSettings{bpm, temporary_file_spills(fs)});
}

void MidiOutput::write() {
  BlockSink sink(out_.file());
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
