#include "stream/stream_budget.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "logtoevt/event_format.h"
#include "logtoevt/event_stream.h"

namespace logtoevt {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The worked example's stream: a first frame of 34 bytes at frame 1, then
// the key-off frame of 2 bytes at frame 4.
const Bytes kWorkedEvents = {32, 130, 213, 0, 31, 20, 32, 25, 8,  65, 1, 31, 21, 32, 26, 8, 2,  31,
                             22, 32,  27,  8, 3,  31, 23, 32, 28, 8,  4, 31, 24, 32, 29, 8, 34, 64};

StreamBudget budget_of(const Bytes& stream, std::size_t chunk, std::uint64_t frame_limit = 0) {
  BudgetCounter counter(frame_limit);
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
      {"a long run of lone delay bytes", Bytes(200, 32), 1, 1, 0},
      {"a frame of 63 bytes after one of 62, from the first to the last byte of 64",
       [] {
         Bytes s(129, 64);  // key events, between delay events at 0, 62, 64 and 127
         for (const std::size_t at : {0, 62, 64, 127}) s[at] = 32;
         return s;
       }(),
       63, 3, 0},
      {"frame ticks alone, then a frame",
       [] {
         Bytes s(202, 63);
         s[200] = 32;
         s[201] = 64;
         return s;
       }(),
       2, 200 * 31 + 1, 200},
  };
  for (const Case& c : cases) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{64}, c.stream.size() + 1}) {
      const StreamBudget b = budget_of(c.stream, chunk);
      EXPECT_EQ(b.largest_frame_bytes, c.bytes) << c.what;
      EXPECT_EQ(b.largest_frame, c.frame) << c.what;
      EXPECT_EQ(b.long_delays, c.long_delays) << c.what;
    }
  }
}

// The budget a byte at a time, from event to event, as a reader of the
// stream walks it: what the counter's masks must come to.
StreamBudget walked_budget(const Bytes& stream, std::uint64_t frame_limit) {
  StreamBudget b;
  b.bytes = stream.size();
  b.frame_limit = frame_limit;
  bool open = false;
  std::uint64_t start = 0, number = 0;
  auto close = [&](std::uint64_t end) {
    if (!open) return;
    if (end - start > b.largest_frame_bytes) {
      b.largest_frame_bytes = end - start;
      b.largest_frame = number;
    }
    if (frame_limit != 0 && end - start > frame_limit && b.frames_over_limit++ == 0) b.first_frame_over_limit = number;
  };
  std::size_t i = 0;
  for (; i < stream.size(); i += describe_command(stream[i]).length) {
    const CommandInfo info = describe_command(stream[i]);
    if (info.length == 0) break;
    ++b.events[info.channel][static_cast<std::size_t>(info.kind)];
    if (info.kind != EventKind::kDelay) continue;
    close(i);
    open = stream[i] != kLongDelay;
    b.frames += open ? stream[i] - (kDelayBase - 1) : kMaxIdle;
    if (open)
      ++b.changed_frames;
    else
      ++b.long_delays;
    start = i;
    number = b.frames;
  }
  close(stream.size());
  return b;
}

void expect_same(const StreamBudget& a, const StreamBudget& b, const std::string& what) {
  EXPECT_EQ(a.events, b.events) << what;
  EXPECT_EQ(a.changed_frames, b.changed_frames) << what;
  EXPECT_EQ(a.long_delays, b.long_delays) << what;
  EXPECT_EQ(a.largest_frame_bytes, b.largest_frame_bytes) << what;
  EXPECT_EQ(a.largest_frame, b.largest_frame) << what;
  EXPECT_EQ(a.frames, b.frames) << what;
  EXPECT_EQ(a.bytes, b.bytes) << what;
  EXPECT_EQ(a.frames_over_limit, b.frames_over_limit) << what;
  EXPECT_EQ(a.first_frame_over_limit, b.first_frame_over_limit) << what;
}

// Streams of every shape: frames of random events, runs of one delay byte
// (63 of frame ticks alone, 32 of lone delay bytes) longer than a chunk and
// cut anywhere, runs of events longer than a chunk with no delay event, and
// a byte that no event uses, which ends the reading; fed in pieces of many
// sizes, with and without a frame budget, small or about a chunk's size.
TEST(StreamBudget, SameAsAWalkFromEventToEvent) {
  std::mt19937 random(11);
  auto event = [&](Bytes& s) {
    const int pick = static_cast<int>(random() % 5);
    if (pick == 0) s.push_back(static_cast<std::uint8_t>(random() % 30));        // volume..release
    if (pick == 1) s.push_back(static_cast<std::uint8_t>(128 + random() % 20));  // tone
    if (pick <= 1) s.push_back(static_cast<std::uint8_t>(random()));             // its value, any byte
    if (pick == 2) s.push_back(static_cast<std::uint8_t>(64 + random() % 10));   // key
    if (pick >= 3) s.push_back(static_cast<std::uint8_t>(32 + random() % 32));   // delay
  };
  for (int round = 0; round < 300; ++round) {
    Bytes stream;
    while (stream.size() < 1500) {
      const int shape = static_cast<int>(random() % 9);
      if (shape == 0) stream.insert(stream.end(), random() % 200, kLongDelay);
      if (shape == 1) stream.insert(stream.end(), random() % 200, static_cast<std::uint8_t>(kDelayBase));
      if (shape == 2)
        for (unsigned n = random() % 80; n != 0; --n) stream.push_back(static_cast<std::uint8_t>(64 + random() % 10));
      if (shape >= 3)
        for (unsigned n = random() % 12; n != 0; --n) event(stream);
    }
    if (round % 10 == 9) stream[random() % stream.size()] = static_cast<std::uint8_t>(74 + random() % 54);
    const std::uint64_t limit = round % 3 == 0 ? 0 : 1 + random() % (round % 3 == 1 ? 20 : 80);
    const StreamBudget walked = walked_budget(stream, limit);
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{13}, std::size_t{64}, std::size_t{65}, std::size_t{500}, stream.size()})
      expect_same(budget_of(stream, chunk, limit), walked,
                  "round " + std::to_string(round) + ", pieces of " + std::to_string(chunk));
  }
}

// More events of one command byte than 32 bits count: 4.5 GiB of frame
// ticks alone (the delay event 63) with one frame in each MiB, fed a MiB at a
// time.
TEST(StreamBudget, CountsPastThirtyTwoBits) {
  constexpr std::uint64_t kMiB = 1 << 20;
  constexpr std::uint64_t kPieces = 4608;  // 4.5 GiB
  Bytes piece(kMiB, kLongDelay);
  piece[0] = 32;
  piece[1] = 0;  // the volume of voice 1
  piece[2] = 5;
  BudgetCounter counter;
  for (std::uint64_t i = 0; i < kPieces; ++i) counter.feed(piece);
  const StreamBudget b = counter.budget();
  EXPECT_EQ(b.long_delays, kPieces * (kMiB - 3));
  EXPECT_GT(b.long_delays, std::uint64_t{1} << 32);
  EXPECT_EQ(b.changed_frames, kPieces);
  EXPECT_EQ(b.events_of(1, EventKind::kVolume), kPieces);
  EXPECT_EQ(b.frames, kPieces * (1 + (kMiB - 3) * kMaxIdle));
  EXPECT_EQ(b.largest_frame_bytes, 3u);
  EXPECT_EQ(b.largest_frame, 1u);
  EXPECT_EQ(b.bytes, kPieces * kMiB);
}

}  // namespace
}  // namespace logtoevt
