// logtoevt: converts a YM2612 register log into the event stream of five
// voices that the playback driver reads.
//
//   std::vector<std::uint8_t> events = logtoevt::convert(log_bytes);
//
// or, for a log that arrives in pieces (a socket, a file read in blocks):
//
//   logtoevt::StreamConverter converter;
//   std::vector<std::uint8_t> events;
//   while (read a chunk) converter.feed(chunk, events);
//
// Both give the same bytes for the same log, however it is cut into chunks.
// ConverterOptions choose which of the chip's channels feed the voices and
// whether the stream ends with the log's last idle ticks.
// Event bytes are handed back at each frame tick of the log (with a loop,
// all at finish()); a record that the last chunk leaves unfinished is
// dropped, as at the end of a file.
//
// The converter with its report and warnings is in logtoevt/converter.h,
// the reader of a stream (events back from bytes) in logtoevt/event_stream.h;
// this header includes both.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "logtoevt/converter.h"
#include "logtoevt/event_stream.h"

namespace logtoevt {

// The version of the library, "MAJOR.MINOR.PATCH".
std::string_view version();

// The whole event stream of a whole register log.
std::vector<std::uint8_t> convert(std::span<const std::uint8_t> log);

// The same with options (their count_events aside), the end written;
// std::invalid_argument for channels that are not five distinct ones from
// 1 to 6.
std::vector<std::uint8_t> convert(std::span<const std::uint8_t> log, const ConverterOptions& options);

// A conversion fed with the log a chunk at a time. A converter that was
// moved from may only be assigned to or destroyed.
class StreamConverter {
 public:
  StreamConverter();
  // std::invalid_argument for channels that are not five distinct ones
  // from 1 to 6.
  explicit StreamConverter(const ConverterOptions& options);
  ~StreamConverter();
  StreamConverter(StreamConverter&&) noexcept;
  StreamConverter& operator=(StreamConverter&&) noexcept;
  StreamConverter(const StreamConverter&) = delete;
  StreamConverter& operator=(const StreamConverter&) = delete;

  // Converts the next bytes of the log and appends the event bytes they
  // complete to `events`. Chunks may have any size, also 0, and may cut a
  // record anywhere. A ConversionError leaves in `events` every byte
  // written before the failure; every later call throws it again.
  void feed(std::span<const std::uint8_t> log, std::vector<std::uint8_t>& events);

  // The same, returning only the new event bytes.
  std::vector<std::uint8_t> feed(std::span<const std::uint8_t> log);

  // The end of the log: appends what the stream has at its end (with
  // keep_end, the last idle ticks). Feeding after it throws std::logic_error.
  void finish(std::vector<std::uint8_t>& events);

  // True when the bytes fed so far end inside a record.
  bool inside_record() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace logtoevt
