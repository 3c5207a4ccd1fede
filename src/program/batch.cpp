#include "program/batch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <queue>
#include <system_error>
#include <thread>
#include <utility>

#include "cli/shown_name.h"
#include "platform/output_file.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "program/output_names.h"
#include "program/reports.h"

namespace logtoevt {

namespace {

// More files than this show a progress line on a terminal.
constexpr std::size_t kFilesWithoutProgress = 3;

// How often the waiting thread looks for a stop while files convert.
constexpr auto kStopCheck = std::chrono::milliseconds(50);
// A name as a message shows it: no control character gets through raw.
std::string shown(const std::string& name) { return name == kStandardStream ? name : shown_file_name(name, false); }

// Why the folder cannot take the outputs, or "".
std::string refuse_folder(FileSystem& fs, const std::string& folder) {
  const std::optional<NamedFile> found = fs.look_up(folder);
  if (const int e = found ? 0 : fs.why_not_found(folder); e != 0 && e != ENOENT && e != ENOTDIR)
    return shown(folder) + ": " + std::strerror(e);
  if (!found) return shown(folder) + ": no such folder (a batch does not create its output folder)";
  if (!found->folder) return shown(folder) + ": not a folder";
  return {};
}

// An input that is also an output, under its own or another name (a link):
// converting it would replace the log being read.
std::string refuse_input_as_output(FileSystem& fs, const std::vector<std::string>& inputs,
                                   const std::vector<std::string>& outputs) {
  std::vector<std::pair<FileIdentity, const std::string*>> existing_outputs;
  for (const std::string& output : outputs)
    if (const std::optional<NamedFile> found = fs.look_up(output))
      existing_outputs.emplace_back(found->identity, &output);
  for (const std::string& input : inputs) {
    const std::optional<NamedFile> found = fs.look_up(input);
    if (!found) continue;
    for (const auto& [identity, output] : existing_outputs)
      if (same_file(found->identity, identity)) return shown(input) + ": is also the output " + shown(*output);
  }
  return {};
}

// The JSON rows that may wait for an earlier file before the batch turns
// to that file, and takes no other until it is done: some 500 to 1,500
// rows (0.7 to 2 KB each, more with warnings).
constexpr std::size_t kRowsWaitingBytes = std::size_t{1} << 20;

// The files per conversion at once, from the first whose row has not come,
// among which the largest is taken first: enough that a long song is taken
// early among those after it, few enough that their rows (some 2 KB each)
// wait in a few pages, far from kRowsWaitingBytes.
constexpr std::size_t kWindowFilesPerThread = 16;

// Hands out the files of a batch. The report's rows go out in the order the
// files were named, so the row of a file done early waits for those named
// before it; handing out the largest of the whole batch first would keep
// most rows waiting, and then the threads waiting for the one they need.
// So the largest is taken first only among the next few files from the
// first row missing (kWindowFilesPerThread for each conversion at once),
// and the window moves on as rows come: a long song still does not finish
// last on its own, and the rows that wait stay few.
// When the window's files are all taken the next file after it is, so that
// no thread waits while others convert. Only once the waiting rows hold
// kRowsWaitingBytes (a file that takes as long as hundreds of others) is
// the file they wait for taken next, and no other until it is done, which
// keeps the memory they hold bounded however many files a batch has.
class FileQueue {
 public:
  // `window`: the files of the window with a report's rows to keep in
  // order, else all the files, the largest of the whole batch first.
  FileQueue(std::vector<std::uint64_t> sizes, std::size_t window, FileReporter& reporter)
      : sizes_(std::move(sizes)), window_files_(window), taken_(sizes_.size(), 0), reporter_(reporter) {}

  // The next file to convert, or none when all are taken or a stop came.
  std::optional<std::size_t> take(const std::atomic<bool>* stop) {
    while (stop == nullptr || !stop->load()) {
      {
        const std::lock_guard lock(mutex_);
        if (left_ == 0) return std::nullopt;
        const std::size_t first = reporter_.first_row_missing();
        if (reporter_.rows_waiting_bytes() < kRowsWaitingBytes) return take_largest(first);
        if (taken_[first] == 0) return take_file(first);
      }
      reporter_.wait_for_a_row(kStopCheck);  // the file that the rows wait for is converting
    }
    return std::nullopt;
  }

  // The files never handed out, in the order they were named.
  std::vector<std::size_t> never_taken() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::size_t> files;
    for (std::size_t i = 0; i < taken_.size(); ++i)
      if (taken_[i] == 0) files.push_back(i);
    return files;
  }

 private:
  // The larger first, and of two of one size the one named first.
  struct Candidate {
    std::uint64_t size;
    std::size_t file;
    bool operator<(const Candidate& other) const { return size != other.size ? size < other.size : file > other.file; }
  };

  std::size_t take_file(std::size_t file) {
    taken_[file] = 1;
    --left_;
    return file;
  }

  // The window runs from `first`, the first file whose row is missing.
  std::size_t take_largest(std::size_t first) {
    const std::size_t end = first + std::min(sizes_.size() - first, window_files_);
    while (window_end_ < end) add_to_window();
    while (true) {
      while (window_.empty()) add_to_window();  // left_ != 0: some file is after the window
      const std::size_t file = window_.top().file;
      window_.pop();
      if (taken_[file] == 0) return take_file(file);  // else taken as the one the rows waited for
    }
  }

  void add_to_window() {
    window_.push({sizes_[window_end_], window_end_});
    ++window_end_;
  }

  const std::vector<std::uint64_t> sizes_;  // by the order the files were named
  const std::size_t window_files_;
  std::vector<char> taken_;  // likewise
  std::size_t left_ = taken_.size();
  std::priority_queue<Candidate> window_;  // files not yet handed out, largest on top
  std::size_t window_end_ = 0;             // files before it have been in the window
  FileReporter& reporter_;
  mutable std::mutex mutex_;
};

// Seconds since `start`.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::string refuse_batch_names(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) {
  std::map<std::string, const std::string*> writer_of;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i] == kStandardStream) return "-: standard input cannot be part of a batch";
    if (inputs[i].empty()) return "'': empty file name";
    if (base_name(inputs[i]).empty()) return shown(inputs[i]) + ": no file name";
    const auto [at, added] = writer_of.emplace(outputs[i], &inputs[i]);
    if (!added) return shown(*at->second) + " and " + shown(inputs[i]) + " would both write " + shown(outputs[i]);
  }
  return {};
}

std::string refuse_batch(FileSystem& fs, const BatchRequest& request) {
  std::vector<std::string> outputs;
  for (const std::string& input : request.inputs) outputs.push_back(batch_output_name(request.folder, input));
  std::string refusal = refuse_folder(fs, request.folder);
  if (refusal.empty()) refusal = refuse_batch_names(request.inputs, outputs);
  if (refusal.empty()) refusal = refuse_input_as_output(fs, request.inputs, outputs);
  return refusal;
}

std::size_t conversions_at_once(unsigned jobs, std::size_t files) {
  const std::size_t wanted = jobs != 0 ? jobs : usable_processors();
  return std::min({wanted, files, static_cast<std::size_t>(kThreadsWithTemporaryFiles)});
}

int run_batch(FileSystem& fs, const BatchRequest& request, FileReporter& reporter, const std::atomic<bool>* stop) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string>& inputs = request.inputs;
  std::vector<std::string> outputs;
  for (const std::string& input : inputs) outputs.push_back(batch_output_name(request.folder, input));

  // the sizes, so that a long song does not finish last on its own
  std::vector<std::uint64_t> sizes;
  for (const std::string& input : inputs) {
    const std::optional<NamedFile> found = fs.look_up(input);
    sizes.push_back(found ? found->size : 0);
  }
  if (inputs.size() > kFilesWithoutProgress && standard_error_is_terminal())
    reporter.show_progress(inputs.size(), std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0}));

  const std::size_t threads = conversions_at_once(request.jobs, inputs.size());
  const std::size_t window = reporter.writes_rows() ? kWindowFilesPerThread * threads : inputs.size();
  FileQueue queue(std::move(sizes), window, reporter);
  auto stopped = [stop] { return stop != nullptr && stop->load(); };
  // Each thread takes the next file until none is left or a signal came.
  auto convert_some = [&] {
    while (const std::optional<std::size_t> file = queue.take(stop)) {
      ConversionRequest one = request.options;
      one.input = inputs[*file];
      one.output = outputs[*file];
      ConversionOutcome outcome = convert_files(fs, one, stop, request.others);
      // a --loop frame past this file's end, which only its reading shows:
      // in a batch a failure of the file, not of the command line
      if (outcome.status == kExitUsage) outcome.status = kExitFailure;
      reporter.report(*file, one.input, one.output, outcome);
    }
  };
  // This thread waits for the converting ones. A signal that stops the run
  // breaks a blocking call (the opening of a FIFO that no one writes, a read
  // of a slow pipe) in one thread only, so this one breaks those of the
  // others, again at every check until each has ended: a thread that was
  // about to block when the first came would otherwise wait for ever.
  std::mutex mutex;
  std::condition_variable one_ended;
  std::vector<char> ended(threads, 0);
  std::vector<std::thread> converters;
  for (std::size_t t = 0; t < threads; ++t) {
    try {
      converters.emplace_back([&, t] {
        convert_some();
        const std::lock_guard lock(mutex);
        ended[t] = 1;
        one_ended.notify_one();
      });
    } catch (const std::system_error&) {
      break;  // fewer threads convert the same files
    }
  }
  if (converters.empty()) convert_some();
  auto all_ended = [&] {
    return std::all_of(ended.begin(), ended.begin() + static_cast<std::ptrdiff_t>(converters.size()),
                       [](char e) { return e != 0; });
  };
  {
    std::unique_lock lock(mutex);
    while (!one_ended.wait_for(lock, kStopCheck, all_ended))
      if (stopped())
        for (std::size_t t = 0; t < converters.size(); ++t)
          if (ended[t] == 0) interrupt_thread(converters[t].native_handle());
  }
  for (std::thread& converter : converters) converter.join();

  for (const std::size_t file : queue.never_taken()) reporter.not_started(file, inputs[file], outputs[file]);
  reporter.finish_batch(seconds_since(start));
  if (stopped()) return kExitInterrupted;
  return reporter.totals().failed == 0 ? 0 : kExitFailure;
}

}  // namespace logtoevt
