#include "stream/stream_budget.h"

#include <gtest/gtest.h>

#include <vector>

namespace logtoevt {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The worked example's stream: a first frame of 34 bytes at frame 1, then
// the key-off frame of 2 bytes at frame 4.
const Bytes kWorkedEvents = {32, 130, 213, 0, 31, 20, 32, 25, 8, 65, 1, 31, 21, 32, 26, 8, 2, 31, 22,
                             32, 27, 8, 3, 31, 23, 32, 28, 8, 4, 31, 24, 32, 29, 8, 34, 64};

StreamBudget budget_of(const Bytes& stream, std::size_t chunk) {
  BudgetCounter counter;
  for (std::size_t at = 0; at < stream.size(); at += chunk)
    counter.feed(std::span<const std::uint8_t>(stream).subspan(at, std::min(chunk, stream.size() - at)));
  return counter.budget();
}

TEST(StreamBudget, WorkedExampleByVoiceAndKind) {
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, kWorkedEvents.size()}) {
    const StreamBudget b = budget_of(kWorkedEvents, chunk);
    EXPECT_EQ(b.bytes, 36u);
    EXPECT_EQ(b.frames, 4u);
    EXPECT_EQ(b.changed_frames, 2u);
    EXPECT_EQ(b.long_delays, 0u);
    EXPECT_EQ(b.largest_frame_bytes, 34u) << "chunk " << chunk;
    EXPECT_EQ(b.largest_frame, 1u);
    EXPECT_EQ(b.events[0][static_cast<std::size_t>(EventKind::kDelay)], 2u);
    EXPECT_EQ(b.events[1][static_cast<std::size_t>(EventKind::kTone)], 1u);
    EXPECT_EQ(b.events[1][static_cast<std::size_t>(EventKind::kKey)], 2u);
    EXPECT_EQ(b.events_of_voice(1), 6u);  // tone, volume, sustain, release, two keys
    EXPECT_EQ(b.events_of_voice(5), 3u);
    EXPECT_EQ(b.events_of(EventKind::kVolume), 5u);
    EXPECT_EQ(b.events_of(EventKind::kTone), 1u);
  }
}

// The largest frame may come late, and a delay event 63 closes a frame but
// opens none; the frame at the end is closed by the end of the stream.
TEST(StreamBudget, LargestFrameAndLongDelays) {
  struct Case {
    const char* what;
    Bytes stream;
    std::uint64_t bytes, frame, long_delays;
  };
  const Case cases[] = {
      {"empty", {}, 0, 0, 0},
      {"lone delay bytes", {32, 32, 32}, 1, 1, 0},
      {"larger frame later", {32, 0, 5, 33, 0, 6, 1, 7, 64}, 6, 3, 0},
      {"a 63 between frames", {32, 65, 63, 32, 0, 1, 2, 3}, 5, 33, 1},
      {"a tie keeps the first", {32, 65, 32, 67}, 2, 1, 0},
  };
  for (const Case& c : cases) {
    const StreamBudget b = budget_of(c.stream, 1);
    EXPECT_EQ(b.largest_frame_bytes, c.bytes) << c.what;
    EXPECT_EQ(b.largest_frame, c.frame) << c.what;
    EXPECT_EQ(b.long_delays, c.long_delays) << c.what;
  }
}

}  // namespace
}  // namespace logtoevt
