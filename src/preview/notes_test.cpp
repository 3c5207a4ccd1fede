/*
 * Checks note names, the conversion from period to frequency and back, and the labels built on
 * them, against fixed values.
 */
#include "preview/notes.h"

#include <gtest/gtest.h>

namespace logtoevt {
namespace {

TEST(Notes, NamesFollowTheOctavesFromC) {
  // 71 and 72 lie on either side of an octave change.
  const struct {
    int number;
    const char* name;
  } cases[] = {{60, "C4"}, {61, "C#4"}, {69, "A4"}, {71, "B4"}, {72, "C5"}, {0, "C-1"}, {11, "B-1"}, {127, "G9"}};
  for (const auto& c : cases) EXPECT_EQ(note_name(c.number), c.name) << c.number;
}

TEST(Notes, PeriodsSoundAtKOverPeriodPlusOne) {
  EXPECT_NEAR(kPeriodHertz, 181861.886, 1e-3);
  EXPECT_DOUBLE_EQ(period_frequency(0), 0.0);
  EXPECT_NEAR(period_frequency(1023), kPeriodHertz / 1024, 1e-9);
  // Period 0 stays out of the round trip, as its 0 Hz would be a divisor.
  for (const int p : {26, 412, 725, 1023}) EXPECT_NEAR(frequency_period(period_frequency(p)), p, 1e-9);
}

TEST(Notes, LabelsGiveTheNearestNoteAndTheCents) {
  // 412 and 413 straddle A4: 440.34 Hz rounds to +1 cent, 439.28 Hz to -3.
  const struct {
    int period;
    const char* label;
  } cases[] = {{0, ""}, {725, "B3+25"}, {412, "A4+1"}, {413, "A4-3"}, {205, "A5+6"}, {26, "G#8+23"}, {1023, "F3+29"}};
  for (const auto& c : cases) EXPECT_EQ(period_note_label(c.period), c.label) << c.period;
  EXPECT_EQ(nearest_note(440.0).number, kNoteA4);
  EXPECT_EQ(nearest_note(440.0).cents, 0);
  EXPECT_EQ(nearest_note(440.0 * 1.01).cents, 17);  // 1200 log2(1.01)
}

}  // namespace
}  // namespace logtoevt
