// The envelope of one voice, stepped as the chip's envelope generator
// steps it. The generator runs at the chip's clock / 144 / 3 (17,755.7 Hz
// at 7,670,454 Hz) and keeps a 10-bit attenuation, 0 (loudest) to 1023
// (96 dB down, silent), in steps of 96 / 1024 dB. An effective rate R of
// 0 to 63 (twice the 5-bit rate of the registers) moves it every
// 2^(11 - R/4) steps of the generator by 0 to 8 units, in a pattern of
// eight; two steps of R (one of the rate) double the speed. Attack runs
// the attenuation down on a curve (each step takes a sixteenth of what is
// left, times the increment); decay 1 runs it up to the sustain level,
// decay 2 on to the end; release, after key off, up to the end.
//
// The event stream carries the rates and the sustain level coded into a
// byte each; the decodings below undo those codes.
#pragma once

#include <cstdint>

namespace logtoevt {

// Steps of the envelope generator per second at the chip's usual clock.
inline constexpr double kEnvelopeHertz = 7670454.0 / 432.0;
inline constexpr int kSilentAttenuation = 1023;
// One unit of attenuation in dB.
inline constexpr double kAttenuationDecibels = 96.0 / 1024.0;

// The 5-bit rates (0..31) and the sustain level of a voice, as decoded
// from its events.
struct EnvelopeRates {
  int attack = 0;
  int decay1 = 0;
  int decay2 = 0;
  int release = 0;
  int sustain_level = 0;  // attenuation 0..992 where decay 1 ends
};

// Attack event value (attack / 2, rounded) to the rate: twice the value,
// at most 31.
int attack_rate(int value);
// Decay-1 event value (d1r^2 / 4, integer part) to the smallest rate that
// codes to it or above.
int decay1_rate(int value);
// Decay-2 event value (d2r^2 / 8, integer part; d2r up to 44) to the
// smallest rate that codes to it or above, at most 31: the chip reads five
// bits of rate.
int decay2_rate(int value);
// Release event value (8 x (2 RR + 1)) to the rate 2 RR + 1.
int release_rate(int value);
// Sustain event value ((127 - 8 SL) / 4, rounded; 2..32) to the
// attenuation where decay 1 ends: 3 x SL dB, SL = (32 - value) / 2; the
// value 2 (SL 15) is 93 dB, as the chip's SL 15 is.
int sustain_attenuation(int value);

enum class EnvelopePhase : std::uint8_t { kAttack, kDecay1, kDecay2, kRelease };

class Envelope {
 public:
  // Key on: the attack starts from the attenuation where the envelope is.
  void key_on();
  // Key off: the release starts.
  void key_off();
  // One step of the generator; `counter` counts the generator's steps and
  // chooses which steps of a slow rate move the attenuation.
  void step(std::uint32_t counter);

  int attenuation() const { return attenuation_; }
  EnvelopePhase phase() const { return phase_; }
  // Released, or decayed, all the way: nothing more to hear until key on.
  bool finished() const { return attenuation_ >= kSilentAttenuation && phase_ != EnvelopePhase::kAttack; }
  // Nothing changes at the next steps: finished, or a rate of 0 holds.
  bool holding() const;

  EnvelopeRates rates;

 private:
  // The 5-bit rate of a phase.
  int rate(EnvelopePhase phase) const;

  int attenuation_ = kSilentAttenuation;
  EnvelopePhase phase_ = EnvelopePhase::kRelease;
};

// Steps of the generator that an attack at `rate` takes from silence to
// full level, and that a decay at `rate` takes to go down by `units` of
// attenuation, each from the first step of the counter's pattern. 0 for
// an attack at once (rate 31) and for a rate of 0, which holds.
std::uint64_t attack_steps(int rate);
std::uint64_t decay_steps(int rate, int units);

}  // namespace logtoevt
