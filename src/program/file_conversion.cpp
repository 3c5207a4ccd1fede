#include "program/file_conversion.h"

#include <array>
#include <cerrno>
#include <optional>

#include "platform/output_file.h"
#include "program/file_errors.h"

namespace logtoevt {

namespace {

// How long a stopped run waits for a reader to take the next bytes.
constexpr int kStoppedWriteWaitMs = 200;
// How often a read that waits on a pipe looks at the stop flag: a signal
// that came between the last look and the wait is seen this late.
constexpr int kStopLookMs = 100;

// True for the errors with which a file system refuses access to a file.
bool is_refusal(int error) { return error == EACCES || error == EPERM || error == EISDIR; }

}  // namespace

void check_system_file_name(FileSystem& fs, const std::string& name, int number) {
  if (name.empty()) throw Failure(messages::kBadFileNameOrNumber, address_at(FailureSite::kOpenEmptyName, number));
  if (!fs.folder_of_exists(name))
    throw Failure(messages::kPathNotFound, address_at(FailureSite::kOpenPathMissing, number), ENOENT);
}

void refuse_same_file(const FileIdentity& input, const FileIdentity& output) {
  if (input.regular && output.regular && same_file(input, output))
    throw Failure(messages::kPathFileAccess, FailureSite::kOpenSameFile);
}

Failure open_failure(int error, int number) {
  const FailureSite site = is_refusal(error) ? FailureSite::kOpenRefused : FailureSite::kOpenOther;
  return file_failure(FileOperation::kOpen, error, site, number);
}

std::size_t InputFile::read_bytes(std::span<std::uint8_t> into) {
  while (true) {
    if (may_wait_ && !file_->ready_for_reading(kStopLookMs)) {
      if (stopped()) return 0;
      continue;
    }
    const IoResult r = file_->read(into);
    if (r.error == EINTR) {
      if (stopped()) return 0;
      continue;
    }
    if (r.error != 0) throw file_failure(FileOperation::kRead, r.error, FailureSite::kReadLog);
    return r.count;
  }
}

// A pipe goes piece by piece once it has room (the shared stoppable
// writer), so that no write waits past a signal: every byte is written, or
// the run stops with what the pipe took. A regular file takes everything
// at once.
void OutputFile::write_bytes(std::span<const std::uint8_t> bytes) {
  if (stopped()) return write_what_is_taken(bytes);
  const int e = write_until_stopped(*file_, bytes, stop_, may_wait_);
  if (e == kWriteStopped) {
    write_what_is_taken(bytes);
    throw BreakRequest{};
  }
  fail_on(e);
}

// Once the run is stopped: a pipe whose reader has gone quiet keeps the
// program no longer than a moment per piece, and a second interrupt not at
// all.
void OutputFile::write_what_is_taken(std::span<const std::uint8_t> bytes) {
  fail_on(logtoevt::write_what_is_taken(*file_, bytes, kStoppedWriteWaitMs));
}

// A write that failed, or took nothing (ENOSPC): the disk is full.
void OutputFile::fail_on(int error) {
  if (error != 0) throw file_failure(FileOperation::kWrite, error, FailureSite::kWriteEvent);
}

// After the output failed, the conversion is over and has nothing left to
// hand on.
void OpenFiles::flush_output() {
  if (converter && !converter->failed()) converter->flush();
}

void OpenFiles::close_all() {
  std::optional<Failure> first;
  if (input) {
    if (const int e = input->close(); e != 0) first = file_failure(FileOperation::kClose, e, FailureSite::kCloseInput);
    input.reset();
  }
  if (output) {
    try {
      flush_output();
    } catch (const Failure& f) {
      if (!first) first = f;
    } catch (const BreakRequest&) {
      // the bytes that could be written are; the run ends as it was ending
    }
    if (const int e = output->close(); e != 0 && !first)
      first = file_failure(FileOperation::kClose, e, FailureSite::kCloseOutput);
    output = nullptr;
    owned_output.reset();
  }
  converter.reset();
  output_sink.reset();
  if (first) throw *first;
}

void OpenFiles::close_all_quietly() noexcept {
  try {
    close_all();
  } catch (...) {
    // the first failure is the one reported
  }
}

Report convert_open_files(OpenFiles& files, const std::atomic<bool>* stop, bool count_events, ConverterOptions options,
                          LogMidi* notes) {
  InputFile input(*files.input, stop);
  options.count_events = count_events;
  options.watcher = notes;  // the notes come from the conversion's own record loop
  Converter& converter = files.converter.emplace(files.output_sink.emplace(*files.output, stop), options);
  auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
  std::array<std::uint8_t, kLogReadSize> block;
  while (true) {
    if (stopped()) throw BreakRequest{};
    const std::size_t n = input.read_bytes(block);
    if (n == 0) break;
    try {
      converter.feed(std::span<const std::uint8_t>(block.data(), n));
    } catch (const ConversionError& e) {
      throw Failure(e);
    }
  }
  if (stop != nullptr && stop->load()) throw BreakRequest{};
  converter.finish();
  files.flush_output();
  return converter.report();
}

}  // namespace logtoevt
