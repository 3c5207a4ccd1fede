#include "evaluator/pitch.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>

namespace logtoevt {
namespace {

// The period as the formula reads in real arithmetic: each rounding is a
// conversion to the nearest integer with ties to even (the FPU's default).
std::int32_t real_period(std::int32_t fnum, std::int32_t multiplier) {
  double x = std::nearbyint(static_cast<double>(fnum * multiplier) / 32.0);
  if (x == 0) return 0;
  x = std::nearbyint(111875.0 / x - 1.0);
  while (x > 1023) x = std::nearbyint(x / 2.0);
  return static_cast<std::int32_t>(x);
}

constexpr std::int32_t kMultiplier[8] = {0, 4, 4, 4, 8, 16, 32, 64};

TEST(Pitch, IntegerFormulaEqualsRealFormulaForEveryInput) {
  ASSERT_EQ(std::fegetround(), FE_TONEAREST);
  for (int block = 0; block < 8; ++block)
    for (int fnum = 0; fnum < 2048; ++fnum)
      ASSERT_EQ(period_for(fnum, kMultiplier[block]), real_period(fnum, kMultiplier[block])) << fnum << " " << block;
}

TEST(Pitch, Periods) {
  struct Case {
    int fnum, block, period;
  };
  const Case cases[] = {
      {644, 4, 694}, {644, 1, 698}, {644, 2, 698}, {644, 3, 698}, {1250, 6, 88}, {96, 3, 582},
      {20, 3, 874},  {872, 3, 512}, {2047, 7, 26}, {5, 3, 874},   {4, 1, 0},     {4, 3, 0},
      {2, 4, 0},     {1, 5, 0},     {2047, 0, 0},  {0, 7, 0},     {617, 4, 725},
  };
  for (const Case& c : cases) EXPECT_EQ(period_for(c.fnum, kMultiplier[c.block]), c.period) << c.fnum << "@" << c.block;
}

TEST(Pitch, BlockMultipliersAndPeriodsOfChannels) {
  Conversion conv;
  for (int c = 1; c <= 6; ++c) conv.channels.octave[c] = static_cast<std::int16_t>(c + 1);  // blocks 2..7
  map_block_multipliers(conv);
  const std::int16_t expected[] = {0, 4, 4, 8, 16, 32, 64};
  for (int c = 1; c <= 6; ++c) EXPECT_EQ(conv.channels.octave[c], expected[c]);
}

TEST(Pitch, HysteresisHoldsWithinFourOfTheLastWrittenPeriod) {
  for (int period = 685; period <= 705; ++period) {
    Conversion conv;
    conv.previous.period[2] = 694;
    conv.channels.period[2] = static_cast<std::int16_t>(period);
    apply_period_hysteresis(conv);
    const int expected = (period >= 690 && period <= 698) ? 694 : period;
    EXPECT_EQ(conv.channels.period[2], expected) << period;
  }
}

TEST(Pitch, ZeroPreviousPeriodLetsEveryRealPeriodPass) {
  Conversion conv;
  conv.channels.period[1] = 26;
  apply_period_hysteresis(conv);
  EXPECT_EQ(conv.channels.period[1], 26);
}

// The octaves that the stream carries a note above the chip's pitch: blocks
// 1 and 2 at block 3's multiplier, and each halving into ten bits.
TEST(Pitch, OctavesCarried) {
  struct Case {
    int fnum, block, octaves;
  };
  const Case cases[] = {
      {644, 4, 0},   // period 694
      {617, 4, 0},   // period 725
      {872, 3, 1},   // 1025, halved once to 512
      {1200, 3, 0},  // 745
      {96, 3, 4},    // 9322, halved four times to 582
      {20, 3, 6},    // 55936, halved six times
      {644, 2, 2},   // block 3's multiplier (one octave), 1397 halved once to 698
      {2047, 1, 2},  // block 3's multiplier: two octaves, period 436
      {617, 0, 0},   // block 0 is silent: period 0
      {4, 3, 0},     // rounds to 0: silent
      {2047, 7, 0},  // period 26
  };
  for (const Case& c : cases) EXPECT_EQ(octaves_carried(c.fnum, c.block), c.octaves) << c.fnum << " block " << c.block;
}

}  // namespace
}  // namespace logtoevt
