/*
 * Runs tables of texts through number_problem and parse_time, one row per rule or edge of the
 * accepted forms. The checks are EXPECT, so a failing row is reported with its text and the rows
 * after it still run.
 */
#include "evtdump/preview_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace evtdump {
namespace {

TEST(PreviewOptions, NumbersAreDecimalDigitsOnly) {
  // what is wrong with each text, as --sample-rate (whole) and
  // --ticks-per-second (with a fraction) read it
  const struct {
    const char* text;
    // Also picks the bounds in the loop below, so the range messages in the table depend on it.
    bool whole;
    // The whole message, compared exactly: a change of wording or of how a bound is printed fails
    // the row. Empty means accepted.
    const char* problem;
  } cases[] = {
      {"44100", true, ""},
      {"0044100", true, ""},
      {"60", false, ""},
      {"59.94", false, ""},
      {"0.001", false, ""},
      {"0x10", true, "'0x10' is not a number"},
      {"0x10", false, "'0x10' is not a number"},
      {"+60", false, "'+60' is not a number"},
      {"-60", false, "'-60' is not a number"},
      {" 60", false, "' 60' is not a number"},
      {"60 ", false, "'60 ' is not a number"},
      {"60abc", false, "'60abc' is not a number"},
      {"", false, "'' is not a number"},
      {"nan", false, "'nan' is not a number"},
      {"inf", false, "'inf' is not a number"},
      {"1e2", false, "'1e2' is not a number"},
      {".5", false, "'.5' is not a number"},
      {"5.", false, "'5.' is not a number"},
      {"1.5", true, "'1.5' is not a number"},
      {"0", false, "'0' is not in range 0.001 to 100000"},
      {"100000.5", false, "'100000.5' is not in range 0.001 to 100000"},
      {"99999999999999999999999", false, "'99999999999999999999999' is not in range 0.001 to 100000"},
  };
  for (const auto& c : cases) {
    const double high = c.whole ? 384000 : 100000;
    // The lower bound 0.001 is itself a row above, which holds the range to including its ends.
    const double low = c.whole ? 1000 : 0.001;
    // The quotes in the failure text make the spaces of " 60" and "60 " visible.
    EXPECT_EQ(number_problem(c.text, low, high, c.whole), c.problem) << '"' << c.text << '"';
  }
  EXPECT_DOUBLE_EQ(number_value("59.94"), 59.94);
}

TEST(PreviewOptions, TimesKeepMinutesAndSecondsBelowSixty) {
  const struct {
    const char* text;
    // nullopt stands for a refused text. "1:60" and "1:02:60" test the limit on seconds, "1:75:00"
    // the one on minutes.
    std::optional<double> seconds;
  } cases[] = {
      {"75", 75},
      {"75.5", 75.5},
      {"1:15", 75},
      {"1:15.5", 75.5},
      {"75:00", 4500},
      {"1:01:15", 3675},
      {"1:59:59.9", 7199.9},
      {"1:75:00", std::nullopt},
      {"1:60", std::nullopt},
      {"1:02:60", std::nullopt},
      {"1:2:3:4", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"0x5", std::nullopt},
      {"", std::nullopt},
      {"1:", std::nullopt},
  };
  // Optionals compare their doubles with ==, without a tolerance, so an accepted time must come
  // out exactly as the literal in its row.
  for (const auto& c : cases) EXPECT_EQ(parse_time(c.text), c.seconds) << '"' << c.text << '"';
}

}  // namespace
}  // namespace evtdump
