#include "preview/envelope.h"

#include <gtest/gtest.h>

#include <cmath>

namespace logtoevt {
namespace {

// The converter's codes of the event values, from the rates.
int attack_code(int rate) { return static_cast<int>(std::nearbyint(rate / 2.0)); }
int decay1_code(int rate) { return rate * rate / 4; }
int decay2_code(int rate) { return rate * rate / 8; }

TEST(Envelope, DecodingsUndoTheEventCodes) {
  for (int rate = 0; rate <= 31; ++rate) {
    EXPECT_LE(std::abs(attack_rate(attack_code(rate)) - rate), 1) << rate;
    // the codes of rates 0 and 1 (and 2 for decay 2) are one value: 0
    if (rate >= 2) {
      EXPECT_EQ(decay1_rate(decay1_code(rate)), rate) << rate;
    }
    if (rate >= 3) {
      EXPECT_EQ(decay2_rate(decay2_code(rate)), rate) << rate;
    }
  }
  EXPECT_EQ(decay2_rate(242), 31);  // a clamped 44 is more than the chip's five bits
  for (int rr = 0; rr <= 15; ++rr) EXPECT_EQ(release_rate(8 * (2 * rr + 1)), 2 * rr + 1);
  // sustain (127 - 8 SL) / 4, rounded: SL x 3 dB, SL 15 at 93 dB
  for (int sl = 0; sl <= 15; ++sl) {
    const int value = static_cast<int>(std::nearbyint((127 - 8 * sl) / 4.0));
    EXPECT_EQ(sustain_attenuation(value), sl * 32 + (sl == 15 ? 512 : 0)) << sl;
  }
}

TEST(Envelope, TwoRateStepsDoubleTheSpeed) {
  for (int rate = 1; rate <= 27; ++rate) {
    const double slow = static_cast<double>(decay_steps(rate, 1023));
    const double fast = static_cast<double>(decay_steps(rate + 2, 1023));
    EXPECT_NEAR(slow / fast, 2.0, 0.02) << rate;
  }
  // the fastest: eight units a step, 60 dB (640 units) in 80 steps
  EXPECT_EQ(decay_steps(31, 640), 80u);
  EXPECT_EQ(decay_steps(30, 640), 80u);
}

TEST(Envelope, RateZeroHolds) {
  Envelope e;
  e.rates = {31, 0, 0, 31, 0};
  e.key_on();
  for (std::uint32_t c = 1; c < 100000; ++c) e.step(c);
  EXPECT_EQ(e.attenuation(), 0);
  EXPECT_TRUE(e.holding());
  Envelope never;  // an attack rate of 0 never leaves silence
  never.key_on();
  for (std::uint32_t c = 1; c < 100000; ++c) never.step(c);
  EXPECT_EQ(never.attenuation(), kSilentAttenuation);
}

TEST(Envelope, AttackDecaySustainRelease) {
  Envelope e;
  e.rates = {20, 24, 10, 31, sustain_attenuation(20)};  // SL 6: 18 dB
  e.key_on();
  std::uint32_t c = 1;
  while (e.phase() == EnvelopePhase::kAttack) e.step(c++);
  EXPECT_EQ(e.attenuation(), 0);
  while (e.phase() == EnvelopePhase::kDecay1 || e.attenuation() < 192) e.step(c++);
  EXPECT_EQ(e.phase(), EnvelopePhase::kDecay2);
  EXPECT_LE(e.attenuation(), 200);
  e.key_off();
  for (int i = 0; i < 130; ++i) e.step(c++);
  EXPECT_TRUE(e.finished());
  EXPECT_EQ(attack_steps(31), 0u);  // at once
  EXPECT_GT(attack_steps(10), attack_steps(12));
}

}  // namespace
}  // namespace logtoevt
