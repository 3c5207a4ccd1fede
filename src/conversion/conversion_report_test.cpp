#include "conversion/conversion_report.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace logtoevt {
namespace {

using testing::Bytes;

// Converts a log and reports on it, the stream counted.
ConversionReport report_for(const Bytes& log, std::size_t block = 1 << 20) {
  Conversion conv;
  testing::VectorSource in(log, block);
  testing::VectorSink sink;
  EventWriter out(sink);
  run_conversion(conv, in, out);
  out.flush();
  BudgetCounter counter;
  counter.feed(sink.data);
  return report_of(conv, log.size(), sink.data.size(), counter.budget());
}

// A port-0 key register write.
Bytes key(int value) { return {1, 0x28, static_cast<std::uint8_t>(value)}; }

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ConversionReport, KeyOnsCountedPerChannel) {
  // channel 6 keyed on four times: two writes, the key register applied
  // again by a kind-40 record and by a port-1 write to it; channel 1 once;
  // key-offs and field 7 count nothing
  const Bytes log = key(0xF6) + Bytes{0, 40} + key(0x06) + key(0xF6) + Bytes{2, 0x28, 0} + key(0xF0) + key(0xF7) +
                    Bytes{0};
  for (std::size_t block : {std::size_t{1}, std::size_t{4}, log.size()}) {
    const ConversionReport r = report_for(log, block);
    EXPECT_EQ(r.log.key_ons[6], 4u) << "block " << block;
    EXPECT_EQ(r.log.key_ons[1], 1u);
    EXPECT_EQ(r.log.unassigned_bytes, 1u);
  }
}

TEST(ConversionReport, FrameTicksIncludeTrailingIdleTicks) {
  // a changed frame, 31 idle ticks (one delay event 63), 5 more in no event
  const ConversionReport r = report_for(Bytes(37, 0));
  EXPECT_EQ(r.frame_ticks(), 37u);
  EXPECT_EQ(r.stream->long_delays, 1u);
}

// Each warning from a small log made for it, and none from music.
TEST(Warnings, EachFromALogMadeForIt) {
  struct Case {
    const char* what;
    Bytes log;
    const char* text;
  };
  const Case cases[] = {
      {"a note on channel 1", key(0xF0) + Bytes{0}, ""},
      {"notes on channel 6", key(0xF0) + key(0xF6) + Bytes{0} + key(0xF6) + Bytes{0},
       "2 key-ons on channel 6, which the five voices never carry"},
      {"one note on channel 6 only", key(0xF6) + Bytes{0}, "1 key-on on channel 6, which the five voices never carry"},
      {"no frame tick", key(0xF0), "no FM music in this log (no frame tick)"},
      {"empty", {}, "no FM music in this log (no frame tick)"},
      {"PSG bytes only", Bytes{3, 0x9F, 0, 3, 0x90, 0, 0}, "no FM music in this log (no note keyed on)"},
      {"no tick, channel 6 keyed",
       key(0xF6),
       "no FM music in this log (no frame tick); 1 key-on on channel 6, which the five voices never carry"},
      {"text", Bytes{'H', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '\n'},
       "does not look like a register log (most bytes are no record's kind)"},
  };
  for (const Case& c : cases) {
    const Warnings w = find_warnings(report_for(c.log));
    EXPECT_EQ(warning_text(w), c.text) << c.what;
    EXPECT_EQ(w.any(), *c.text != '\0') << c.what;
  }
}

TEST(Warnings, HalfUnassignedIsStillALog) {
  ConversionReport r;
  r.bytes_in = 100;
  r.bytes_out = 31;
  r.log.key_ons[1] = 1;
  r.log.unassigned_bytes = 50;
  EXPECT_FALSE(find_warnings(r).any());
  r.log.unassigned_bytes = 51;
  EXPECT_TRUE(find_warnings(r).not_a_register_log);
}

TEST(ConversionReport, DurationAndRate) {
  EXPECT_EQ(duration_text(0), "0:00.00");
  EXPECT_EQ(duration_text(1), "0:00.02");
  EXPECT_EQ(duration_text(60), "0:01.00");
  EXPECT_EQ(duration_text(3725), "1:02.08");
  EXPECT_EQ(duration_text(60 * 60 * 75), "75:00.00");
  EXPECT_DOUBLE_EQ(bytes_per_second(1200, 120), 600.0);
  EXPECT_DOUBLE_EQ(bytes_per_second(1200, 0), 0.0);
}

}  // namespace
}  // namespace logtoevt
