// An opened input and output to a conversion, for both modes: the log read
// a block at a time, the events written as they come, the converter
// between them, and every file flushed and closed on any way out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "failures/failure.h"
#include "logtoevt/converter.h"
#include "platform/file_system.h"
#include "platform/stoppable_write.h"
#include "preview/log_midi.h"

namespace logtoevt {

// Ctrl-C at a prompt or during the conversion; handled like a failure,
// with "*Break*" in place of the report line.
struct BreakRequest {};

// Refuses a name that no mode opens (number 1 input, 2 output): an empty
// name, or one in a folder that does not exist. The dialogue refuses more
// (check_data_file_name); the command line takes the rest as it is.
void check_system_file_name(FileSystem& fs, const std::string& name, int number);

// The one rule for input and output naming one file, in both modes: a
// regular file under two names is refused, since the conversion would read
// what it replaces or empties; devices, pipes and terminals are streams that
// may well be both (/dev/null twice).
void refuse_same_file(const FileIdentity& input, const FileIdentity& output);

// The failure for an existing file that could not be opened.
Failure open_failure(int error, int number);

// The register log, read a block at a time.
class InputFile final {
 public:
  InputFile(FileHandle& file, const std::atomic<bool>* stop)
      : file_(&file), stop_(stop), may_wait_(stop != nullptr && !file.identity().regular) {}
  // Reads up to into.size() bytes; 0 at the end of the log, or when a
  // read that waits sees the run stopped. A failing read throws a Failure.
  std::size_t read_bytes(std::span<std::uint8_t> into);

 private:
  bool stopped() const { return stop_ != nullptr && stop_->load(); }

  FileHandle* file_;
  const std::atomic<bool>* stop_;
  // a pipe, a FIFO or a terminal, where a read may wait for ever: a signal
  // that comes just before it would go unseen
  bool may_wait_;
};

// The event stream's file: every block handed over is stored or fails. A
// write that an interrupt breaks ends the run (BreakRequest); once the run
// is stopped, what is left is written only as far as the file takes it
// without waiting for long, so that a reader that stalls cannot hold the
// program.
class OutputFile final : public ByteSink {
 public:
  OutputFile(FileHandle& file, const std::atomic<bool>* stop)
      : file_(&file), stop_(stop), may_wait_(writes_may_wait(file, stop)) {}
  void write_bytes(std::span<const std::uint8_t> bytes) override;

 private:
  bool stopped() const { return stop_ != nullptr && stop_->load(); }
  void write_what_is_taken(std::span<const std::uint8_t> bytes);
  static void fail_on(int error);

  FileHandle* file_;
  const std::atomic<bool>* stop_;
  // a pipe, a FIFO or a terminal, whose reader may stall (see InputFile)
  bool may_wait_;
};

// The files of a run and the converter into the output, so that any
// failure can flush and close them.
struct OpenFiles {
  std::unique_ptr<FileHandle> input;
  FileHandle* output = nullptr;              // the dialogue's own, or a command line's OutputFile
  std::unique_ptr<FileHandle> owned_output;  // the dialogue's output
  std::optional<OutputFile> output_sink;
  std::optional<Converter> converter;  // flushed before the output is closed

  // Flushes the writer into the output, which stays open.
  void flush_output();
  // Flushes the writer and closes both files; the first failure is thrown
  // once everything has been closed.
  void close_all();
  // The same, for the failure path: later failures are ignored.
  void close_all_quietly() noexcept;
};

// Bytes of the log read at a time.
inline constexpr std::size_t kLogReadSize = std::size_t{128} * 1024;

// Converts the open input into the open output, both modes' one way to do
// it. Every event byte is flushed to the output, which stays open. Throws
// BreakRequest when an interrupt stops the run, a Failure when it fails.
// The report has the stream's budget with `count_events` only. `options`
// are what the command line asks besides (the channels, the end, the
// budgets); the dialogue asks nothing.
// `notes`, with --midi, watch the conversion: its record loop tells them the notes.
Report convert_open_files(OpenFiles& files, const std::atomic<bool>* stop, bool count_events,
                          ConverterOptions options = {}, LogMidi* notes = nullptr);

}  // namespace logtoevt
