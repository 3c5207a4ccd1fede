// Counting what a playback driver has to budget for in an event stream
// (StreamBudget, logtoevt/report.h) from the bytes as they are written, so
// the conversion itself does nothing extra.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "logtoevt/event_stream.h"
#include "logtoevt/report.h"
#include "state/tables.h"

namespace logtoevt {

static_assert(kVoices == kOutputChannels);

// Delay events counted: all of them, the 63s among them, and the frame
// ticks they stand for.
struct DelayCount {
  std::uint64_t events = 0;
  std::uint64_t long_delays = 0;
  std::uint64_t frame_ticks = 0;
};

// Fills a StreamBudget from a stream given in chunks of any size. Counts
// the command bytes of events other than delays in a table of 256 and works
// out kinds and voices only when asked. The bytes are taken 64 at a time:
// which of them are command bytes comes from masks of their classes
// (stream/command_bytes.h), not from a test per byte, so that only those
// events cost a step each. The delay events of a chunk are counted at once,
// with the frame ticks they stand for, from sums of their bytes; frames are
// looked at one by one only in a chunk that may end one of notable size
// (the largest so far, or over the limit), which a few operations on its
// delay events' mask tell. A run of one delay byte (frame ticks and nothing
// else) costs a step per 64.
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
  // Where the stream is: its last delay event. The frame clock itself goes
  // with the count of the delay events, a chunk at a time.
  struct Clock {
    std::uint64_t start = 0;    // offset of the last delay event
    bool open = false;          // it opened a frame (not a 63)
    std::uint64_t notable = 0;  // notable_size() of closed_
  };
  // The delay events counted so far, the frame clock after them.
  std::uint64_t frames_counted() const;
  void add_delays(const DelayCount& count);
  // A changed frame of `size` bytes ends; `frame()` gives its number, asked
  // only when the frame is kept.
  template <class FrameNumber>
  void close_frame(std::uint64_t size, FrameNumber frame, ClosedFrames& closed) const;
  // True when one of the delay events of the chunk at `offset` (bits of
  // `delays`) may end a frame over the notable size.
  static bool may_close_notable(const Clock& clock, std::uint64_t delays, std::uint64_t offset);
  // The frames that the delay events of a chunk end, one by one, before
  // the chunk is counted.
  void walk_delays(Clock& clock, const std::uint8_t* chunk, std::uint64_t delays, std::uint64_t offset);
  // `count` delay events `command` in a row from `offset` on, counted.
  void run_of_delays(Clock& clock, std::uint8_t command, std::uint64_t count, std::uint64_t offset);
  // Counts the command bytes of a chunk, bits of `commands`.
  void count_commands(const std::uint8_t* chunk, std::uint64_t commands);
  // The bytes of whole chunks of one delay byte from `chunk` on.
  static std::size_t chunks_of_one_delay(const std::uint8_t* chunk, std::size_t size);
  // The size above which a closed frame changes closed_: the largest so
  // far, or the limit if that is smaller.
  std::uint64_t notable_size() const;

  // The events of command byte `b` counted so far.
  std::uint64_t counted(int b) const;
  // Takes the counts of the tables into the folded ones and empties them.
  void fold_counts();
  // The pieces of one feed that the tables can count.
  void feed_piece(std::span<const std::uint8_t> bytes);

  // Events other than delays by command byte, in four tables taken in
  // turn, so that the same event twice in a row does not wait for its own
  // count. A byte is one event at most, so a count stays under the bytes
  // fed since the tables were last folded, which kFoldBytes bounds: counts
  // of 32 bits, which keep the tables in few cache lines for the short
  // stream of each song of a batch, and 64 bits in the folded ones, made
  // only for a stream longer than that.
  static constexpr std::uint64_t kFoldBytes = std::uint64_t{1} << 31;
  // They are emptied at the first bytes fed, not when the counter is made:
  // a converter makes its counter before the conversion, which then takes
  // the emptied tables out of the caches again before the first block.
  std::array<std::array<std::uint32_t, 256>, 4> commands_;
  bool counting_ = false;  // the tables were emptied
  DelayCount delays_;
  std::uint64_t unfolded_bytes_ = 0;
  std::unique_ptr<std::array<std::uint64_t, 256>> folded_;
  std::uint64_t offset_ = 0;  // bytes fed so far
  bool value_next_ = false;   // the next byte is a two-byte event's value
  bool lost_ = false;         // a byte that no event uses: the rest is not read
  Clock clock_;
  std::uint64_t frame_limit_;
  ClosedFrames closed_;
};

}  // namespace logtoevt
