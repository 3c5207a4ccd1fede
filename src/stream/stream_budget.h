// Counting what a playback driver has to budget for in an event stream
// (StreamBudget, logtoevt/report.h) from the bytes as they are written, so
// the conversion itself does nothing extra.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "logtoevt/event_stream.h"
#include "logtoevt/report.h"
#include "state/tables.h"

namespace logtoevt {

static_assert(kVoices == kOutputChannels);

// Fills a StreamBudget from a stream given in chunks of any size. Counts
// command bytes in a table of 256 and works out kinds and voices only when
// asked. The bytes are taken 64 at a time: which of them are command bytes
// comes from masks of their classes (stream/command_bytes.h), not from a
// test per byte, so that only the events cost a step each, and a run of
// one delay byte (frame ticks and nothing else) a step per 64.
class BudgetCounter {
 public:
  // `frame_limit`: the bytes of a frame that a driver can take, 0 for any.
  explicit BudgetCounter(std::uint64_t frame_limit = 0) : frame_limit_(frame_limit) {}

  void feed(std::span<const std::uint8_t> bytes);
  // The budget of everything fed so far, the last frame closed.
  StreamBudget budget() const;

 private:
  // The frames closed so far: the largest, and those over the limit.
  struct ClosedFrames {
    std::uint64_t largest_bytes = 0;
    std::uint64_t largest_frame = 0;
    std::uint64_t over_limit = 0;
    std::uint64_t first_over_limit = 0;
  };
  // Where the stream is: its frame clock and its last delay event.
  struct Clock {
    std::uint64_t frame = 0;           // the frame clock, the open frame's number
    std::uint64_t start = 0;           // offset of the last delay event
    bool open = false;                 // it opened a frame (not a 63)
    std::uint64_t notable = 0;         // notable_size() of closed_
    std::uint64_t changed_frames = 0;  // delay events 32..62
    std::uint64_t long_delays = 0;     // delay events 63
  };
  // Ends the changed frame that is open, if any, at `offset`.
  void close_frame(const Clock& clock, std::uint64_t offset, ClosedFrames& closed) const;
  // The same into closed_, for a frame whose size is over the notable size;
  // the notable size after it.
  std::uint64_t close_notable_frame(const Clock& clock, std::uint64_t offset);
  // A delay event at `offset`.
  void on_delay(Clock& clock, std::uint8_t command, std::uint64_t offset);
  // `count` delay events `command` in a row from `offset` on.
  void run_of_delays(Clock& clock, std::uint8_t command, std::uint64_t count, std::uint64_t offset);
  // The bytes of whole chunks of one delay byte from `chunk` on.
  static std::size_t chunks_of_one_delay(const std::uint8_t* chunk, std::size_t size);
  // The size above which a closed frame changes closed_: the largest so
  // far, or the limit if that is smaller.
  std::uint64_t notable_size() const;

  // events other than delays by command byte, in four tables taken in turn
  std::array<std::array<std::uint64_t, 256>, 4> commands_{};
  std::uint64_t offset_ = 0;  // bytes fed so far
  bool value_next_ = false;   // the next byte is a two-byte event's value
  bool lost_ = false;         // a byte that no event uses: the rest is not read
  Clock clock_;
  std::uint64_t frame_limit_;
  ClosedFrames closed_;
};

}  // namespace logtoevt
