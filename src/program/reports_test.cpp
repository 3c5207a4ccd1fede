/*
 * Pins the exact text the reports produce: the JSON line for one file, the summary and totals of a
 * batch, sizes in words, and rows released in order. The first three tests share converted(),
 * which fills in an outcome by hand, so no conversion runs and the expected figures follow from
 * its constants. Its only variable is the tick count, from which durations and rates are derived
 * at 60 ticks a second.
 */
#include "program/reports.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <utility>

namespace logtoevt {
namespace {

// A converted file whose stream was counted.
ConversionOutcome converted(std::uint64_t ticks) {
  ConversionOutcome outcome;
  Report report;
  report.bytes_in = 100;
  report.bytes_out = 40;
  report.channel6_key_ons = 3;
  report.warnings = {{"channel6_key_ons", "3 key-ons on channel 6, which the five voices never carry"}};
  StreamBudget budget;
  budget.frames = ticks;
  budget.largest_frame_bytes = 34;
  budget.largest_frame = 1;
  // The first index is the voice, counted from 1, so this entry appears in the JSON as voices[0]
  // with "voice" 1, and again in the sum over voices under "events".
  budget.events[1][static_cast<std::size_t>(EventKind::kTone)] = 2;
  report.stream = budget;
  outcome.report = report;
  return outcome;
}

TEST(FileReports, NamesThatAreNotUtf8StillMakeJson) {
  const std::string odd = "caf\xE9.log";
  const std::string line = stats_json_line(odd, "out/caf\xE9.evt", converted(120));
  ASSERT_EQ(line.back(), '\n');
  const nlohmann::json object = nlohmann::json::parse(line);  // throws on anything but valid UTF-8 JSON
  // The lone byte E9 becomes U+FFFD in the readable name; the hex field keeps the original bytes,
  // so the name can still be recovered.
  EXPECT_EQ(object["file"], "caf\xEF\xBF\xBD.log");
  EXPECT_EQ(object["file_hex"], "636166e92e6c6f67");
  EXPECT_EQ(object["output_hex"], "6f75742f636166e92e657674");
  EXPECT_FALSE(nlohmann::json::parse(stats_json_line("plain.log", "out/plain.evt", converted(1))).contains("file_hex"));
}

TEST(FileReports, JsonFields) {
  const nlohmann::json o = nlohmann::json::parse(stats_json_line("a.log", "out/a.evt", converted(120)));
  EXPECT_EQ(o["status"], "converted");
  EXPECT_EQ(o["frame_ticks"], 120);
  EXPECT_EQ(o["duration"], "0:02.00");
  // 120 ticks last 2 seconds, and 40 bytes out over 2 seconds give 20.
  EXPECT_DOUBLE_EQ(o["bytes_per_second"].get<double>(), 20.0);
  EXPECT_EQ(o["channel6_key_ons"], 3);
  EXPECT_EQ(o["warnings"].size(), 1u);
  EXPECT_EQ(o["voices"][0]["voice"], 1);
  EXPECT_EQ(o["voices"][0]["tone"], 2);
  EXPECT_EQ(o["events"]["tone"], 2);
  const nlohmann::json failed = nlohmann::json::parse(
      stats_json_line("b.log", "out/b.evt", ConversionOutcome(kExitFailure, "logtoevt: b.log: x\n")));
  EXPECT_EQ(failed["status"], "failed");
  // The message loses its final newline, and an outcome without a report has no size fields at
  // all.
  EXPECT_EQ(failed["error"], "logtoevt: b.log: x");
  EXPECT_FALSE(failed.contains("bytes_in"));
}

TEST(FileReports, SummaryLineAndTotals) {
  BatchTotals totals;
  totals.add("a.log", converted(60));
  totals.add("b.log", converted(120));
  totals.add("c.log", ConversionOutcome(kExitFailure, "x\n"));
  // An interrupted file is counted apart from the failed ones.
  totals.add("d.log", ConversionOutcome(kExitInterrupted, ""));
  EXPECT_EQ(summary_line(totals, 1.5),
            "logtoevt: 2 converted, 1 failed, 2 warned, 1 interrupted; 200 bytes in, 80 bytes out; 1.50 s\n");
  // Set directly to reach the MiB form: 681574400 / 1048576 is exactly 650, and 42117236 / 1048576
  // is about 40.17.
  totals.bytes_in = 681574400;
  totals.bytes_out = 42117236;
  EXPECT_EQ(summary_line(totals, 1.93),
            "logtoevt: 2 converted, 1 failed, 2 warned, 1 interrupted; 650.0 MiB in, 40.2 MiB out; 1.93 s\n");
  EXPECT_EQ(totals.frame_ticks, 180u);
  EXPECT_EQ(totals.largest_frame_file, "a.log");  // the first of two alike
  EXPECT_NE(totals_text(totals).find("\nduration            0:03.00\n"), std::string::npos);
}

TEST(FileReports, SizesAsAPersonReadsThem) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {1023, "1023 bytes"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048524, "1023.9 KiB"},
      {1048525, "1.0 MiB"},  // not "1024.0 KiB"
      {std::uint64_t{1610612736}, "1.5 GiB"},
      {~std::uint64_t{0}, "16.0 EiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST(FileReports, RowsInTheOrderNamed) {
  RowsInOrder rows;
  // the rows that one more row lets go out
  auto added = [&rows](std::size_t index, std::string row) {
    // Starts empty on each call, so the result holds just the rows this one addition released.
    std::string ready;
    rows.add(index, std::move(row), ready);
    return ready;
  };
  EXPECT_EQ(added(2, "c\n"), "");
  EXPECT_EQ(added(1, "bb\n"), "");
  // "bb\n" and "c\n" are held back, 3 + 2 bytes, until row 0 arrives.
  EXPECT_EQ(rows.waiting_bytes(), 5u);
  EXPECT_EQ(rows.first_missing(), 0u);
  EXPECT_EQ(added(0, "a\n"), "a\nbb\nc\n");
  EXPECT_EQ(rows.waiting_bytes(), 0u);
  EXPECT_EQ(added(4, "e\n"), "");
  EXPECT_EQ(added(3, "d\n"), "d\ne\n");
  EXPECT_EQ(rows.first_missing(), 5u);
  // Row 5 is the first missing one, so it goes out at once without waiting.
  EXPECT_EQ(added(5, "f\n"), "f\n");
}

}  // namespace
}  // namespace logtoevt
