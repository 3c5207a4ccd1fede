// What a playback driver has to budget for in an event stream: how many
// events of each kind each voice gets, and the largest changed frame, the
// most bytes the driver must read at one frame tick. Counted from the bytes
// as they are written, so the conversion itself does nothing extra.
#pragma once

#include <array>
#include <cstdint>

#include "state/tables.h"
#include "stream/event_stream.h"

namespace logtoevt {

struct StreamBudget {
  // Events per voice and kind; row 0 holds the delay events.
  std::array<std::array<std::uint64_t, kEventKinds>, kOutputChannels + 1> events{};
  std::uint64_t changed_frames = 0;       // delay events 32..62
  std::uint64_t long_delays = 0;          // delay events 63
  std::uint64_t largest_frame_bytes = 0;  // a changed frame from its delay event on
  std::uint64_t largest_frame = 0;        // its frame number, the first if several
  std::uint64_t frames = 0;               // the frame clock after the last event
  std::uint64_t bytes = 0;                // bytes of the stream
  // Changed frames over the counter's frame limit (0: none set), and the
  // first one's frame number (0 for none).
  std::uint64_t frame_limit = 0;
  std::uint64_t frames_over_limit = 0;
  std::uint64_t first_frame_over_limit = 0;

  // Events of one kind over all voices.
  std::uint64_t events_of(EventKind kind) const;
  // Events of one voice over all kinds.
  std::uint64_t events_of_voice(int channel) const;
};

// Adds the budget of one more stream to a total: counts add up, the
// largest frame is the larger one (its frame number is then that stream's).
void add_budget(StreamBudget& total, const StreamBudget& one);

// Fills a StreamBudget from a stream given in chunks of any size. Counts
// command bytes in a table of 256 and works out kinds and voices only when
// asked, so that a byte costs a table lookup and a test.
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
  // Ends the changed frame that is open, if any, at `offset`.
  void close_frame(std::uint64_t offset, ClosedFrames& closed) const;
  // A delay event at `offset`.
  void on_delay(std::uint8_t command, std::uint64_t offset);

  std::array<std::uint64_t, 256> commands_{};  // events by command byte
  std::uint64_t offset_ = 0;                   // bytes fed so far
  std::uint64_t frame_ = 0;                    // the frame clock
  bool value_next_ = false;  // the next byte is a two-byte event's value
  bool lost_ = false;        // a byte that no event uses: the rest is not read
  bool frame_open_ = false;
  std::uint64_t frame_start_ = 0;  // offset of its delay event
  std::uint64_t frame_number_ = 0;
  std::uint64_t frame_limit_;
  ClosedFrames closed_;
};

}  // namespace logtoevt
