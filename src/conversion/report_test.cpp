#include "logtoevt/report.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "generated_logs.h"
#include "logtoevt/converter.h"

namespace logtoevt {
namespace {

using Json = nlohmann::ordered_json;

// What a JSON document of the same members, in the same order, writes: the
// row read back and written again must give the same bytes.
std::string written_again(const std::string& row) {
  return Json::parse(row).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The parts one after the other (appended, as GCC 12 warns wrongly of
// overlapping copies in a chain of +).
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text.append(part);
  return text;
}

// Names of every kind: plain, with the characters that JSON escapes (every
// control character, quote, backslash, DEL), valid UTF-8 of two to four
// bytes, and bytes that are not UTF-8 (a lone continuation byte, a sequence
// cut short, an overlong form, 0xFF), each as the whole name and inside one.
TEST(ReportJson, NamesAndTextsAsAJsonDocumentWritesThem) {
  std::vector<std::string> names = {"song.log",
                                    "",
                                    "a \"quoted\" name",
                                    "back\\slash",
                                    "del\x7f",
                                    "caf\xc3\xa9",
                                    "\xe2\x82\xac 5",
                                    "\xf0\x9f\x8e\xb5",
                                    "\x80",
                                    "\xc3",
                                    "a\xe2\x82",
                                    "\xc0\xaf",
                                    "\xff\xfe",
                                    "ok\xed\xa0\x80"};
  for (int c = 0; c < 0x20; ++c) names.push_back(joined({"x", std::string(1, static_cast<char>(c)), "y"}));
  for (const std::string& name : names) {
    for (const std::string& text : {name, joined({"in/", name, "/out"})}) {
      const std::string why = joined({"why: ", text});
      const std::string row = report_json({text, joined({text, ".evt"}), "failed", why}, std::nullopt);
      EXPECT_EQ(row, written_again(row)) << row;
      const Json parsed = Json::parse(row);
      if (!parsed.contains("file_hex")) {  // valid UTF-8: read back as it was
        EXPECT_EQ(parsed["file"], text);
        EXPECT_EQ(parsed["error"], why);
      }
    }
  }
}

// A whole row, with warnings, numbers and the counted stream's figures.
TEST(ReportJson, AConvertedSongAsAJsonDocumentWritesIt) {
  for (const auto kind : {testing::LogKind::kMusic, testing::LogKind::kRandom, testing::LogKind::kTicks}) {
    Converter converter(ConverterOptions{.max_frame_bytes = 20, .max_bytes = 1000});
    converter.feed(testing::generated(kind, 5, 300'000));
    converter.finish();
    const Report report = converter.report();
    ASSERT_FALSE(report.warnings.empty());
    const std::string row = report_json({"a.log", "a.evt", "converted", {}}, report);
    EXPECT_EQ(row, written_again(row));
    const Json parsed = Json::parse(row);
    EXPECT_EQ(parsed["warnings"].size(), report.warnings.size());
    EXPECT_EQ(parsed["bytes_out"], report.bytes_out);
    EXPECT_EQ(parsed["voices"].size(), 5u);
  }
}

}  // namespace
}  // namespace logtoevt
