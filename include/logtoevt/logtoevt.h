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
// ConversionOptions choose which of the chip's channels feed the voices and
// whether the stream ends with the log's last idle ticks.
// Event bytes are handed back at each frame tick of the log; a record that
// the last chunk leaves unfinished is dropped, as at the end of a file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace logtoevt {

// The version of the library, "MAJOR.MINOR.PATCH".
std::string_view version();

// A conversion that cannot go on. what() is the failure report line, for
// example "Overflow in module LOGTOEVT at address 3200:0001".
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a conversion may be asked besides its log.
struct ConversionOptions {
  // The chip's FM channels (1 to 6; 6 is the third channel of port 1, key
  // field 6) that feed voices 1 to 5, in voice order: five distinct ones.
  // The default is the chip's own order, whose bytes the other overloads
  // give.
  std::array<int, 5> channels{1, 2, 3, 4, 5};
  // The idle ticks after the stream's last change, which it does not carry
  // otherwise, go into it as a delay event at its end (StreamConverter: at
  // finish()), so that the stream lasts exactly as long as the log and a
  // driver that loops it comes round on the beat.
  bool keep_end = false;
};

// The whole event stream of a whole register log.
std::vector<std::uint8_t> convert(std::span<const std::uint8_t> log);

// The same with options; std::invalid_argument for channels that are not
// five distinct ones from 1 to 6.
std::vector<std::uint8_t> convert(std::span<const std::uint8_t> log, const ConversionOptions& options);

// A conversion fed with the log a chunk at a time. A converter that was
// moved from may only be assigned to or destroyed.
class StreamConverter {
 public:
  StreamConverter();
  // std::invalid_argument for channels that are not five distinct ones
  // from 1 to 6.
  explicit StreamConverter(const ConversionOptions& options);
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
