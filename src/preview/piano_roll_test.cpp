#include "preview/piano_roll.h"

#include <gtest/gtest.h>

namespace logtoevt {
namespace {

StreamEvent key_event(std::uint64_t frame, bool on) {
  return {0, frame, EventKind::kKey, static_cast<std::uint8_t>(64 + (on ? 1 : 0)), 1, on ? 1 : 0, -1};
}

TEST(PianoRoll, ColumnsStayBoundedAndMergeInPairs) {
  PianoRoll roll;
  roll.add({0, 1, EventKind::kTone, 129, 1, 44, 300});
  std::size_t most = 0;
  for (std::uint64_t frame = 1; frame <= 10'000'000; frame += 2) {
    roll.add(key_event(frame, true));
    roll.add(key_event(frame + 1, false));
    most = std::max(most, roll.columns());
  }
  EXPECT_LE(most, 2u * 1472u);
  // With 2944 columns, 2048 frames each reach only 6,029,312 frames, while 4096 reach 12,058,624.
  EXPECT_EQ(roll.frames_per_column(), 4096u);  // the first power of two that fits 10 million frames
  const std::string svg = roll.svg("long", 10'000'000);
  EXPECT_LT(svg.size(), 200'000u);
  EXPECT_NE(svg.find("<title>voice 1: "), std::string::npos);
}

TEST(PianoRoll, PartStartsAndEndsWhereAsked) {
  PictureSettings part;
  part.from_seconds = 10;
  part.to_seconds = 20;
  PianoRoll roll(part);
  roll.add({0, 1, EventKind::kTone, 129, 1, 44, 300});
  // Both key events lie outside frames 600 to 1200, so the part shows a note held right through
  // it.
  roll.add(key_event(1, true));
  roll.add(key_event(3000, false));
  const std::string svg = roll.svg("part", 3000);
  EXPECT_NE(svg.find("0:10.0 to 0:20.0 (600 frame ticks)"), std::string::npos);
  EXPECT_EQ(roll.columns(), 600u);
}

// Whatever a file's name holds, the title keeps what XML takes and puts the
// replacement character for the rest, so that the drawing still parses.
TEST(PianoRoll, TitleKeepsWhatXmlTakes) {
  // U+FFFD, the replacement character, is "\xEF\xBF\xBD"
  const struct {
    std::string_view name;
    std::string_view expected;
  } cases[] = {
      {"песня 曲 ♪.evt", "песня 曲 ♪.evt"},
      {"a<b>&\"'.evt", "a&lt;b&gt;&amp;&quot;&apos;.evt"},
      {std::string_view("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
      {"a\xEF\xBF\xBE\xEF\xBF\xBF"
       "b",
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},                             // U+FFFE, U+FFFF
      {"\xED\xA0\x80", "\xEF\xBF\xBD"},  // a lone surrogate, spelled in UTF-8
      {"\xFF\xC3", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x8E\xB5 \xEF\xBF\xBD", "\xF0\x9F\x8E\xB5 \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    PianoRoll roll;
    const std::string svg = roll.svg(c.name, 60);
    const std::string title = "font-weight=\"bold\">" + std::string(c.expected) + "</text>";
    EXPECT_NE(svg.find(title), std::string::npos) << c.expected;
  }
}

}  // namespace
}  // namespace logtoevt
