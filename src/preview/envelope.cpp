#include "preview/envelope.h"

#include <algorithm>
#include <array>

namespace logtoevt {

namespace {

using Pattern = std::array<std::uint8_t, 8>;

// Increments of the attenuation over eight updates, by effective rate.
// Below 48 a rate updates every 2^(11 - R/4) steps with R mod 4 choosing
// one of four patterns of 0s and 1s (4 to 7 ones in eight); from 48 on it
// updates at every step with increments of 1 to 8.
constexpr std::array<Pattern, 4> kSlowPatterns = {{
    {0, 1, 0, 1, 0, 1, 0, 1},
    {0, 1, 0, 1, 1, 1, 0, 1},
    {0, 1, 1, 1, 0, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 1},
}};
constexpr std::array<Pattern, 4> kFastPatterns = {{
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 2, 1, 1, 1, 2},
    {1, 2, 1, 2, 1, 2, 1, 2},
    {1, 2, 2, 2, 1, 2, 2, 2},
}};

// The increment table of all 64 effective rates, built once.
constexpr std::array<Pattern, 64> make_increments() {
  std::array<Pattern, 64> table{};
  for (int r = 2; r < 48; ++r) table[static_cast<std::size_t>(r)] = kSlowPatterns[static_cast<std::size_t>(r % 4)];
  for (int r = 48; r < 60; ++r) {
    const int scale = 1 << (r / 4 - 12);
    for (std::size_t i = 0; i < 8; ++i)
      table[static_cast<std::size_t>(r)][i] =
          static_cast<std::uint8_t>(kFastPatterns[static_cast<std::size_t>(r % 4)][i] * scale);
  }
  for (int r = 60; r < 64; ++r) table[static_cast<std::size_t>(r)].fill(8);
  return table;
}

constexpr std::array<Pattern, 64> kIncrements = make_increments();

// The stream carries no block and no key scaling: the effective rate is
// taken as twice the rate, what the chip uses at the lowest key code.
constexpr int effective_rate(int rate) { return std::clamp(2 * rate, 0, 63); }

// How much a rate moves the attenuation at this step of the counter.
int increment(int rate, std::uint32_t counter) {
  const int r = effective_rate(rate);
  const int shift = r < 48 ? 11 - r / 4 : 0;
  if ((counter & ((1u << shift) - 1)) != 0) return 0;
  return kIncrements[static_cast<std::size_t>(r)][(counter >> shift) & 7];
}

// The smallest rate of 0..limit whose code reaches a value.
template <typename Code>
int smallest_rate_coding(int value, int limit, Code code) {
  for (int rate = 0; rate <= limit; ++rate)
    if (code(rate) >= value) return rate;
  return limit;
}

}  // namespace

int attack_rate(int value) { return std::clamp(2 * value, 0, 31); }

int decay1_rate(int value) {
  return smallest_rate_coding(value, 31, [](int r) { return r * r / 4; });
}

int decay2_rate(int value) {
  return std::min(31, smallest_rate_coding(value, 44, [](int r) { return r * r / 8; }));
}

int release_rate(int value) { return std::clamp((value + 4) / 8, 0, 31); }

int sustain_attenuation(int value) {
  if (value <= 2) return 31 * 32;
  return std::clamp((32 - value) * 16, 0, 31 * 32);
}

void Envelope::key_on() {
  phase_ = EnvelopePhase::kAttack;
  // the two fastest attack rates jump to full level at once
  if (effective_rate(rates.attack) >= 62) {
    attenuation_ = 0;
    phase_ = EnvelopePhase::kDecay1;
  }
}

void Envelope::key_off() { phase_ = EnvelopePhase::kRelease; }

int Envelope::rate(EnvelopePhase phase) const {
  switch (phase) {
    case EnvelopePhase::kAttack:
      return rates.attack;
    case EnvelopePhase::kDecay1:
      return rates.decay1;
    case EnvelopePhase::kDecay2:
      return rates.decay2;
    case EnvelopePhase::kRelease:
      break;
  }
  return rates.release;
}

void Envelope::step(std::uint32_t counter) {
  if (phase_ == EnvelopePhase::kDecay1 && attenuation_ >= rates.sustain_level) phase_ = EnvelopePhase::kDecay2;
  const int inc = increment(rate(phase_), counter);
  if (inc == 0) return;
  if (phase_ == EnvelopePhase::kAttack) {
    // a sixteenth of the way left, times the increment, at least one unit
    attenuation_ += (~attenuation_ * inc) >> 4;
    if (attenuation_ <= 0) {
      attenuation_ = 0;
      phase_ = EnvelopePhase::kDecay1;
    }
    return;
  }
  attenuation_ = std::min(kSilentAttenuation, attenuation_ + inc);
}

bool Envelope::holding() const {
  if (finished()) return true;
  const EnvelopePhase next =
      phase_ == EnvelopePhase::kDecay1 && attenuation_ >= rates.sustain_level ? EnvelopePhase::kDecay2 : phase_;
  return effective_rate(rate(next)) < 2;
}

std::uint64_t attack_steps(int rate) {
  if (effective_rate(rate) < 2) return 0;
  if (effective_rate(rate) >= 62) return 0;
  Envelope e;
  e.rates.attack = rate;
  e.key_on();
  std::uint64_t steps = 0;
  for (std::uint32_t counter = 1; e.phase() == EnvelopePhase::kAttack; ++counter, ++steps) e.step(counter);
  return steps;
}

std::uint64_t decay_steps(int rate, int units) {
  if (effective_rate(rate) < 2) return 0;
  Envelope e;
  e.rates.attack = 31;
  e.rates.decay1 = rate;
  e.rates.sustain_level = kSilentAttenuation;
  e.key_on();
  std::uint64_t steps = 0;
  for (std::uint32_t counter = 1; e.attenuation() < units; ++counter, ++steps) e.step(counter);
  return steps;
}

}  // namespace logtoevt
