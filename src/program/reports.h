// What the command line prints about each converted file besides its
// failure line: the warning line, the budget report (--stats) and its JSON
// Lines form (--stats-json), and the totals of a batch.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/output_file.h"
#include "program/convert_file.h"

namespace logtoevt {

// The budget report of one file, one figure per line.
std::string stats_text(const Report& report);

// One JSON object on one line, with its line break: the file's names, how
// it ended, and the budget report when the stream was counted. A name that
// is not valid UTF-8 comes out with each byte that breaks it replaced by
// U+FFFD, and its bytes in full as hexadecimal digits under "file_hex" or
// "output_hex".
std::string stats_json_line(const std::string& input, const std::string& output, const ConversionOutcome& outcome);

// Sums over the files of a batch.
struct BatchTotals {
  std::uint64_t converted = 0;
  std::uint64_t failed = 0;
  std::uint64_t warned = 0;
  std::uint64_t interrupted = 0;  // stopped by a signal, or never started
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  std::uint64_t frame_ticks = 0;
  int left_out_channel = 6;  // the channel no voice carries, and its key-ons
  std::uint64_t left_out_key_ons = 0;
  StreamBudget stream;
  std::string largest_frame_file;  // the file of stream.largest_frame

  void add(const std::string& input, const ConversionOutcome& outcome);
};

// A size as a person reads it: "512 bytes", "1.5 KiB", "650.0 MiB"
// (units of 1024, one decimal); the exact count is the JSON's.
std::string size_text(std::uint64_t bytes);

// "logtoevt: 998 converted, 2 failed, 3 warned; 650.0 MiB in, 40.2 MiB out; 1.93 s"
std::string summary_line(const BatchTotals& totals, double seconds);

// The budget report of the whole batch (--stats), after the files'.
std::string totals_text(const BatchTotals& totals);

// The --stats-json file, written a line at a time as files finish: into
// a pipe or a terminal as they come, into a regular file that takes its
// name once the report is whole, as every output of the programs is.
class JsonLines {
 public:
  // Opens `name` ("-": standard output) by the rule of every output, as
  // one of the files of `run`; the problem, unprinted, when it cannot.
  OutputProblem open(FileSystem& fs, const std::string& name, RunFiles& run, bool force);
  bool is_open() const { return out_.is_open(); }
  bool to_standard_output() const { return name_ == kStandardStream; }
  const Output& output() const { return out_; }
  // Appends whole lines, at once into a stream, a block at a time into a
  // new file; a failing write is reported by close().
  void write(const std::string& line);
  // 0 when every line was written and the file is in place; else the exit
  // status: 1 with the reason on standard error (the old file stays), or
  // 141, quietly, when the reader went away.
  int close();

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{64} * 1024;
  void write_pending();
  void write_now(const std::string& line);

  std::string name_;
  Output out_;
  std::string pending_;  // rows not yet written into a new file
  int error_ = 0;        // the errno of the first write that failed
};

// The rows of the JSON report in the order the files were named, whatever
// order they finish in, so that the same batch writes the same report: a
// row waits only for those named before it, and goes out as soon as they
// have come.
class RowsInOrder {
 public:
  // Takes the row of the file named `index`-th (from 0) and appends the
  // rows that are next in order now, this one among them or none, to
  // `ready`.
  void add(std::size_t index, std::string row, std::string& ready);
  // The first file whose row has not come yet.
  std::size_t first_missing() const { return next_; }
  // The bytes of the rows that wait for an earlier one.
  std::size_t waiting_bytes() const { return waiting_bytes_; }

 private:
  std::map<std::size_t, std::string> waiting_;
  std::size_t next_ = 0;
  std::size_t waiting_bytes_ = 0;
};

// What to print about each file.
struct ReportOptions {
  bool quiet = false;    // failures only: no warnings, summary or progress line
  bool stats = false;    // the budget report in words
  bool strict = false;   // warnings were failures
  bool batch = false;    // many files: each report is headed by its name
  bool verbose = false;  // the notes too
};

// Prints each file's outcome as it finishes, from any thread, one file's
// lines together, and keeps the totals. A progress line, when shown, stays
// below everything else on standard error.
class FileReporter {
 public:
  FileReporter(ReportOptions options, JsonLines& json) : options_(options), json_(&json) {}

  // The failure line, or the warning line; the budget report; the JSON,
  // in its place among the files: `index` counts the files as they were
  // named, from 0.
  void report(std::size_t index, const std::string& input, const std::string& output, const ConversionOutcome& outcome);
  // Shows "files done of total, bytes" below the reports from now on.
  void show_progress(std::uint64_t files, std::uint64_t bytes);
  // Erases the progress line and prints the batch's last lines.
  void finish_batch(double seconds);
  // A file that never ran (a signal came first): counted as interrupted,
  // and its JSON object says so, so that every input has one.
  void not_started(std::size_t index, const std::string& input, const std::string& output);

  // True when each file has a JSON row, which goes out in the order named.
  bool writes_rows() const { return json_->is_open(); }
  // The first file, in the order they were named, whose JSON row has not
  // come yet, and the bytes of the rows that wait for it (0 without JSON).
  std::size_t first_row_missing() const;
  std::size_t rows_waiting_bytes() const;
  // Waits until a file's row is in or `timeout` has passed.
  void wait_for_a_row(std::chrono::milliseconds timeout);

  BatchTotals totals() const;
  // The budget report (--stats) could not all be written to standard error.
  bool report_lost() const {
    std::lock_guard lock(mutex_);
    return report_lost_;
  }

 private:
  // Writes text to standard error above the progress line; false when it
  // could not all be written.
  bool print(const std::string& text);
  // A file's JSON object on a line of its own; "" without a report's file.
  std::string json_row(const std::string& input, const std::string& output, const ConversionOutcome& outcome) const;
  // Writes a file's row once those named before it are written.
  void write_json(std::size_t index, std::string row);
  void draw_progress();

  ReportOptions options_;
  JsonLines* json_;
  mutable std::mutex mutex_;
  std::condition_variable row_came_;
  RowsInOrder rows_;
  std::string ready_rows_;  // the rows that go out together, kept for its room
  // what rows_ tells, for the batch's choice of the next file without the
  // lock that the writing of the rows holds
  std::atomic<std::size_t> first_row_missing_{0};
  std::atomic<std::size_t> rows_waiting_bytes_{0};
  BatchTotals totals_;
  bool progress_ = false;
  std::uint64_t files_total_ = 0;
  std::uint64_t bytes_total_ = 0;
  std::uint64_t files_done_ = 0;
  std::uint64_t bytes_done_ = 0;
  bool report_lost_ = false;
};

}  // namespace logtoevt
