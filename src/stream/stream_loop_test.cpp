#include "stream/stream_loop.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace logtoevt {
namespace {

using testing::all_zero_first_frame;
using testing::Bytes;

// The stream of frames 1, 2, ...: the all-zero first frame, then for each
// frame after it its events, or none for an idle frame, with the delay
// events the converter writes.
Bytes stream_of(const std::vector<Bytes>& later_frames) {
  Bytes out = all_zero_first_frame();
  int idle = 0;
  for (const Bytes& frame : later_frames) {
    if (frame.empty()) {
      if (++idle == kMaxIdle) {
        out.push_back(kLongDelay);
        idle = 0;
      }
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(kDelayBase + idle));
    idle = 0;
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

// Frames over and over: `times` times the pattern.
std::vector<Bytes> repeated(const std::vector<Bytes>& pattern, int times) {
  std::vector<Bytes> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), pattern.begin(), pattern.end());
  return out;
}

const Bytes kToneA = {130, 200};  // voice 1, period 712
const Bytes kToneB = {129, 100};  // voice 1, period 356
const Bytes kKeyOn = {65};
const Bytes kKeyOff = {64};

Bytes joined(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

std::vector<Bytes> joined_frames(std::vector<Bytes> a, const std::vector<Bytes>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

LoopCut looped(const Bytes& stream, LoopPlace place, Bytes& out) {
  out.clear();
  VectorSink sink(out);
  return write_looped_stream(stream, place, sink);
}

TEST(StreamLoop, FramesAreCountedAsTheListingCountsThem) {
  EXPECT_EQ(stream_frames({}), 0u);
  EXPECT_EQ(stream_frames(stream_of({{}, {}, kKeyOn})), 4u);
  EXPECT_EQ(stream_frames(stream_of(std::vector<Bytes>(31, Bytes{}))), 32u);  // the first frame and a 63
}

TEST(StreamLoop, SilenceOrAHeldChordIsNoLoop) {
  EXPECT_FALSE(find_loop(stream_of({}), 200));
  EXPECT_FALSE(find_loop(stream_of({joined(kToneA, kKeyOn), {4, 20, 68}}), 200));
  EXPECT_FALSE(find_loop({}, 0));
}

TEST(StreamLoop, FindsTheShortestPeriodThenTheEarliestStart) {
  // a note every 4 frames, alternating A and B: period 8, from the first
  // frame where the states start repeating
  const std::vector<Bytes> bar = {joined(kToneA, kKeyOn), {}, kKeyOff, {}, joined(kToneB, kKeyOn), {}, kKeyOff, {}};
  std::vector<Bytes> frames = {{2, 10}, {}, {}};  // an intro of three frames
  for (const Bytes& f : repeated(bar, 3)) frames.push_back(f);
  // the bar ends with an idle frame, which the stream does not carry
  const std::optional<LoopPlace> loop = find_loop(stream_of(frames), 1);
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->frames, 8u);
  EXPECT_EQ(loop->first_frame, 5u);  // frame 1, three of intro, then the first bar
  // cut short in the third pass: still a whole repeat
  frames.resize(frames.size() - 3);
  const std::optional<LoopPlace> cut = find_loop(stream_of(frames), 0);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->frames, 8u);
  // a pass and a bit are no whole repeat
  EXPECT_FALSE(find_loop(
      stream_of({{2, 10}, {}, {}, bar[0], bar[1], bar[2], bar[3], bar[4], bar[5], bar[6], bar[7], bar[0], bar[1]}), 1));
}

TEST(StreamLoop, EndsWithTheFrameOfTheJumpAndWhatBringsTheVoicesBack) {
  // frame 2 keys A on, frame 4 turns the volume down, frame 5 keys it off;
  // the loop is frames 2 to 5
  const Bytes stream = stream_of({joined(kToneA, kKeyOn), {}, {0, 10}, kKeyOff, {1, 5}});
  Bytes out;
  const LoopCut cut = looped(stream, {2, 4}, out);
  const Bytes expected = joined(all_zero_first_frame(), {32, 130, 200, 65, 33, 0, 10, 32, 64,
                                                         // frame 6: the volume back; frame 2 sets tone and key itself
                                                         32, 0, 31});
  EXPECT_EQ(out, expected);
  EXPECT_EQ(cut.offset, all_zero_first_frame().size() + 1);
  EXPECT_EQ(cut.bytes, expected.size());
  EXPECT_EQ(cut.bytes_cut, 3u);  // frame 6's delay event and voice 2's volume
}

TEST(StreamLoop, ALoopStartingOnAnIdleFrameGetsADelayEventThere) {
  // keyed on at frame 2, the loop from idle frame 3 to frame 6
  const Bytes stream = stream_of({kKeyOn, {}, {}, kKeyOff, {}});
  Bytes out;
  const LoopCut cut = looped(stream, {3, 4}, out);
  EXPECT_EQ(out, joined(all_zero_first_frame(), {32, 65, 32, 33, 64, 33, 65}));
  EXPECT_EQ(cut.offset, all_zero_first_frame().size() + 3);
  // inside a run of 31 idle frames: the idle ticks are counted again from
  // the loop's start on
  const Bytes idle = stream_of(joined_frames(std::vector<Bytes>(40, Bytes{}), {kKeyOn}));
  ASSERT_EQ(idle, joined(all_zero_first_frame(), {63, 41, 65}));
  const LoopCut inside = looped(idle, {20, 23}, out);
  EXPECT_EQ(out, joined(all_zero_first_frame(), {50, 53, 65, 32, 64}));
  EXPECT_EQ(inside.offset, all_zero_first_frame().size() + 1);
  EXPECT_EQ(inside.bytes_cut, 0u);
}

TEST(StreamLoop, ALogTooLongToSearchIsSaidSo) {
  // a note every 31 frames, for longer than the search takes
  std::vector<Bytes> bar(31, Bytes{});
  bar[0] = kKeyOn;
  const Bytes stream = stream_of(repeated(bar, static_cast<int>(kMaxLoopSearchFrames / 31 + 2)));
  Bytes written;
  VectorSink sink(written);
  bool too_long = false;
  EXPECT_FALSE(write_loop_found(stream, 0, sink, too_long));
  EXPECT_TRUE(too_long);
  EXPECT_TRUE(written.empty());
  const std::span<const std::uint8_t> shorter(stream.data(), stream.size() / 2);
  const std::optional<FoundLoop> found = write_loop_found(shorter, 0, sink, too_long);
  EXPECT_FALSE(too_long);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->place.frames, 31u);
  EXPECT_EQ(found->cut.bytes, written.size());
}

}  // namespace
}  // namespace logtoevt
