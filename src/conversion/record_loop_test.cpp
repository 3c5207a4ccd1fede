#include "conversion/record_loop.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace logtoevt {
namespace {

using testing::all_zero_first_frame;
using testing::Bytes;
using testing::convert_log;

Bytes concat(Bytes a, const Bytes& b);

const Bytes kWorkedExample = {1, 0xA4, 0x22, 1, 0xA0, 0x69, 1, 0x28, 0xF0, 0, 0, 0, 1, 0x28, 0x00, 0};

TEST(RecordLoop, WorkedExampleGivesItsThirtySixBytes) {
  const Bytes expected = {32, 130, 213, 0, 31, 20, 32, 25, 8, 65, 1, 31, 21, 32, 26, 8, 2, 31, 22,
                          32, 27, 8, 3, 31, 23, 32, 28, 8, 4, 31, 24, 32, 29, 8, 34, 64};
  EXPECT_EQ(convert_log(kWorkedExample), expected);
}

TEST(RecordLoop, SameOutputForEveryBlockSize) {
  const Bytes whole = convert_log(kWorkedExample);
  for (std::size_t block = 1; block <= kWorkedExample.size(); ++block)
    EXPECT_EQ(convert_log(kWorkedExample, block), whole) << "block " << block;
}

// Record lengths and what counts as a frame tick.
TEST(RecordLoop, RecordsAndFrameTicks) {
  struct Case {
    const char* what;
    Bytes log;
    Bytes expected;
  };
  const Bytes first = all_zero_first_frame();
  const Case cases[] = {
      {"empty log", {}, {}},
      {"unassigned records around a tick", {5, 0, 200}, first},
      {"PSG data byte 0 is not a tick", {3, 0, 0}, first},
      {"no tick, no output", {1, 0x28, 0xF0, 2, 0x40, 0}, {}},
      {"cut port write dropped", {0, 1, 0x28}, first},
      {"cut PSG write dropped", {0, 3}, first},
      {"writes after the last tick never show", {0, 1, 0x28, 0xF0, 1, 0xA4, 0x22}, first},
  };
  for (const Case& c : cases) EXPECT_EQ(convert_log(c.log), c.expected) << c.what;
}

TEST(RecordLoop, EveryZeroByteIsOneTick) {
  // 1 changed frame, then 61 idle ones: 63 at the 31st idle, 30 left over.
  Bytes log(62, 0);
  Bytes expected = all_zero_first_frame();
  expected.push_back(63);
  EXPECT_EQ(convert_log(log), expected);
  log.push_back(0);  // the 62nd idle frame completes a second 63
  expected.push_back(63);
  EXPECT_EQ(convert_log(log), expected);
}

// Key register: which channel each write keys, as seen at the next tick.
TEST(RecordLoop, KeyRegisterChannelField) {
  struct Case {
    std::uint8_t value;
    Bytes events;  // after the first frame's delay byte
  };
  const Case cases[] = {
      {0xF0, {65}}, {0x02, {}}, {0x13, {71}}, {0x14, {71}}, {0x15, {73}},
      {0x16, {}},   {0x17, {}}, {0x10, {65}}, {0x80, {65}}, {0x08, {}},
  };
  for (const Case& c : cases) {
    const Bytes out = convert_log({0, 1, 0x28, c.value, 0});
    const Bytes expected = c.events.empty() ? all_zero_first_frame() : concat(all_zero_first_frame(), concat({32}, c.events));
    EXPECT_EQ(out, expected) << std::hex << int(c.value);
  }
}

// The all-zero first frame with key-on events for the given channels.
Bytes first_frame_keyed(std::initializer_list<int> channels) {
  Bytes out = all_zero_first_frame();
  for (auto it = std::rbegin(channels); it != std::rend(channels); ++it)
    out.insert(out.begin() + 1 + 6 * *it, static_cast<std::uint8_t>(63 + 2 * *it));
  return out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RecordLoop, KeyRegisterReappliedFromPort0) {
  struct Case {
    const char* what;
    Bytes log;
    Bytes expected;
  };
  const Case cases[] = {
      {"port-1 write to 0x28 keys channel 2 on again", {1, 0x28, 0xF1, 0, 2, 0x28, 0x00, 0},
       concat(first_frame_keyed({2}), {32, 67})},
      {"unassigned kind 40 does the same", {1, 0x28, 0xF1, 0, 40, 0}, concat(first_frame_keyed({2}), {32, 67})},
      {"register 0x40 written with 0x28 is no key write", {1, 0x28, 0xF1, 0, 1, 0x40, 0x28, 0},
       first_frame_keyed({2})},
      {"port-1 write before any port-0 write keys channel 1 off", {2, 0x28, 0xF0, 0}, all_zero_first_frame()},
      {"key-on then key-off before one tick writes nothing", {0, 1, 0x28, 0xF2, 1, 0x28, 0x02, 0},
       all_zero_first_frame()},
      {"key-on of a keyed-on channel writes key-on again", {1, 0x28, 0xF2, 0, 1, 0x28, 0xF2, 0},
       concat(first_frame_keyed({3}), {32, 69})},
      {"key-off after key-on", {1, 0x28, 0xF2, 0, 1, 0x28, 0x02, 0}, concat(first_frame_keyed({3}), {32, 68})},
      {"cut key write keeps the key state", {1, 0x28, 0xF0, 0, 1, 0x28}, first_frame_keyed({1})},
      {"key events follow each channel's events", {1, 0x28, 0xF2, 1, 0x28, 0xF5, 0}, first_frame_keyed({3, 5})},
  };
  for (const Case& c : cases) EXPECT_EQ(convert_log(c.log), c.expected) << c.what;
}

// Idle runs and the delay events they write.
TEST(FrameEvents, IdleRuns) {
  struct Case {
    int idle;          // idle ticks after the first frame
    bool then_change;  // a key-on write and a tick follow
    Bytes tail;        // bytes after the first frame
  };
  const Case cases[] = {
      {31, false, {63}}, {62, false, {63, 63}}, {30, true, {62, 65}}, {31, true, {63, 32, 65}},
      {0, true, {32, 65}}, {29, false, {}},
  };
  for (const Case& c : cases) {
    Bytes log(static_cast<std::size_t>(1 + c.idle), 0);
    if (c.then_change) log.insert(log.end(), {1, 0x28, 0xF0, 0});
    EXPECT_EQ(convert_log(log), concat(all_zero_first_frame(), c.tail)) << c.idle << " " << c.then_change;
  }
}

}  // namespace
}  // namespace logtoevt
