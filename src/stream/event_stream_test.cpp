/*
 * Checks the stream reader by feeding it short hand-made streams and comparing what it reports. A
 * recording visitor keeps the events and faults, and one helper feeds a stream in chosen pieces to
 * a fresh reader and then finishes it. The tests cover the frame clock, the command table,
 * independence from chunk borders, and the stop after a byte that starts no event.
 */
#include "logtoevt/event_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace logtoevt {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Everything the reader reports, in order.
struct Record final : public StreamVisitor {
  void on_event(const StreamEvent& e) override { events.push_back(e); }
  void on_fault(StreamFault f, std::uint64_t offset, std::uint8_t byte) override {
    faults.push_back({f, offset, byte});
  }
  struct Fault {
    StreamFault fault;
    std::uint64_t offset;
    std::uint8_t byte;
  };
  // Events and faults go to separate lists, so order is kept within each list but not between the
  // two.
  std::vector<StreamEvent> events;
  std::vector<Fault> faults;
};

// The cuts are end offsets in ascending order, none beyond the stream's size. A repeated cut, or
// one at 0, feeds an empty chunk; no cuts at all feeds the stream whole.
Record read_in_chunks(const Bytes& stream, const std::vector<std::size_t>& cuts) {
  EventStreamReader reader;
  Record record;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    reader.feed(std::span<const std::uint8_t>(stream.data() + from, cut - from), record);
    from = cut;
  }
  reader.feed(std::span<const std::uint8_t>(stream.data() + from, stream.size() - from), record);
  reader.finish(record);
  return record;
}

TEST(EventStreamReader, FramesFollowTheDelayEvents) {
  // frame 1 changed; 30 idle then frame 32 changed; 31 idle (63 at frame 63); 31 more (63 at 94); frame 95
  const Bytes stream = {32, 130, 213, 65, 62, 64, 63, 63, 32, 147, 255};
  const Record r = read_in_chunks(stream, {});
  ASSERT_TRUE(r.faults.empty());
  struct Expected {
    std::uint64_t offset, frame;
    EventKind kind;
    int channel, value, period;
  };
  // The clock runs 0 + 1 = 1, + 31 = 32, + 31 = 63, + 31 = 94, + 1 = 95. Offsets 2 and 10 are
  // missing because they hold the value bytes of tone events. The last period is 3 * 256 + 255 =
  // 1023.
  const Expected expected[] = {
      {0, 1, EventKind::kDelay, 0, 0, -1},     {1, 1, EventKind::kTone, 1, 213, 725},
      {3, 1, EventKind::kKey, 1, 1, -1},       {4, 32, EventKind::kDelay, 0, 30, -1},
      {5, 32, EventKind::kKey, 1, 0, -1},      {6, 63, EventKind::kDelay, 0, 31, -1},
      {7, 94, EventKind::kDelay, 0, 31, -1},   {8, 95, EventKind::kDelay, 0, 0, -1},
      {9, 95, EventKind::kTone, 5, 255, 1023},
  };
  // Stops the test on a count mismatch, since the loop indexes both lists by the same i.
  ASSERT_EQ(r.events.size(), std::size(expected));
  for (std::size_t i = 0; i < r.events.size(); ++i) {
    const StreamEvent& e = r.events[i];
    const Expected& x = expected[i];
    EXPECT_EQ(e.offset, x.offset) << i;
    EXPECT_EQ(e.frame, x.frame) << i;
    EXPECT_EQ(e.kind, x.kind) << i;
    EXPECT_EQ(e.channel, x.channel) << i;
    EXPECT_EQ(e.value, x.value) << i;
    EXPECT_EQ(e.period, x.period) << i;
  }
}

TEST(EventStreamReader, CommandBytesOfEveryRange) {
  struct Case {
    int first, last;
    EventKind kind;
    int first_channel, length;
  };
  // Ranges with one byte per channel or with no channel. Key and tone bytes, where several share a
  // channel, have their own loops below.
  const Case cases[] = {
      {0, 4, EventKind::kVolume, 1, 2},          {5, 9, EventKind::kAttack, 1, 2},
      {10, 14, EventKind::kDecay1, 1, 2},        {15, 19, EventKind::kDecay2, 1, 2},
      {20, 24, EventKind::kSustain, 1, 2},       {25, 29, EventKind::kRelease, 1, 2},
      {30, 31, EventKind::kNeverWritten, 0, 0},  {32, 63, EventKind::kDelay, 0, 1},
      {74, 127, EventKind::kNeverWritten, 0, 0}, {148, 255, EventKind::kNeverWritten, 0, 0},
  };
  for (const Case& c : cases) {
    for (int b = c.first; b <= c.last; ++b) {
      const CommandInfo info = describe_command(static_cast<std::uint8_t>(b));
      EXPECT_EQ(info.kind, c.kind) << b;
      EXPECT_EQ(info.length, c.length) << b;
      // A first_channel of 0 marks a range without channels, where only kind and length are
      // compared.
      if (c.first_channel != 0) {
        EXPECT_EQ(info.channel, c.first_channel + b - c.first) << b;
      }
    }
  }
  // Two key bytes per channel: 64 and 65 give 1, 72 and 73 give 5.
  for (int b = 64; b <= 73; ++b) EXPECT_EQ(describe_command(static_cast<std::uint8_t>(b)).channel, (b - 62) / 2) << b;
  for (int b = 128; b <= 147; ++b) EXPECT_EQ(describe_command(static_cast<std::uint8_t>(b)).channel, (b - 128) / 4 + 1);
}

// A two-byte event cut between two chunks is read as one event.
TEST(EventStreamReader, SameEventsForEveryChunking) {
  const Bytes stream = {32, 130, 213, 0,  31, 20, 32, 25, 8, 65, 1,  31, 21, 32, 26, 8,  2,  31, 22,  32,
                        27, 8,   3,   31, 23, 32, 28, 8,  4, 31, 24, 32, 29, 8,  34, 64, 63, 32, 147, 1};
  const Record whole = read_in_chunks(stream, {});
  // A fixed seed makes the same cuts on every run, so a failure can be repeated.
  std::mt19937 random(5);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::size_t> cuts;
    // Offset 0 and the stream's size are candidates too, so some rounds begin or end with an empty
    // chunk.
    for (std::size_t i = 0; i <= stream.size(); ++i)
      if (random() % 3 == 0) cuts.push_back(i);
    const Record chunked = read_in_chunks(stream, cuts);
    ASSERT_EQ(chunked.events.size(), whole.events.size());
    for (std::size_t i = 0; i < whole.events.size(); ++i) {
      EXPECT_EQ(chunked.events[i].offset, whole.events[i].offset);
      EXPECT_EQ(chunked.events[i].value, whole.events[i].value);
      EXPECT_EQ(chunked.events[i].frame, whole.events[i].frame);
    }
    EXPECT_TRUE(chunked.faults.empty());
  }
}

// After a byte that no event uses, nothing more is read as events.
TEST(EventStreamReader, FramingLostAtANeverWrittenByte) {
  // The cut at 3 falls just after byte 200, so the lost state has to last into the next feed call.
  // Only the first 32 and 65 become events; the same pair after the cut adds none.
  const Record r = read_in_chunks({32, 65, 200, 32, 65}, {3});
  ASSERT_EQ(r.faults.size(), 1u);
  EXPECT_EQ(r.faults[0].fault, StreamFault::kNeverWritten);
  EXPECT_EQ(r.faults[0].offset, 2u);
  EXPECT_EQ(r.events.size(), 2u);
}

}  // namespace
}  // namespace logtoevt
