// The program's top level: the dialogue, the two data files, the failure
// report and the end of the run.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "conversion/record_loop.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "base/failure.h"
#include "stream/event_writer.h"

namespace logtoevt {

// Ctrl-C at a prompt or during the conversion; handled like a failure,
// with "*Break*" in place of the report line.
struct BreakRequest {};

// A file name taken from one answer line, or a request to answer again.
struct ParsedAnswer {
  std::string name;
  bool redo = false;  // a comma, or text after the closing quote
};

// Leading blanks skipped; a quoted name keeps its spaces; otherwise the name
// runs to a comma or the end of the line, less its trailing spaces.
ParsedAnswer parse_answer(std::string_view line);

// Prints the prompt and "? ", reads answers until one holds a single name.
std::string ask_file_name(Console& console, std::string_view prompt);

// Refuses a name that cannot be a data file (number 1 input, 2 output):
// empty, malformed, or in a folder that does not exist.
void check_data_file_name(FileSystem& fs, const std::string& name, int number);

// The failure for an existing file that could not be opened.
Failure open_failure(int error, int number);

// Opens a data file (number 1 input, 2 output) for reading and writing,
// falling back to write-only and read-only, creating it when missing.
std::unique_ptr<FileHandle> open_data_file(FileSystem& fs, const std::string& name, int number);

// The register log, read a block at a time.
class InputFile final : public ByteSource {
 public:
  InputFile(FileHandle& file, const std::atomic<bool>* stop)
      : file_(&file), stop_(stop) {}
  std::size_t read_bytes(std::span<std::uint8_t> into) override;
  std::uint64_t bytes_read() const { return bytes_read_; }

 private:
  FileHandle* file_;
  const std::atomic<bool>* stop_;
  std::uint64_t bytes_read_ = 0;
};

// The event stream's file: every block handed over is stored or fails.
class OutputFile final : public ByteSink {
 public:
  explicit OutputFile(FileHandle& file) : file_(&file) {}
  void write_bytes(std::span<const std::uint8_t> bytes) override;

 private:
  FileHandle* file_;
};

// The files of a run, so that any failure can close them.
struct OpenFiles {
  std::unique_ptr<FileHandle> input;
  std::unique_ptr<FileHandle> output;
  EventWriter* writer = nullptr;  // flushed before the output is closed

  // Flushes the writer and closes both files; the first failure is thrown
  // once everything has been closed.
  void close_all();
  // The same, for the failure path: later failures are ignored.
  void close_all_quietly() noexcept;
};

// Opens both files, refusing one file under two names, and empties an
// existing regular output file.
void open_both(FileSystem& fs, const std::string& in_name, const std::string& out_name, OpenFiles& files);

// The report line (preceded by a line break), then the files closed and the
// key prompt when the console is interactive.
void report_failure(Console& console, const Failure& failure, OpenFiles& files);

// "*Break*" and the key prompt, files closed.
void report_break(Console& console, OpenFiles& files);

// The whole dialogue run. Returns the exit status, which is always 0.
int run_main_sequence(Console& console, FileSystem& fs, const std::atomic<bool>* stop);

}  // namespace logtoevt
