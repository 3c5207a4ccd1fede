#include "program/midi_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "cli/shown_name.h"
#include "cli/spill_file.h"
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

// The file's bytes into the output, a block at a time. A pipe whose
// reader has stalled is given a piece once it has room, so that an
// interrupt ends the run (BreakRequest) instead of waiting on the reader.
class BlockSink final : public ByteSink {
 public:
  BlockSink(FileHandle& file, const std::atomic<bool>* stop)
      : file_(file), stop_(stop), may_wait_(stop != nullptr && !file.identity().regular) {}
  void write_bytes(std::span<const std::uint8_t> bytes) override {
    block_.insert(block_.end(), bytes.begin(), bytes.end());
    if (block_.size() >= kBlock) flush();
  }
  // 0 or the errno of the write that failed.
  int flush() {
    std::span<const std::uint8_t> left(block_);
    while (!left.empty() && error_ == 0) {
      if (may_wait_ && !file_.ready_for_writing(kStopLookMs)) {
        if (stopped()) throw BreakRequest{};
        continue;
      }
      const IoResult r = file_.write(may_wait_ ? left.first(std::min(left.size(), kPipePiece)) : left);
      left = left.subspan(r.count);
      if (r.error == EINTR) {
        if (stopped()) throw BreakRequest{};
        continue;
      }
      if (r.error != 0 || r.count == 0) error_ = r.error != 0 ? r.error : ENOSPC;
    }
    block_.clear();
    return error_;
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 16;
  // What a pipe takes in one piece once it says it has room.
  static constexpr std::size_t kPipePiece = 4096;
  // How often a write that waits on a pipe looks at the stop flag.
  static constexpr int kStopLookMs = 100;
  bool stopped() const { return stop_ != nullptr && stop_->load(); }

  FileHandle& file_;
  const std::atomic<bool>* stop_;
  bool may_wait_;
  std::vector<std::uint8_t> block_;
  int error_ = 0;
};

}  // namespace

MidiOutput::MidiOutput(FileSystem& fs, const std::string& name, double bpm, bool force, RunFiles& run)
    : fs_(fs), name_(name) {
  if (const OutputProblem p = out_.open(fs, name, run, {force, true}); p) fail(reason_of(p));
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
