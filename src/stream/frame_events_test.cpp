#include "stream/frame_events.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace logtoevt {
namespace {

using testing::all_zero_first_frame;
using testing::Bytes;
using testing::convert_log;

// The tables as the evaluator leaves them for registers that are all zero.
Conversion all_zero_voices() {
  Conversion conv;
  for (int c = 1; c <= 5; ++c) {
    conv.channels.volume[c] = 31;
    conv.channels.sustain[c] = 127;
    conv.channels.release[c] = 1;
  }
  return conv;
}

Bytes frame_of(Conversion& conv) {
  Bytes sink_bytes;
  VectorSink sink(sink_bytes);
  EventWriter out(sink);
  write_frame_events(conv, out);
  out.flush();
  return sink_bytes;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(FrameEvents, AllZeroFirstFrameIsThirtyOneBytes) {
  Conversion conv = all_zero_voices();
  EXPECT_EQ(all_zero_first_frame().size(), 31u);
  EXPECT_EQ(frame_of(conv), all_zero_first_frame());
  EXPECT_EQ(convert_log({0}), all_zero_first_frame());
}

// The copy happens on changed frames only, and an idle frame only counts.
TEST(FrameEvents, ChangedFrameIsCopiedIdleFrameCounts) {
  Conversion conv = all_zero_voices();
  frame_of(conv);
  EXPECT_EQ(conv.previous.volume[5], 31);
  EXPECT_EQ(conv.idle_frames, 0);
  EXPECT_EQ(frame_of(conv), Bytes{});
  EXPECT_EQ(conv.idle_frames, 1);
  conv.channels.key_on[4] = 1;
  EXPECT_EQ(frame_of(conv), (Bytes{33, 71}));
  EXPECT_EQ(conv.previous.key_on[4], 1);
  EXPECT_EQ(conv.idle_frames, 0);
}

// Channel 3 gets every register of its carrier slot (algorithm 0, slot +12,
// port channel 2) and is keyed on; channel 4 is keyed on after it.
//   fnum 617, block 4: 617 * 8 / 32 = 154.25 -> 154, 111875 / 154 - 1 = 725.46 -> 725
//   tl 0x20: level 95, volume 95 / 4 -> 23       ar 0xDB -> 27, value 13.5 -> 14
//   d1r 0x8D -> 13, value 169 / 4 -> 42          d2r 0x1E = 30, value 900 / 8 = 112.5 -> 112
//   sl 5: sustain 127 - 80 / 2 = 87, value 21.75 -> 22     rr 9: release 19, value 152
// Then every value changes again and channel 3 is keyed off:
//   fnum 624: 156, 717.15 - 1 -> 716    tl 0: volume 31    ar 1 -> 0    d1r 31 -> 240
//   d2r 255: clamped to 44 -> 242       sl 15: sustain 7 -> 2           rr 0: release 1 -> 8
TEST(FrameEvents, AllSevenEventsOfAChannelThenItsKeyEvent) {
  const Bytes log = {1,    0xA6, 0x22, 1,    0xA2, 0x69, 1,    0x4E, 0x20, 1,    0x5E, 0xDB, 1,
                     0x6E, 0x8D, 1,    0x7E, 0x1E, 1,    0x8E, 0x59, 1,    0x28, 0xF2, 1,    0x28,
                     0x13, 0,    1,    0xA2, 0x70, 1,    0x4E, 0x00, 1,    0x5E, 0x01, 1,    0x6E,
                     0x1F, 1,    0x7E, 0xFF, 1,    0x8E, 0xF0, 1,    0x28, 0x02, 0};
  const Bytes expected = {32,                                                                      // delay
                          0,   31,  20,  32, 25, 8,                                                // channel 1
                          1,   31,  21,  32, 26, 8,                                                // channel 2
                          138, 213, 2,   23, 7,  14, 12, 42, 17,  112, 22,  22, 27, 152, 69,       // channel 3
                          3,   31,  23,  32, 28, 8,  71,                                           // channel 4
                          4,   31,  24,  32, 29, 8,                                                // channel 5
                          32,  138, 204, 2,  31, 7,  0,  12, 240, 17,  242, 22, 2,  27,  8,  68};  // second frame
  EXPECT_EQ(convert_log(log), expected);
}

// Channel 2's d2r of slot +12 above 44: 242 once, then a lone delay byte at
// every tick while it stays there; 44 itself is an idle frame.
TEST(FrameEvents, Decay2AboveFortyFour) {
  const Bytes log = {1, 0x7D, 45, 0,   // first frame: 16 242
                     0,                // 45 again: 32 alone
                     1, 0x7D, 44, 0,   // 44 = what was written: idle
                     1, 0x7D, 46, 0,   // above 44 again: 33 alone (one idle frame before)
                     0,                // 32 alone
                     1, 0x7D, 10, 0};  // 10: 100 / 8 = 12.5 -> 12
  const Bytes expected = {32, 0, 31, 20, 32, 25, 8, 1, 31, 16, 242, 21, 32, 26, 8,  2,  31, 22, 32, 27,
                          8,  3, 31, 23, 32, 28, 8, 4, 31, 24, 32,  29, 8,  32, 33, 32, 32, 16, 12};
  EXPECT_EQ(convert_log(log), expected);
}

// A glide is held against the last written period, not the previous frame's:
//   fnum 644 -> 694 written;  646 -> 690 and 640 -> 698, both held at 694;
//   fnum 160 -> 699, 5 away: written;  644 -> 694, 5 away from 699: written.
TEST(FrameEvents, PeriodGlideIsWrittenInStepsOfAtLeastFive) {
  const Bytes log = {1, 0xA4, 0x22, 1, 0xA0, 0x84, 0, 1, 0xA0, 0x86, 0, 1,    0xA0, 0x80, 0,
                     1, 0xA4, 0x20, 1, 0xA0, 0xA0, 0, 1, 0xA4, 0x22, 1, 0xA0, 0x84, 0};
  Bytes expected = all_zero_first_frame();
  expected.insert(expected.begin() + 1, {130, 182});
  expected.insert(expected.end(), {34, 130, 187, 32, 130, 182});
  EXPECT_EQ(convert_log(log), expected);
}

// Idle runs and the delay events they write.
TEST(FrameEvents, IdleRuns) {
  struct Case {
    int idle;          // idle ticks after the first frame
    bool then_change;  // a key-on write and a tick follow
    Bytes tail;        // bytes after the first frame
  };
  const Case cases[] = {
      {31, false, {63}},        {62, false, {63, 63}}, {30, true, {62, 65}},
      {31, true, {63, 32, 65}}, {0, true, {32, 65}},   {29, false, {}},
  };
  for (const Case& c : cases) {
    Bytes log(static_cast<std::size_t>(1 + c.idle), 0);
    if (c.then_change) log.insert(log.end(), {1, 0x28, 0xF0, 0});
    EXPECT_EQ(convert_log(log), concat(all_zero_first_frame(), c.tail)) << c.idle << " " << c.then_change;
  }
}

// A run of quiet frames counted at once writes what as many idle frames
// one by one write, from any idle count, and leaves the same idle count.
TEST(FrameEvents, QuietFramesAtOnceAreIdleFramesOneByOne) {
  for (const std::int16_t start : {0, 1, 29, 30}) {
    for (const std::uint64_t ticks : {0u, 1u, 30u, 31u, 62u, 100u, 70'000u}) {
      Conversion one_by_one;
      one_by_one.idle_frames = start;
      Bytes each_bytes;
      VectorSink each(each_bytes);
      EventWriter each_out(each);
      for (std::uint64_t t = 0; t < ticks; ++t) write_idle_frame(one_by_one, each_out);
      each_out.flush();
      Conversion at_once;
      at_once.idle_frames = start;
      Bytes run_bytes;
      VectorSink run(run_bytes);
      EventWriter run_out(run);
      write_quiet_frames(at_once, run_out, ticks, false);
      run_out.flush();
      EXPECT_EQ(run_bytes, each_bytes) << start << " + " << ticks;
      EXPECT_EQ(at_once.idle_frames, one_by_one.idle_frames) << start << " + " << ticks;
    }
  }
  // changed frames of only their delay event: one delay event 32 each
  Conversion conv;
  Bytes sink_bytes;
  VectorSink sink(sink_bytes);
  EventWriter out(sink);
  write_quiet_frames(conv, out, 3, true);
  out.flush();
  EXPECT_EQ(sink_bytes, (Bytes{32, 32, 32}));
  EXPECT_EQ(conv.idle_frames, 0);
}

}  // namespace
}  // namespace logtoevt
