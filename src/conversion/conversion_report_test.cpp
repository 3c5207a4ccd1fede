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
  Bytes sink_bytes;
  VectorSink sink(sink_bytes);
  EventWriter out(sink);
  testing::run_conversion(conv, in, out);
  out.flush();
  BudgetCounter counter;
  counter.feed(sink_bytes);
  return report_of(conv, log.size(), sink_bytes.size(), counter.budget());
}

// A port-0 key register write.
Bytes key(int value) { return {1, 0x28, static_cast<std::uint8_t>(value)}; }

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The DAC enable register, port 0.
Bytes dac(int value) { return {1, 0x2B, static_cast<std::uint8_t>(value)}; }

// Block and F-number of port channel p of port 0.
Bytes pitch(int p, int block, int fnum) {
  return {1, static_cast<std::uint8_t>(0xA4 + p), static_cast<std::uint8_t>(block << 3 | fnum >> 8),
          1, static_cast<std::uint8_t>(0xA0 + p), static_cast<std::uint8_t>(fnum & 0xFF)};
}

TEST(ConversionReport, KeyOnsCountedPerChannel) {
  // channel 6 keyed on four times: two writes, the key register applied
  // again by a kind-40 record and by a port-1 write to it; channel 1 once;
  // key-offs and field 7 count nothing
  const Bytes log =
      key(0xF6) + Bytes{0, 40} + key(0x06) + key(0xF6) + Bytes{2, 0x28, 0} + key(0xF0) + key(0xF7) + Bytes{0};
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
    const char* note;
  };
  const std::string keep_most =
      ": voices on channels 1,2,3,4,6 would keep the most, leaving out channel 5 and its 0 key-ons";
  const std::string no_tick =
      "no FM music in this log (no frame tick), so the stream is empty: log the song with a frame "
      "tick at each frame";
  const std::string two = "2 key-ons on channel 6, which the five voices never carry" + keep_most;
  const std::string one = "1 key-on on channel 6, which the five voices never carry" + keep_most;
  const std::string no_tick_one = no_tick + "; " + one;
  const std::string samples =
      "channel 6 plays samples (DAC) for 0:00.03, which the stream never carries: the driver "
      "has to play them from elsewhere";
  const std::string both = two +
                           "; channel 6 plays samples (DAC) for 0:00.02, which the stream never carries: the "
                           "driver has to play them from elsewhere";
  const Case cases[] = {
      {"a note on channel 1", key(0xF0) + Bytes{0}, "", ""},
      {"notes on channel 6", key(0xF0) + key(0xF6) + Bytes{0} + key(0xF6) + Bytes{0}, two.c_str(), ""},
      {"one note on channel 6 only", key(0xF6) + Bytes{0}, one.c_str(), ""},
      {"no frame tick", key(0xF0), no_tick.c_str(), ""},
      {"empty", {}, no_tick.c_str(), ""},
      {"PSG bytes only", Bytes{3, 0x9F, 0, 3, 0x90, 0, 0},
       "no FM music in this log (no note keyed on), so the stream is silent: check that the log holds the song's FM "
       "part",
       ""},
      {"no tick, channel 6 keyed", key(0xF6), no_tick_one.c_str(), ""},
      {"every channel keyed as often as channel 6",
       key(0xF0) + key(0xF1) + key(0xF2) + key(0xF4) + key(0xF5) + key(0xF6) + Bytes{0},
       "1 key-on on channel 6, which the five voices never carry: each channel the voices carry has as many or more",
       ""},
      {"channel 6 keyed while it plays samples: no notes lost",
       dac(0x80) + key(0xF0) + key(0xF6) + Bytes{0, 0} + dac(0x00) + Bytes{0}, samples.c_str(), ""},
      {"channel 6 keyed before and after its samples",
       key(0xF6) + dac(0x80) + key(0xF6) + Bytes{0} + dac(0x00) + key(0xF6) + key(0xF0) + Bytes{0}, both.c_str(), ""},
      {"a note on block 2, carried up an octave: a note, no warning",
       Bytes{0} + pitch(0, 2, 617) + key(0xF0) + Bytes{0}, "",
       "notes carried up an octave or more, as the stream's period range holds them: 1 on voice 1 (the first at frame "
       "2)"},
      {"a low F-number on block 3, halved into ten bits",
       pitch(1, 3, 96) + key(0xF1) + Bytes{0, 1, 0x28, 0x01, 0} + key(0xF1) + Bytes{0}, "",
       "notes carried up an octave or more, as the stream's period range holds them: 2 on voice 2 (the first at frame "
       "1)"},
      {"notes on block 3 and 4 that the period holds, block 0 silent",
       pitch(0, 4, 617) + key(0xF0) + Bytes{0} + pitch(0, 3, 1200) + key(0xF0) + Bytes{0} + pitch(0, 0, 600) +
           key(0xF0) + Bytes{0},
       "", ""},
      {"text", Bytes{'H', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '\n'},
       "does not look like a register log (most bytes are no record's kind): check that it is the log of the song", ""},
  };
  for (const Case& c : cases) {
    const Warnings w = find_warnings(report_for(c.log));
    EXPECT_EQ(warning_text(w), c.text) << c.what;
    EXPECT_EQ(w.any(), *c.text != '\0') << c.what;
    const std::vector<Warning> notes = note_list(w);
    EXPECT_EQ(notes.empty() ? std::string() : notes.front().text, c.note) << c.what;
  }
}

// The suggestion of channels says which channel it leaves out and what
// that costs: following it warns of no channel left out with more notes.
TEST(Warnings, ChannelSuggestionSaysWhatItCosts) {
  // channel 2 keyed once, channel 6 three times, the others twice
  Bytes log;
  for (const int field : {0xF0, 0xF0, 0xF1, 0xF2, 0xF2, 0xF4, 0xF4, 0xF5, 0xF5, 0xF6, 0xF6, 0xF6})
    log = log + key(field) + Bytes{0};
  const Warnings w = find_warnings(report_for(log));
  EXPECT_EQ(warning_text(w),
            "3 key-ons on channel 6, which the five voices never carry: voices on channels "
            "1,6,3,4,5 would keep the most, leaving out channel 2 and its 1 key-on");
  const Report r = public_report(report_for(log));
  ASSERT_TRUE(r.suggested_channels.has_value());
  EXPECT_EQ(*r.suggested_channels, (std::array<int, kVoices>{1, 6, 3, 4, 5}));
  EXPECT_EQ(std::pair(r.suggestion_leaves_out, r.suggestion_costs), std::pair(2, std::uint64_t{1}));
  EXPECT_EQ(std::pair(r.left_out_channel, r.left_out_key_ons), std::pair(6, std::uint64_t{3}));
}

// A driver's budgets: frames over the frame budget named, a stream over
// its budget.
TEST(Warnings, OverTheBudgets) {
  // three changed frames: 31 bytes (the voices' first values), 4 (a tone
  // event and the key-on of channel 1) and 2 (its key-off)
  const Bytes log = Bytes{0} + pitch(0, 4, 617) + key(0xF0) + Bytes{0} + key(0x00) + Bytes{0};
  Conversion conv;
  testing::VectorSource in(log);
  Bytes sink_bytes;
  VectorSink sink(sink_bytes);
  EventWriter out(sink);
  testing::run_conversion(conv, in, out);
  out.flush();
  auto report_with_limit = [&](std::uint64_t frame_limit) {
    BudgetCounter counter(frame_limit);
    counter.feed(sink_bytes);
    return report_of(conv, log.size(), sink_bytes.size(), counter.budget());
  };
  EXPECT_EQ(warning_text(find_warnings(report_with_limit(3), {3, 0})),
            "2 frames over the budget of 3 bytes a frame (the largest 31 bytes at frame 1, the first at frame 1): give "
            "the driver a larger frame buffer, or thin out the changes there");
  EXPECT_EQ(warning_text(find_warnings(report_with_limit(30), {30, 0})),
            "1 frame over the budget of 30 bytes a frame (the largest 31 bytes at frame 1, the first at frame 1): give "
            "the driver a larger frame buffer, or thin out the changes there");
  EXPECT_EQ(warning_text(find_warnings(report_with_limit(31), {31, 0})), "");
  const ConversionReport r = report_with_limit(0);
  EXPECT_EQ(warning_text(find_warnings(r, {0, 36})),
            "the stream's 37 bytes are over the budget of 36 bytes: give the driver more room, or shorten the song");
  EXPECT_EQ(warning_text(find_warnings(r, {0, 37})), "");
}

TEST(Warnings, ChannelsThatKeepTheMostKeyOns) {
  std::array<std::uint64_t, 7> key_ons = {0, 5, 3, 9, 2, 7, 4};
  // the fewest, 2 on channel 4, give way to channel 6's 4, in voice 4's place
  EXPECT_EQ(channels_keeping_most({1, 2, 3, 4, 5}, key_ons), (VoiceChannels{1, 2, 3, 6, 5}));
  EXPECT_EQ(channels_keeping_most({5, 4, 3, 2, 1}, key_ons), (VoiceChannels{5, 6, 3, 2, 1}));
  // channel 6 carried, channel 4 left out: already the most
  EXPECT_EQ(channels_keeping_most({1, 2, 3, 6, 5}, key_ons), std::nullopt);
  key_ons = {0, 1, 0, 0, 0, 0, 2};
  EXPECT_EQ(channels_keeping_most({1, 2, 3, 4, 5}, key_ons), (VoiceChannels{1, 2, 3, 4, 6}));
  key_ons = {0, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(channels_keeping_most({1, 2, 3, 4, 5}, key_ons), std::nullopt);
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
  // the one clock of the programs: hours, tenths, whole seconds
  EXPECT_EQ(clock_text(6208, 2, true), "0:01:02.08");
  EXPECT_EQ(clock_text(36005, 1, true), "1:00:00.5");
  EXPECT_EQ(clock_text(62, 0), "1:02");
  EXPECT_EQ(clock_text(7, 1), "0:00.7");
  EXPECT_DOUBLE_EQ(bytes_per_second(1200, 120), 600.0);
  EXPECT_DOUBLE_EQ(bytes_per_second(1200, 0), 0.0);
}

}  // namespace
}  // namespace logtoevt
