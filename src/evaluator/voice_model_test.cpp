/*
 * Checks how operator registers reduce to a channel's six voice values, and that a volume read
 * straight from the registers agrees. Random registers are compared with a second computation in
 * floating point, and a table of small register patches is compared with results worked out by
 * hand. Each check writes the shadow registers, runs decoding, voice evaluation and sustain
 * inversion in that order, then reads the channel tables back as one comparable value. The last
 * two tests cover the folding of algorithm 6 and the state of sustain between the steps.
 */
#include "evaluator/voice_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "evaluator/register_decoding.h"
#include "test_support.h"

namespace logtoevt {
namespace {

using testing::with_writes;
using testing::Write;

// The six voice values of one channel, sustain inverted.
struct Voice {
  int volume, attack, decay1, decay2, sustain, release;
  // Compares all six values at once, so one assertion covers a channel's whole voice.
  bool operator==(const Voice&) const = default;
};

// GoogleTest finds this operator by argument lookup and prints the named values when a comparison
// fails; without it the message would show raw bytes.
std::ostream& operator<<(std::ostream& os, const Voice& v) {
  return os << "{vol " << v.volume << " ar " << v.attack << " d1 " << v.decay1 << " d2 " << v.decay2 << " sus "
            << v.sustain << " rel " << v.release << "}";
}

// The voice steps of a frame: decoding, voices, sustain inversion.
void evaluate(Conversion& conv) {
  decode_registers(conv);
  evaluate_voices(conv);
  // Inversion must run exactly once after each evaluation, because 127 - (127 - x) gives x back.
  invert_sustain(conv);
}

// The initializers follow the declaration order of Voice. All its fields are int, so two swapped
// entries would still compile.
Voice voice_of(const Conversion& conv, int c) {
  const ChannelTables& ch = conv.channels;
  return {ch.volume[c], ch.attack[c], ch.decay1[c], ch.decay2[c], ch.sustain[c], ch.release[c]};
}

// The carrier table column by column, in real arithmetic: the slots, then the
// divisors of the level sum, the rate sums, the sustain sum and the release
// sum (release = integer part of the quotient, plus 1).
struct Column {
  std::vector<int> slots;
  // For n slots the divisors are 4n, n, 2n and n / 2.
  double level_div, rate_div, sustain_div, release_div;
};
const Column kColumns[] = {
    {{12}, 4.0, 1.0, 2.0, 0.5},
    {{4, 12}, 8.0, 2.0, 4.0, 1.0},
    {{4, 8, 12}, 12.0, 3.0, 6.0, 1.5},
    {{0, 4, 8, 12}, 16.0, 4.0, 8.0, 2.0},
};
// Indexed by the algorithm as written, 0..7; entries 5 and 6 share the three-slot column, which is
// the fold expressed as a table.
constexpr int kColumnOfAlgorithm[8] = {0, 0, 0, 0, 1, 2, 2, 3};

// The voice of the channel at port channel p from the unmasked register bytes.
Voice reference_voice(const std::array<std::uint8_t, 256>& r, int p, int algorithm) {
  // `algorithm` must be 0..7, and is passed unfolded.
  const Column& col = kColumns[kColumnOfAlgorithm[algorithm]];
  double level = 0, ar = 0, d1r = 0, d2r = 0, sl = 0, rr = 0;
  for (int s : col.slots) {
    const std::size_t k = static_cast<std::size_t>(s + p);
    // Bit 7 is dropped before subtracting, so 0xFF counts as 127 and gives level 0.
    level += static_cast<float>(127 - (r[0x40 + k] & 0x7F));
    ar += r[0x50 + k] & 0x1F;
    d1r += r[0x60 + k] & 0x1F;
    // Slot +12 adds its whole byte, the other slots only five bits. With 0xFF in both slots of
    // algorithm 4 the sum is 31 + 255 = 286, and decay2 is 143.
    d2r += s == 12 ? r[0x70 + k] : r[0x70 + k] & 0x1F;
    // The sustain field stays in the high nibble, so field 15 adds 240; for one slot that is 240 /
    // 2 = 120, inverted to 7.
    sl += r[0x80 + k] & 0xF0;
    rr += r[0x80 + k] & 0x0F;
  }
  // Each quotient is floored before the inversion or the + 1. Under algorithm 5 a sustain sum of
  // 0x10 gives 16 / 6 = 2.67, floored to 2 and inverted to 125; inverting first would give 124.
  // Release fields 1, 1, 0 give 2 / 1.5 = 1.33, floored to 1, plus 1 is 2.
  return {
      static_cast<int>(std::floor(level / col.level_div)),      static_cast<int>(std::floor(ar / col.rate_div)),
      static_cast<int>(std::floor(d1r / col.rate_div)),         static_cast<int>(std::floor(d2r / col.rate_div)),
      127 - static_cast<int>(std::floor(sl / col.sustain_div)), static_cast<int>(std::floor(rr / col.release_div)) + 1};
}

// Random operator registers on both ports, every algorithm on every channel.
TEST(VoiceModel, EqualsTheCarrierTableInRealArithmetic) {
  // The fixed seed repeats the same registers on every run, so a reported trial number can be
  // reproduced.
  std::mt19937 random(20261222);
  for (int trial = 0; trial < 4000; ++trial) {
    Conversion conv;
    for (auto* regs : {&conv.shadow.port0_regs, &conv.shadow.port1_regs})
      for (std::size_t reg = 0x40; reg < 0xB8; ++reg) (*regs)[reg] = static_cast<std::uint8_t>(random() >> 24);
    // Copied before evaluation, so the reference reads the registers exactly as they were filled.
    const Conversion raw = conv;
    evaluate(conv);
    for (int c = 1; c <= 5; ++c) {
      // Channels 1..3 sit in port 0 and 4..5 in port 1: channel 5 is port channel 1 of port 1.
      const auto& r = c <= 3 ? raw.shadow.port0_regs : raw.shadow.port1_regs;
      const int p = c <= 3 ? c - 1 : c - 4;
      const int algorithm = r[0xB0 + static_cast<std::size_t>(p)] & 7;
      ASSERT_EQ(voice_of(conv, c), reference_voice(r, p, algorithm)) << "trial " << trial << " channel " << c;
      // The table holds the folded algorithm, while the register still holds 6.
      ASSERT_EQ(conv.channels.algorithm[c], algorithm == 6 ? 5 : algorithm);
      // the volume read from the registers alone, as the log's MIDI file reads it
      ASSERT_EQ(registers_volume(r, p), conv.channels.volume[c]) << "trial " << trial << " channel " << c;
    }
  }
}

// Each row starts from a fresh conversion and lists writes as port, register and value. In the row
// averaging two slots, 0x55 is 0x50 + slot 4 + port channel 1, hence channel 2. Its attack is (31
// + 20) / 2 = 25, decay1 is 3 / 2 = 1, the sustain sum (0x10 + 0x20) / 4 = 12, and release 15 + 14
// + 1 = 30.
TEST(VoiceModel, Cases) {
  struct Case {
    const char* what;
    std::vector<Write> writes;
    int channel;
    Voice voice;
  };
  // Zero registers do not give a silent voice: total level 0 is full output, 127 / 4 = 31, release
  // gets its + 1, and sustain 0 inverts to 127.
  const Voice untouched = {31, 0, 0, 0, 127, 1};
  const Case cases[] = {
      {"nothing written", {}, 1, untouched},
      {"algorithm 4 ignores slot +8",
       {{0, 0xB1, 4}, {0, 0x49, 0x7F}, {0, 0x59, 31}, {0, 0x69, 31}, {0, 0x79, 31}, {0, 0x89, 0xFF}},
       2,
       untouched},
      {"algorithm 4 averages slots +4 and +12",
       {{0, 0xB1, 4}, {0, 0x55, 31}, {0, 0x5D, 20}, {0, 0x65, 3}, {0, 0x85, 0x1F}, {0, 0x8D, 0x2E}},
       2,
       {31, 25, 1, 0, 127 - 12, 15 + 14 + 1}},
      {"algorithm 4, slot +4 silent", {{0, 0xB1, 4}, {0, 0x45, 0x7F}}, 2, {15, 0, 0, 0, 127, 1}},
      {"algorithms 0 to 3 hear only slot +12",
       {{1, 0xB0, 3}, {1, 0x4C, 0x7F}, {1, 0x40, 0}, {1, 0x44, 0}, {1, 0x48, 0}},
       4,
       {0, 0, 0, 0, 127, 1}},
      {"truncating volume 380 / 12", {{1, 0xB1, 5}, {1, 0x4D, 1}}, 5, {31, 0, 0, 0, 127, 1}},
      {"truncating volume 11 / 12",
       {{1, 0xB1, 5}, {1, 0x45, 0x7F}, {1, 0x49, 0x7F}, {1, 0x4D, 0x74}},
       5,
       {0, 0, 0, 0, 127, 1}},
      {"truncating attack 31 + 31 + 30",
       {{0, 0xB0, 5}, {0, 0x54, 31}, {0, 0x58, 31}, {0, 0x5C, 30}},
       1,
       {31, 30, 0, 0, 127, 1}},
      {"release 1, 0, 0 under algorithm 5", {{0, 0xB2, 5}, {0, 0x86, 1}}, 3, {31, 0, 0, 0, 127, 1}},
      {"release 1, 1, 0 under algorithm 5", {{0, 0xB2, 5}, {0, 0x86, 1}, {0, 0x8A, 1}}, 3, {31, 0, 0, 0, 127, 2}},
      {"release 15, 15, 15 under algorithm 5",
       {{0, 0xB2, 5}, {0, 0x86, 15}, {0, 0x8A, 15}, {0, 0x8E, 15}},
       3,
       {31, 0, 0, 0, 127, 31}},
      {"release 15 under algorithm 0", {{0, 0x8E, 15}}, 3, {31, 0, 0, 0, 127, 31}},
      {"release 3 under algorithm 7", {{0, 0xB2, 7}, {0, 0x82, 1}, {0, 0x8E, 2}}, 3, {31, 0, 0, 0, 127, 2}},
      {"sustain field 1, 0, 0 under algorithm 5", {{0, 0xB0, 5}, {0, 0x84, 0x10}}, 1, {31, 0, 0, 0, 125, 1}},
      {"sustain field 15 under algorithm 0", {{0, 0x8C, 0xF0}}, 1, {31, 0, 0, 0, 7, 1}},
      {"sustain field 15 everywhere under algorithm 7",
       {{1, 0xB1, 7}, {1, 0x81, 0xF0}, {1, 0x85, 0xF0}, {1, 0x89, 0xF0}, {1, 0x8D, 0xF0}},
       5,
       {31, 0, 0, 0, 7, 1}},
      {"decay2 of slot +12 keeps eight bits", {{0, 0x7C, 0x3F}}, 1, {31, 0, 0, 63, 127, 1}},
      {"decay2 of slot +0 is masked", {{0, 0xB0, 7}, {0, 0x70, 0x3F}}, 1, {31, 0, 0, 7, 127, 1}},
      {"decay2 255 under algorithm 0", {{1, 0x7D, 0xFF}}, 5, {31, 0, 0, 255, 127, 1}},
      {"decay2 (31 + 255) / 2 under algorithm 4",
       {{1, 0xB0, 4}, {1, 0x74, 0xFF}, {1, 0x7C, 0xFF}},
       4,
       {31, 0, 0, 143, 127, 1}},
      {"decay2 (31 + 31 + 31 + 255) / 4 under algorithm 7",
       {{0, 0xB1, 7}, {0, 0x71, 0xFF}, {0, 0x75, 0xFF}, {0, 0x79, 0xFF}, {0, 0x7D, 0xFF}},
       2,
       {31, 0, 0, 87, 127, 1}},
      {"first decay rates",
       {{0, 0xB0, 7}, {0, 0x60, 0x9F}, {0, 0x64, 2}, {0, 0x68, 3}, {0, 0x6C, 4}},
       1,
       {31, 0, 10, 0, 127, 1}},
      {"port-1 port channel 2 is channel 6, not evaluated",
       {{1, 0x4E, 0x7F}, {1, 0x5E, 31}, {1, 0x6E, 31}, {1, 0x7E, 0xFF}, {1, 0x8E, 0xFF}},
       5,
       untouched},
      {"port-1 0x5C sets channel 4's attack", {{1, 0x5C, 0x1B}}, 4, {31, 27, 0, 0, 127, 1}},
      {"port-0 0x5C sets channel 1's attack", {{0, 0x5C, 0x1B}}, 1, {31, 27, 0, 0, 127, 1}},
      {"port-0 0x5C is not channel 4's", {{0, 0x5C, 0x1B}}, 4, untouched},
  };
  for (const Case& c : cases) {
    Conversion conv = with_writes(c.writes);
    evaluate(conv);
    // A mismatch does not stop the loop, so the row's text is needed to tell which cases failed.
    EXPECT_EQ(voice_of(conv, c.channel), c.voice) << c.what;
  }
}

TEST(VoiceModel, AlgorithmSixIsFoldedToFive) {
  // The three carrier slots get different levels and attacks, so a fold that picked other slots or
  // another divisor would show up in the voice.
  const std::vector<Write> patch = {{0, 0x44, 0x10}, {0, 0x48, 0x20}, {0, 0x4C, 0x30}, {0, 0x54, 9},
                                    {0, 0x58, 17},   {0, 0x5C, 30},   {0, 0x88, 0x35}, {0, 0x8C, 0x81}};
  Conversion five = with_writes(patch);
  five.shadow.port0_regs[0xB0] = 5;
  Conversion six = with_writes(patch);
  // The low three bits of 0x36 are 6; the bits above them are set to show that they do not affect
  // the voice.
  six.shadow.port0_regs[0xB0] = 0x36;
  evaluate(five);
  evaluate(six);
  EXPECT_EQ(voice_of(six, 1), voice_of(five, 1));
  EXPECT_EQ(six.channels.algorithm[1], 5);
}

// Sustain is stored uninverted by the voice step and inverted once per frame.
TEST(VoiceModel, SustainIsInvertedOnceAfterEvaluation) {
  Conversion conv = with_writes({{0, 0xB0, 5}, {0, 0x84, 0x10}});
  decode_registers(conv);
  evaluate_voices(conv);
  // 0x10 / 6 truncates to 2, still uninverted at this point.
  EXPECT_EQ(conv.channels.sustain[1], 2);
  invert_sustain(conv);
  EXPECT_EQ(conv.channels.sustain[1], 125);
  // A whole second pass computes sustain as 2 again before inverting it. Inverting the stored 125
  // alone would give 2.
  evaluate(conv);
  EXPECT_EQ(conv.channels.sustain[1], 125);
}

}  // namespace
}  // namespace logtoevt
