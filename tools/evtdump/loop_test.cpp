#include "evtdump/loop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "logtoevt/event_format.h"

namespace evtdump {
namespace {

// The samples that come out of a fade, handed in `piece` at a time.
std::vector<float> faded(Fade& fade, std::size_t count, std::size_t piece) {
  const std::vector<float> ones(count, 1.0f);
  std::vector<float> out;
  for (std::size_t at = 0; at < count; at += piece) {
    const std::size_t n = std::min(piece, count - at);
    fade.pass(std::span(ones).subspan(at, n),
              [&out](std::span<const float> part) { out.insert(out.end(), part.begin(), part.end()); });
  }
  return out;
}

TEST(Fade, FallsEvenlyToSilenceAndEndsThere) {
  for (const std::size_t piece : {1u, 7u, 1000u, 5000u}) {
    // the renderer's first sample is sample 100 of the song
    Fade fade(100);
    fade.between(2100, 4100);
    const std::vector<float> out = faded(fade, 10000, piece);
    ASSERT_EQ(out.size(), 4000u) << piece;  // nothing after the fade's end
    for (std::size_t i = 0; i < 2000; ++i) ASSERT_EQ(out[i], 1.0f) << i;
    EXPECT_FLOAT_EQ(out[2000], 1.0f);
    EXPECT_FLOAT_EQ(out[3000], 0.5f);
    EXPECT_FLOAT_EQ(out[3999], 1.0f / 2000);
  }
  Fade none(0);
  EXPECT_EQ(faded(none, 5000, 512), std::vector<float>(5000, 1.0f));
}

// A stream's events as the reader hands them on, one frame each.
logtoevt::StreamEvent event(std::uint64_t offset, std::uint64_t frame, logtoevt::EventKind kind, std::uint8_t command,
                            std::uint8_t channel, int value, int period = -1) {
  return {offset, frame, kind, command, channel, value, period};
}

TEST(LoopCheck, TheVoicesAtTheEndAgainstTheLoopsStart) {
  using logtoevt::EventKind;
  // delay | volume 31 of voice 1 | delay (the loop) | volume 20 | volume 31 again, or not
  const auto run = [](bool restored, std::uint64_t offset) {
    LoopCheck check(offset);
    check.add(event(0, 1, EventKind::kDelay, 32, 0, 0));
    check.add(event(1, 1, EventKind::kVolume, 0, 1, 31));
    check.add(event(3, 3, EventKind::kDelay, 33, 0, 1));
    check.add(event(4, 3, EventKind::kVolume, 0, 1, 20));
    if (restored) check.add(event(6, 9, EventKind::kVolume, 0, 1, 31));
    ::testing::internal::CaptureStderr();
    const bool seamless = check.check("s.evt", 9);
    return std::make_pair(seamless, ::testing::internal::GetCapturedStderr());
  };
  EXPECT_EQ(run(true, 3), std::make_pair(true, std::string()));
  LoopCheck at_three(3);
  at_three.add(event(3, 3, EventKind::kDelay, 33, 0, 1));
  EXPECT_EQ(at_three.start_frame(), 1u);  // the frame open before the delay event at the offset
  EXPECT_EQ(at_three.frames_per_pass(9), 8u);
  EXPECT_EQ(run(false, 3),
            std::make_pair(false, std::string("evtdump: s.evt: byte offset 3: after the jump to the loop, voice 1's "
                                              "volume is 20, where it was 31 at the loop's start\n")));
  EXPECT_EQ(run(true, 2).second,
            "evtdump: s.evt: byte offset 2: the loop's offset is not the first byte of an event\n");
  EXPECT_EQ(run(true, 8).second,
            "evtdump: s.evt: byte offset 8: the loop's offset is past the last event of the stream\n");
}

}  // namespace
}  // namespace evtdump
