#include "logtoevt/converter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "generated_logs.h"
#include "logtoevt/logtoevt.h"

namespace logtoevt {
namespace {

using testing::Bytes;

// Collects what the converter hands on, and how often.
class CollectingSink final : public ByteSink {
 public:
  void write_bytes(std::span<const std::uint8_t> bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    // Counted so that a test can tell large blocks from many small writes.
    ++writes;
  }
  Bytes data;
  int writes = 0;
};

// Takes `room` bytes, then fails as a full disk does.
class FullSink final : public ByteSink {
 public:
  explicit FullSink(std::size_t room) : room_(room) {}
  void write_bytes(std::span<const std::uint8_t> bytes) override {
    if (bytes.size() > room_) throw testing::InjectedFailure{testing::FailedAt::kWrite, 28};
    room_ -= bytes.size();
  }

 private:
  std::size_t room_;
};

// The log through a converter in the given pieces, into its buffer.
std::pair<Bytes, Report> buffered(const Bytes& log, const std::vector<std::size_t>& pieces) {
  Converter converter;
  Bytes events;
  std::size_t at = 0;
  for (const std::size_t n : pieces) {
    converter.feed(std::span<const std::uint8_t>(log.data() + at, n));
    at += n;
    events.insert(events.end(), converter.events().begin(), converter.events().end());
    // The converter appends to this same buffer, so without clearing it the next round would
    // collect the earlier bytes again.
    converter.events().clear();
  }
  return {events, converter.report()};
}

// Comparing the JSON checks all the figures it holds at once; the fixed names keep any difference
// down to the report.
std::string json_of(const Report& report) { return report_json({"a.log", "a.evt", "converted", {}}, report); }

TEST(Converter, SinkOrBufferAndAnyCutsGiveTheLibrarysBytesAndOneReport) {
  for (const auto kind : {testing::LogKind::kMusic, testing::LogKind::kRandom, testing::LogKind::kTicks}) {
    const Bytes log = testing::generated(kind, 3, 400'000);
    const Bytes expected = convert(log);
    const auto [whole, report] = buffered(log, {log.size()});
    EXPECT_EQ(whole, expected);
    EXPECT_EQ(report.bytes_in, log.size());
    EXPECT_EQ(report.bytes_out, expected.size());
    ASSERT_TRUE(report.stream);
    EXPECT_EQ(report.stream->bytes, expected.size());
    for (const std::uint64_t seed : {1, 2}) {
      const auto [cut, cut_report] = buffered(log, testing::random_cuts(log.size(), seed));
      EXPECT_EQ(cut, expected) << "seed " << seed;
      EXPECT_EQ(json_of(cut_report), json_of(report)) << "seed " << seed;
    }
    // to a sink: a block at a time, the rest at flush()
    CollectingSink sink;
    Converter converter(sink);
    converter.feed(log);
    // Before flush() the sink may have only part of the bytes, while bytes_out() already counts
    // those the writer still holds.
    EXPECT_LE(sink.data.size(), expected.size());
    EXPECT_EQ(converter.bytes_out(), expected.size());
    converter.flush();
    EXPECT_EQ(sink.data, expected);
    // Allows one write for each full block of 64 KiB and one for the rest: 200,000 bytes may take
    // at most 3 + 1.
    EXPECT_LE(sink.writes, static_cast<int>(expected.size() / (64 * 1024)) + 1);
    EXPECT_EQ(json_of(converter.report()), json_of(report));
  }
}

TEST(Converter, ReportWithoutCountingHasNoBudget) {
  const Bytes log = testing::generated(testing::LogKind::kMusic, 4, 50'000);
  Converter converter(ConverterOptions{.count_events = false});
  converter.feed(log);
  const Report report = converter.report();
  EXPECT_FALSE(report.stream);
  EXPECT_FALSE(report.frame_ticks());
  // The size comes from the writer and not from the budget counter, so it is known even without
  // counting.
  EXPECT_EQ(report.bytes_out, convert(log).size());
  const nlohmann::json object = nlohmann::json::parse(json_of(report));
  EXPECT_TRUE(object.contains("bytes_out"));
  EXPECT_FALSE(object.contains("frame_ticks"));
}

TEST(Converter, WarningsHaveCodesAndTheProgramsWords) {
  // the worked example, then channel 6 keyed on twice
  const Bytes log = {1, 0xA4, 0x22, 1, 0xA0, 0x69, 1,    0x28, 0xF0, 0,    0,    0,
                     1, 0x28, 0x00, 0, 1,    0x28, 0xF6, 0,    1,    0x28, 0xF6, 0};
  const Report report = buffered(log, {log.size()}).second;
  ASSERT_EQ(report.warnings.size(), 1u);
  EXPECT_EQ(report.warnings[0].code, "channel6_key_ons");
  EXPECT_EQ(report.warnings[0].text,
            "2 key-ons on channel 6, which the five voices never carry: voices on channels 1,2,3,4,6 would keep the "
            "most, leaving out channel 5 and its 0 key-ons");
  EXPECT_EQ(report.warnings[0].text.find("--"), std::string::npos);  // the library names no option
  EXPECT_EQ(report.channel6_key_ons, 2u);
  EXPECT_EQ(buffered({}, {0}).second.warnings,
            (std::vector<Warning>{{"no_frame_tick",
                                   "no FM music in this log (no frame tick), so the stream is "
                                   "empty: log the song with a frame tick at each frame"}}));
}

TEST(Converter, TrailingIdleTicksCountInTheFrameTicks) {
  // a changed frame, 31 idle ticks (one delay event 63), 5 more in no event
  const Report report = buffered(Bytes(37, 0), {37}).second;
  EXPECT_EQ(report.trailing_idle_ticks, 5u);
  EXPECT_EQ(report.frame_ticks(), 37u);
  EXPECT_EQ(report.stream->long_delays, 1u);
}

TEST(Converter, WhatTheSinkThrowsReachesTheCallerAsItIs) {
  const Bytes log = testing::generated(testing::LogKind::kTicks, 5, 8 << 20);
  FullSink sink(1000);
  Converter converter(sink);
  try {
    converter.feed(log);
    converter.flush();
    FAIL() << "the full sink did not fail the conversion";
  } catch (const testing::InjectedFailure& failure) {
    EXPECT_EQ(failure.at, testing::FailedAt::kWrite);
    EXPECT_EQ(failure.error, 28);
  } catch (const ConversionError&) {
    FAIL() << "the sink's failure came back as a ConversionError";
  }
}

// Fails at its first write, and takes every later one: a disk that had a
// moment's trouble.
class OnceFailingSink final : public ByteSink {
 public:
  void write_bytes(std::span<const std::uint8_t> bytes) override {
    if (writes++ == 0) throw testing::InjectedFailure{testing::FailedAt::kWrite, 5};
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  int writes = 0;
  Bytes data;
};

// After the sink failed once, in a feed or at a flush, the conversion is
// over: nothing more is converted nor handed on, and the report says so.
TEST(Converter, ASinkFailureEndsTheConversion) {
  struct Case {
    const char* what;
    testing::LogKind kind;
    std::size_t log_size;  // a long log fails in its feed, a short one at flush()
  };
  for (const Case& c :
       {Case{"in a feed", testing::LogKind::kMusic, 1u << 20}, Case{"at a flush", testing::LogKind::kTicks, 100}}) {
    const Bytes log = testing::generated(c.kind, 3, c.log_size);
    OnceFailingSink sink;
    Converter converter(sink);
    EXPECT_FALSE(converter.report().failed) << c.what;
    EXPECT_FALSE(converter.failed()) << c.what;
    EXPECT_THROW(
        {
          converter.feed(log);
          converter.flush();
        },
        testing::InjectedFailure)
        << c.what;
    EXPECT_TRUE(converter.report().failed) << c.what;
    EXPECT_TRUE(converter.failed()) << c.what;
    EXPECT_THROW(converter.feed(log), std::logic_error) << c.what;
    EXPECT_THROW(converter.flush(), std::logic_error) << c.what;
    EXPECT_THROW(converter.finish(), std::logic_error) << c.what;
    EXPECT_EQ(sink.writes, 1) << c.what;
    EXPECT_EQ(sink.data, Bytes{}) << c.what;
    EXPECT_EQ(converter.report().bytes_in, log.size()) << c.what;
  }
}

}  // namespace
}  // namespace logtoevt

namespace logtoevt {
namespace {

// An intro of `intro` frames, then a bar of eight frames (voice 1 keyed on
// and off, two pitches) `bars` times.
Bytes looping_log(int intro, int bars) {
  Bytes log;
  for (int f = 0; f < intro; ++f) log.push_back(0);
  for (int b = 0; b < bars; ++b)
    for (int f = 0; f < 8; ++f) {
      if (f % 4 == 0)
        log.insert(log.end(), {1, 0xA4, 0x22, 1, 0xA0, static_cast<std::uint8_t>(f == 0 ? 0x69 : 0x30), 1, 0x28, 0xF0});
      if (f % 4 == 2) log.insert(log.end(), {1, 0x28, 0x00});
      log.push_back(0);
    }
  return log;
}

TEST(Converter, ALoopIsHandedOnWholeAtTheEndInPiecesOfAnySize) {
  const Bytes log = looping_log(5, 3);
  ConverterOptions options;
  options.loop.mode = LoopMode::kAuto;
  const Bytes whole = convert(log, options);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, log.size()}) {
    CollectingSink sink;
    Converter converter(sink, options);
    for (std::size_t at = 0; at < log.size(); at += piece) {
      converter.feed(std::span<const std::uint8_t>(log.data() + at, std::min(piece, log.size() - at)));
      converter.flush();
      EXPECT_TRUE(sink.data.empty());
    }
    converter.finish();
    EXPECT_EQ(sink.data, whole);
    const Report report = converter.report();
    ASSERT_TRUE(report.loop);
    EXPECT_EQ(report.loop->frames, 8u);
    EXPECT_EQ(report.bytes_out, whole.size());
    EXPECT_EQ(report.stream->bytes, whole.size());
    EXPECT_TRUE(report.warnings.empty());
  }
  EXPECT_LT(whole.size(), convert(log).size());
}

TEST(Converter, ALoopsFirstFrameIsFromOneToTheLogsLast) {
  const Bytes log = looping_log(5, 1);  // 13 frames
  ConverterOptions options;
  options.loop = {LoopMode::kFrame, 0};
  EXPECT_THROW(Converter{options}, std::invalid_argument);
  options.loop.first_frame = 14;
  CollectingSink sink;
  Converter converter(sink, options);
  converter.feed(log);
  try {
    converter.finish();
    FAIL() << "a first frame past the end was taken";
  } catch (const LoopPastEnd& past) {
    EXPECT_EQ(past.first_frame(), 14u);
    EXPECT_EQ(past.last_frame(), 13u);
  }
  EXPECT_TRUE(sink.data.empty());
  // the bar's first frame sets all the loop changes: the jump's delay event only
  options.loop.first_frame = 6;
  EXPECT_EQ(convert(log, options).size(), convert(log).size() + 1);
  // the last frame, idle: a delay event of its own, and the jump's
  options.loop.first_frame = 13;
  EXPECT_EQ(convert(log, options).size(), convert(log).size() + 2);
}

TEST(Converter, NoLoopFoundWarnsAndWritesTheStreamAsWithoutIt) {
  const Bytes log = looping_log(5, 1);
  for (const bool keep_end : {false, true}) {
    ConverterOptions options;
    options.keep_end = keep_end;
    const Bytes plain = convert(log, options);
    options.loop.mode = LoopMode::kAuto;
    Converter converter(options);
    converter.feed(log);
    converter.finish();
    EXPECT_EQ(converter.events(), plain);
    ASSERT_EQ(converter.report().warnings.size(), 1u);
    EXPECT_EQ(converter.report().warnings[0].code, "no_loop");
    EXPECT_FALSE(converter.report().loop);
  }
}

// The command line and the page read --channels through this one function
// (the page's test holds a case of each of its words): the text that
// channels_text writes reads back, and a list that is wrong changes nothing.
TEST(Converter, ChannelsTextIsReadBackAndAWrongOneChangesNothing) {
  std::array<int, kVoices> channels{1, 2, 3, 4, 5};
  EXPECT_EQ(parse_channels_text("6,2,3,4,1", channels), "");
  EXPECT_EQ(channels_text(channels), "6,2,3,4,1");
  for (const char* wrong : {"", "1,2", "1,2,3,4,5,6", "1,2,3,4,x", "1,2,3,4,56", "1,1,3,4,5", "1,2,3,4,7"}) {
    EXPECT_EQ(parse_channels_text(wrong, channels).rfind(std::string("'") + wrong + "'", 0), 0u) << wrong;
    EXPECT_EQ(channels_text(channels), "6,2,3,4,1") << wrong;
  }
}

}  // namespace
}  // namespace logtoevt
