#include "preview/tempo_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace logtoevt {
namespace {

// The share of onsets within half a frame of a sixteenth of `bpm` at 60
// frames a second, at the best phase.
double share_on_grid(const std::vector<std::uint64_t>& frames, double bpm) {
  const double sixteenth = 60.0 / bpm / 4 * 60;  // frames
  double best = 0;
  for (double phase = 0; phase < sixteenth; phase += 0.25) {
    int hits = 0;
    for (const std::uint64_t f : frames) {
      const double x = std::fmod(static_cast<double>(f) - phase + 1000 * sixteenth, sixteenth);
      hits += std::min(x, sixteenth - x) <= 0.5 + 1e-9;
    }
    best = std::max(best, static_cast<double>(hits) / static_cast<double>(frames.size()));
  }
  return best;
}

// Onsets on rows of `row` frames (rounded to whole frames, as a driver
// steps), from row 3 on, the rows picked by `used`.
template <typename Used>
std::vector<std::uint64_t> onsets_on_rows(double row, int rows, Used used) {
  std::vector<std::uint64_t> frames;
  for (int r = 0; r < rows; ++r)
    if (used(r)) frames.push_back(static_cast<std::uint64_t>(std::floor(17 + r * row)));
  return frames;
}

TEST(TempoEstimate, FindsTheRowOfWholeAndHalfFrameGrids) {
  struct Case {
    double row;  // frames
    double bpm;  // a sixteenth a row
  } cases[] = {{6, 150}, {7, 900.0 / 7}, {6.5, 900.0 / 6.5}, {12, 75}, {14, 900.0 / 14}};
  for (const Case& c : cases) {
    // most rows hold a note, some pairs of rows one
    const auto frames = onsets_on_rows(c.row, 400, [](int r) { return r % 5 != 3; });
    TempoEstimate estimate(60);
    for (const std::uint64_t f : frames) estimate.onset(f);
    // a beat that puts every onset on the grid; the one nearest to 120 bpm
    // of those that do
    EXPECT_GE(share_on_grid(frames, estimate.bpm()), 0.99) << c.row;
    EXPECT_GE(estimate.bpm(), 60);
    EXPECT_LE(estimate.bpm(), 200);
  }
  TempoEstimate six(60);
  for (const auto f : onsets_on_rows(6, 400, [](int) { return true; })) six.onset(f);
  EXPECT_DOUBLE_EQ(six.bpm(), 150);
}

TEST(TempoEstimate, AGridOfThreeAndAHalfFramesWithItsOffbeatsRare) {
  // a song on rows of 3.5 frames whose notes fall on every other row, and
  // one in twelve on a row between
  const auto frames = onsets_on_rows(3.5, 2000, [](int r) { return r % 2 == 0 || r % 24 == 1; });
  TempoEstimate estimate(60);
  for (const std::uint64_t f : frames) estimate.onset(f);
  EXPECT_NEAR(estimate.bpm(), 900.0 / 7, 0.01);
  EXPECT_GE(share_on_grid(frames, estimate.bpm()), 0.9);
}

TEST(TempoEstimate, TooFewOnsetsOrAnUnusualRateGiveTheDefault) {
  TempoEstimate few(60);
  for (int i = 0; i < 7; ++i) few.onset(1 + 6 * i);
  EXPECT_EQ(few.bpm(), 120);
  TempoEstimate fast(10000);
  for (int i = 0; i < 100; ++i) fast.onset(1 + 600 * i);
  EXPECT_EQ(fast.bpm(), 120);
  TempoEstimate pal(50);  // 50 frames a second: rows of 6 are 125 bpm
  for (int i = 0; i < 100; ++i) pal.onset(1 + 6 * i);
  EXPECT_DOUBLE_EQ(pal.bpm(), 125);
}

}  // namespace
}  // namespace logtoevt
