/*
 * Checks the value transforms exhaustively against floating-point formulas, then the event bytes
 * they end up in. A case is a pair of Values, the current and the last written ones. set_channel
 * loads the pair into a Conversion, events_of runs write_parameter_events on it, and the bytes are
 * compared with literal ones. Only the tables of the tested channel are filled, and key events and
 * the copy to the previous tables play no part here.
 */
#include "stream/parameter_events.h"

#include <gtest/gtest.h>

#include <array>
#include <cfenv>
#include <cmath>

#include "test_support.h"

namespace logtoevt {
namespace {

using testing::Bytes;

// The value transforms as the event table writes them: real quotients,
// converted to the nearest integer with ties to even (the FPU's default).
TEST(ParameterEvents, ValueTransformsEqualTheRealFormulasForEveryInput) {
  // nearbyint follows the current rounding mode, so in another mode the expected values below
  // would be wrong; the test stops here instead.
  ASSERT_EQ(std::fegetround(), FE_TONEAREST);
  // Odd attacks are all ties: 1 gives 0.5 -> 0, 3 gives 1.5 -> 2, 5 gives 2.5 -> 2.
  for (int attack = 0; attack <= 31; ++attack) EXPECT_EQ(attack_value(attack), std::nearbyint(attack / 2.0)) << attack;
  // No ties arise here: an even square divides by 4 and an odd one leaves a quarter, as 13 * 13 /
  // 4 = 42.25 -> 42.
  for (int decay1 = 0; decay1 <= 31; ++decay1)
    EXPECT_EQ(decay1_value(decay1), std::nearbyint(static_cast<double>(decay1) * decay1 / 4.0)) << decay1;
  // Runs past 44 because the transform itself does not clamp; write_parameter_events does that
  // before calling it. Ties come at 2, 6, 10 and so on: 6 gives 36 / 8 = 4.5 -> 4.
  for (int decay2 = 0; decay2 <= 255; ++decay2)
    EXPECT_EQ(decay2_value(decay2), std::nearbyint(static_cast<double>(decay2 * decay2) / 8.0)) << decay2;
  for (int sustain = 0; sustain <= 127; ++sustain)
    EXPECT_EQ(sustain_value(sustain), std::nearbyint(sustain / 4.0)) << sustain;
}

// The seven values of a channel, in event order.
struct Values {
  // The order matters: the braced initializers below fill these by position.
  int period, volume, attack, decay1, decay2, sustain, release;
};

// Sets channel c of the tables to the current and the last written values.
void set_channel(Conversion& conv, int c, const Values& now, const Values& last) {
  ChannelTables& ch = conv.channels;
  PreviousTables& prev = conv.previous;
  // The tables hold 16-bit values and are indexed by the channel number itself, with no shift to
  // zero.
  auto put = [c](ChannelArray& a, int v) { a[static_cast<std::size_t>(c)] = static_cast<std::int16_t>(v); };
  put(ch.period, now.period), put(prev.period, last.period);
  put(ch.volume, now.volume), put(prev.volume, last.volume);
  put(ch.attack, now.attack), put(prev.attack, last.attack);
  put(ch.decay1, now.decay1), put(prev.decay1, last.decay1);
  put(ch.decay2, now.decay2), put(prev.decay2, last.decay2);
  put(ch.sustain, now.sustain), put(prev.sustain, last.sustain);
  put(ch.release, now.release), put(prev.release, last.release);
}

// The bytes that write_parameter_events gives for channel c.
Bytes events_of(Conversion& conv, int c) {
  // The frame writes into this array, so the bytes are copied out before it goes out of scope.
  std::array<std::uint8_t, FrameBytes::kCapacity> room{};
  FrameBytes frame(room.data());
  write_parameter_events(conv, frame, c);
  const auto bytes = frame.bytes();
  return Bytes(bytes.begin(), bytes.end());
}

// Starts from a fresh Conversion at each call, so no clamped value carries over between cases.
Bytes events_for(int c, const Values& now, const Values& last) {
  Conversion conv;
  set_channel(conv, c, now, last);
  return events_of(conv, c);
}

// A quiet channel as the evaluator leaves it; each case changes one value.
constexpr Values kBase = {300, 20, 10, 8, 6, 100, 5};

TEST(ParameterEvents, OneChangedValue) {
  struct Case {
    const char* what;
    int channel;
    Values now, last;
    Bytes bytes;
  };
  const auto with = [](int field, int v) {
    Values x = kBase;
    // Same order as the enumerators below, which serve as indexes into it.
    int* fields[] = {&x.period, &x.volume, &x.attack, &x.decay1, &x.decay2, &x.sustain, &x.release};
    *fields[field] = v;
    return x;
  };
  enum { kPeriod, kVolume, kAttack, kDecay1, kDecay2, kSustain, kRelease };
  // Neighbouring ties tell ties-to-even from rounding half up: sustain 118 is 29.5 -> 30, and 122
  // is 30.5 -> 30 as well. Decay2 45 after a written 44 gives no bytes, since the clamp comes
  // before the comparison.
  const Case cases[] = {
      {"nothing changed", 1, kBase, kBase, {}},
      {"period 677 on channel 3", 3, with(kPeriod, 677), kBase, {138, 165}},
      {"period 0 on channel 1", 1, with(kPeriod, 0), kBase, {128, 0}},
      {"period 1023 on channel 5", 5, with(kPeriod, 1023), kBase, {147, 255}},
      {"period 256 after 200 on channel 2", 2, with(kPeriod, 256), with(kPeriod, 200), {133, 0}},
      {"period 255 on channel 4", 4, with(kPeriod, 255), kBase, {140, 255}},
      {"period 512 on channel 4", 4, with(kPeriod, 512), kBase, {142, 0}},
      {"volume 31 to 0 on channel 4", 4, with(kVolume, 0), with(kVolume, 31), {3, 0}},
      {"volume 31 on channel 5", 5, with(kVolume, 31), kBase, {4, 31}},
      {"attack 1", 1, with(kAttack, 1), kBase, {5, 0}},
      {"attack 3", 1, with(kAttack, 3), kBase, {5, 2}},
      {"attack 5", 1, with(kAttack, 5), kBase, {5, 2}},
      {"attack 7", 1, with(kAttack, 7), kBase, {5, 4}},
      {"attack 29", 2, with(kAttack, 29), kBase, {6, 14}},
      {"attack 31", 5, with(kAttack, 31), kBase, {9, 16}},
      {"decay1 3", 1, with(kDecay1, 3), kBase, {10, 2}},
      {"decay1 5", 2, with(kDecay1, 5), kBase, {11, 6}},
      {"decay1 13", 3, with(kDecay1, 13), kBase, {12, 42}},
      {"decay1 31 on channel 5", 5, with(kDecay1, 31), kBase, {14, 240}},
      {"decay2 2", 1, with(kDecay2, 2), kBase, {15, 0}},
      {"decay2 7", 1, with(kDecay2, 7), kBase, {15, 6}},
      {"decay2 18", 3, with(kDecay2, 18), kBase, {17, 40}},
      {"decay2 42", 4, with(kDecay2, 42), kBase, {18, 220}},
      {"decay2 44", 5, with(kDecay2, 44), kBase, {19, 242}},
      {"decay2 45 after 10, clamped", 2, with(kDecay2, 45), with(kDecay2, 10), {16, 242}},
      {"decay2 255, clamped", 1, with(kDecay2, 255), kBase, {15, 242}},
      {"decay2 45 after a written 44", 2, with(kDecay2, 45), with(kDecay2, 44), {}},
      {"decay2 0 after 44", 3, with(kDecay2, 0), with(kDecay2, 44), {17, 0}},
      {"sustain 7", 1, with(kSustain, 7), kBase, {20, 2}},
      {"sustain 10", 1, with(kSustain, 10), kBase, {20, 2}},
      {"sustain 14", 2, with(kSustain, 14), kBase, {21, 4}},
      {"sustain 114", 3, with(kSustain, 114), kBase, {22, 28}},
      {"sustain 118", 3, with(kSustain, 118), kBase, {22, 30}},
      {"sustain 122", 4, with(kSustain, 122), kBase, {23, 30}},
      {"sustain 125", 4, with(kSustain, 125), kBase, {23, 31}},
      {"sustain 127", 5, with(kSustain, 127), kBase, {24, 32}},
      {"release 1", 1, with(kRelease, 1), kBase, {25, 8}},
      {"release 31", 5, with(kRelease, 31), kBase, {29, 248}},
  };
  for (const Case& c : cases) EXPECT_EQ(events_for(c.channel, c.now, c.last), c.bytes) << c.what;
}

// The tone event's command byte as the event table writes it: the integer
// part of period / 256.0 added as a real to 4c + 124.
TEST(ParameterEvents, ToneEventForEveryPeriodAndChannel) {
  for (int c = 1; c <= 5; ++c) {
    for (int period = 0; period <= 1023; ++period) {
      Values now = kBase, last = kBase;
      now.period = period;
      // Keeps the last period different from the current one, so that a tone event is due at every
      // step.
      last.period = period == 1023 ? 0 : 1023;
      // Period 677 on channel 3: 677 / 256 has integer part 2, and 2 + 136 = 138; the value byte
      // is 677 - 512 = 165.
      const int command = static_cast<int>(std::nearbyint(std::floor(period / 256.0) + (4 * c + 124)));
      ASSERT_EQ(events_for(c, now, last),
                (Bytes{static_cast<std::uint8_t>(command), static_cast<std::uint8_t>(period % 256)}))
          << c << " " << period;
    }
  }
}

TEST(ParameterEvents, AllSevenInOrder) {
  // Differs from the current values in all seven places, so no event is left out.
  const Values last = {0, 31, 0, 0, 0, 127, 1};
  EXPECT_EQ(events_for(2, {694, 17, 25, 13, 30, 119, 9}, last),
            (Bytes{134, 182, 1, 17, 6, 12, 11, 42, 16, 112, 21, 30, 26, 72}));
}

// The clamp lowers the table value whether or not an event follows, and
// touches nothing at or below 44.
TEST(ParameterEvents, Decay2ClampStaysInTheTable) {
  struct Case {
    int decay2, last, stored;
  };
  const Case cases[] = {{45, 10, 44}, {45, 44, 44}, {200, 0, 44}, {44, 0, 44}, {43, 0, 43}, {0, 44, 0}};
  for (const Case& c : cases) {
    Values now = kBase, last = kBase;
    now.decay2 = c.decay2;
    last.decay2 = c.last;
    // Kept here rather than made by events_for, because the tables are read after the call.
    Conversion conv;
    set_channel(conv, 3, now, last);
    events_of(conv, 3);
    EXPECT_EQ(conv.channels.decay2[3], c.stored) << c.decay2;
    // Writing events leaves the last written value alone; copy_to_previous is what updates it.
    EXPECT_EQ(conv.previous.decay2[3], c.last) << c.decay2;
  }
}

}  // namespace
}  // namespace logtoevt
