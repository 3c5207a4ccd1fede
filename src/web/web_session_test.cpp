/*
 * Checks that the session, drawing, preview and song notes classes of the web page give the same
 * bytes as the library does on a whole log, however the input is cut. Generated or hand-written
 * register logs go in through one cycle: ask input(n) for room, copy n bytes there, call feed(n),
 * then take out and clear what has gathered. feed_in_pieces runs that cycle for a session, passes
 * its event stream on to two drawings and returns all four results for comparison. Other tests
 * cover choices that must precede the first chunk, failures that must stick, and the wording of
 * the JSON report.
 */
#include "web/web_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "log_generator.h"
#include "logtoevt/logtoevt.h"
#include "preview/audio_renderer.h"
#include "preview/midi_file.h"

namespace logtoevt::web {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A log through a session in the given pieces, as the page feeds it: the
// event bytes taken out after every piece.
struct Fed {
  Bytes events;
  std::string report;
  std::string svg;
  Bytes midi;
};

// The pieces must not add up to more than the log, because copy_n reads from it unchecked;
// {log.size()} and random_cuts both add up exactly. The result of feed() is not looked at here, so
// a failure shows in the events or the report.
Fed feed_in_pieces(const Bytes& log, const std::vector<std::size_t>& pieces) {
  Session session;
  Fed fed;
  std::size_t at = 0;
  for (const std::size_t n : pieces) {
    std::copy_n(log.begin() + static_cast<std::ptrdiff_t>(at), n, session.input(n));
    at += n;
    session.feed(n);
    fed.events.insert(fed.events.end(), session.events().begin(), session.events().end());
    // Without this the next round would append the same events again.
    session.events().clear();
  }
  fed.report = session.report_json("song.log", "song.evt");
  // the stream drawn apart, in other pieces, as the page's second worker does
  Drawing picture(Drawing::Made::kPicture);
  Drawing notes(Drawing::Made::kNotes);
  // 4093 is prime, so the cuts drift against records of any shorter length. A stream of 10000
  // bytes goes in as 4093, 4093 and 1814.
  for (std::size_t at = 0; at < fed.events.size(); at += 4093) {
    const std::size_t n = std::min<std::size_t>(4093, fed.events.size() - at);
    // Each drawing has its own input buffer, so the piece is copied once for each.
    for (Drawing* drawing : {&picture, &notes}) {
      std::copy_n(fed.events.begin() + static_cast<std::ptrdiff_t>(at), n, drawing->input(n));
      drawing->feed(n);
    }
  }
  fed.svg = picture.picture_svg("song.evt");
  fed.midi = notes.midi_file();
  return fed;
}

// The value of a key in the report, as its JSON text.
std::string json_value(const std::string& report, const std::string& key) {
  // A report that is not valid JSON throws here, which fails the calling test.
  const nlohmann::ordered_json object = nlohmann::ordered_json::parse(report);
  // The text "(missing)" is not valid JSON, so no value that is present can be mistaken for it,
  // not even null or an empty string.
  if (!object.contains(key)) return "(missing)";
  // dump() keeps the quotes of a string, so callers expect "\"converted\"" for text but a bare 4
  // for a number.
  return object[key].dump();
}

TEST(WebSession, PiecesOfAnySizeGiveTheLibrarysBytesAndOneReport) {
  for (const auto kind : {testing::LogKind::kMusic, testing::LogKind::kRandom, testing::LogKind::kTicks}) {
    const Bytes log = testing::generated(kind, 5, 300'000);
    const Bytes expected = convert(log);
    // The log in one piece is the reference; the cut runs below must match it in report, picture
    // and MIDI file as well as in events.
    const Fed whole = feed_in_pieces(log, {log.size()});
    EXPECT_EQ(whole.events, expected);
    // The cuts range from 1 byte to 70000, so that a three-byte register write can be split
    // between two feeds.
    for (const std::uint64_t seed : {1, 2, 3}) {
      const Fed cut = feed_in_pieces(log, testing::random_cuts(log.size(), seed));
      EXPECT_EQ(cut.events, expected) << "seed " << seed;
      EXPECT_EQ(cut.report, whole.report) << "seed " << seed;
      EXPECT_EQ(cut.svg, whole.svg) << "seed " << seed;
      EXPECT_EQ(cut.midi, whole.midi) << "seed " << seed;
    }
    // the MIDI file is the one of the stream, as evtdump --midi makes it
    MidiFile midi{MidiSettings{}};
    midi.feed(expected);
    Bytes file;
    midi.finish(file);
    EXPECT_EQ(whole.midi, file);
    EXPECT_EQ(json_value(whole.report, "status"), "\"converted\"");
    EXPECT_EQ(json_value(whole.report, "error"), "(missing)");
    EXPECT_EQ(json_value(whole.report, "file"), "\"song.log\"");
    EXPECT_EQ(json_value(whole.report, "output"), "\"song.evt\"");
    EXPECT_EQ(json_value(whole.report, "bytes_in"), std::to_string(log.size()));
    EXPECT_EQ(json_value(whole.report, "bytes_out"), std::to_string(expected.size()));
  }
}

TEST(WebSession, ReportsTheProgramsWordsAndFigures) {
  // the worked example: a note keyed on, two idle ticks, keyed off
  const Bytes worked = {1, 0xA4, 0x22, 1, 0xA0, 0x69, 1, 0x28, 0xF0, 0, 0, 0, 1, 0x28, 0x00, 0};
  struct Case {
    const char* name;
    Bytes log;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  const std::vector<Case> cases = {
      {"worked example plus a cut record",
       [&] {
         Bytes log = worked;
         log.push_back(1);  // a port-0 write without its register and data
         return log;
       }(),
       {{"warnings", "[]"},
        {"duration", "\"0:00.07\""},
        {"frame_ticks", "4"},
        {"bytes_out", "36"},
        {"largest_frame_bytes", "34"},
        {"largest_frame", "1"},
        {"bytes_per_second", "540.0"},
        {"changed_frames", "2"}}},
      {"empty",
       {},
       {{"warnings",
         "[\"no FM music in this log (no frame tick), so the stream is empty: log the song with a "
         "frame tick at each frame\"]"},
        {"frame_ticks", "0"}}},
      {"text",
       Bytes(std::string_view("Not a register log, just words.\n").begin(),
             std::string_view("Not a register log, just words.\n").end()),
       {{"warnings",
         "[\"does not look like a register log (most bytes are no record's kind): check that it is the "
         "log of the song\"]"}}},
  };
  for (const Case& c : cases) {
    // For the empty log the single piece has length 0, so the session still gets one feed, of no
    // bytes.
    const std::string report = feed_in_pieces(c.log, {c.log.size()}).report;
    for (const auto& [key, value] : c.expected) EXPECT_EQ(json_value(report, key), value) << c.name << ": " << key;
  }
}

// The chosen channels give the library's bytes for them, and the report
// names them; a choice after the first chunk, or one that is no five
// distinct channels, is refused.
TEST(WebSession, ChannelsChosenBeforeTheFirstChunk) {
  const Bytes log = testing::generated(testing::LogKind::kMusic, 8, 200'000);
  ConverterOptions options;
  options.channels = {1, 2, 3, 4, 6};
  Session session;
  // A repeated channel and one below 1 are both refused, yet the session stays usable: the valid
  // choice after them is accepted.
  EXPECT_FALSE(session.choose_channels({1, 2, 3, 4, 4}));
  EXPECT_FALSE(session.choose_channels({0, 1, 2, 3, 4}));
  EXPECT_TRUE(session.choose_channels({1, 2, 3, 4, 6}));
  std::copy(log.begin(), log.end(), session.input(log.size()));
  EXPECT_TRUE(session.feed(log.size()));
  EXPECT_EQ(session.events(), convert(log, options));
  // This list is valid in itself; it is refused because a chunk has already been fed.
  EXPECT_FALSE(session.choose_channels({1, 2, 3, 4, 5}));
  const std::string& report = session.report_json("six.log", "six.evt");
  EXPECT_EQ(json_value(report, "channels"), "[1,2,3,4,6]");
  // A session without a choice reports channels 1 to 5.
  EXPECT_EQ(json_value(feed_in_pieces(log, {log.size()}).report, "channels"), "[1,2,3,4,5]");
}

// A chooser's value that is not five distinct channels from 1 to 6 fails
// the conversion in the command line's words for --channels, the library's
// for what is wrong with five channels.
TEST(WebSession, AChannelListThatIsNotFiveDistinctChannelsFailsTheConversion) {
  // Each error is only the tail of the message; the common prefix is joined on in the comparison.
  // A 7 is read as a channel and refused for its range, while 12 already fails as a list entry.
  const struct {
    const char* list;
    const char* error;
  } cases[] = {
      {"1,2,3,4,5,6", "'1,2,3,4,5,6' names more than five channels, one for each voice"},
      {"1,2,3,4", "'1,2,3,4' names 4 of the five channels, one for each voice"},
      {"1,2,3,4,x", "'1,2,3,4,x' is not a list of channels (five of 1 to 6, such as 1,2,3,4,6)"},
      {"1,2,3,4,12", "'1,2,3,4,12' is not a list of channels (five of 1 to 6, such as 1,2,3,4,6)"},
      {"", "'' is not a list of channels (five of 1 to 6, such as 1,2,3,4,6)"},
      {"1,2,3,3,5", "'1,2,3,3,5': channel 3 twice"},
      {"1,2,3,4,7", "'1,2,3,4,7': channel 7 is not one of the chip's channels 1 to 6"},
  };
  for (const auto& c : cases) {
    Session session;
    EXPECT_FALSE(session.choose_channel_list(c.list)) << c.list;
    // Unlike a refusal by choose_channels, a bad list leaves the session failed, so even a feed of
    // no bytes returns false.
    EXPECT_FALSE(session.feed(0)) << c.list;
    const std::string& report = session.report_json("song.log", "song.evt");
    EXPECT_EQ(json_value(report, "status"), "\"failed\"") << c.list;
    // The expected text goes through the JSON library too, so that its quoting and escaping match
    // those of json_value.
    EXPECT_EQ(json_value(report, "error"),
              nlohmann::json(std::string("FM channels of voices 1 to 5: ") + c.error).dump())
        << c.list;
  }
  Session session;
  EXPECT_TRUE(session.choose_channel_list("6,2,3,4,5"));
  const Bytes log = testing::generated(testing::LogKind::kMusic, 8, 20'000);
  std::copy(log.begin(), log.end(), session.input(log.size()));
  EXPECT_TRUE(session.feed(log.size()));
  // The order of the list is kept, not sorted: the first entry, 6, belongs to voice 1.
  EXPECT_EQ(json_value(session.report_json("song.log", "song.evt"), "channels"), "[6,2,3,4,5]");
}

TEST(WebSession, AReadThatFailsEndsTheConversionInTheProgramsWords) {
  for (const bool missing : {true, false}) {
    Session session;
    std::memcpy(session.input(3), "\0\0\0", 3);
    // Three frame ticks are accepted first, so the read fails in the middle of a conversion and
    // not before it.
    EXPECT_TRUE(session.feed(3));
    session.read_failed(missing);
    EXPECT_FALSE(session.feed(0));
    const std::string report = session.report_json("gone.log", "gone.evt");
    EXPECT_EQ(json_value(report, "status"), "\"failed\"");
    EXPECT_EQ(json_value(report, "error"),
              missing ? "\"No such file or directory (File not found in module LOGTOEVT at address 1100:0091)\""
                      : "\"Input/output error (Device I/O error in module LOGTOEVT at address 1200:0001)\"");
  }
}

TEST(WebSession, PreviewSoundsToTheLogsLastTickAsTheRendererDoes) {
  const Bytes stream = convert(testing::generated(testing::LogKind::kMusic, 9, 200'000));
  EventStreamReader reader;
  StreamCounter counter;
  reader.feed(stream, counter);
  // Reading the whole stream once leaves the reader at the frame of the last event, which sets the
  // lengths compared below.
  const std::uint64_t last = reader.frame();
  // In binary these are 11111, 00001 and 10010: all five voices, one alone, and two that are not
  // neighbours.
  for (const unsigned voices : {0x1Fu, 0x01u, 0x12u}) {
    PreviewSettings settings;
    settings.voices = voices;
    // the renderer alone, ending at the stream's last frame
    AudioRenderer alone(settings);
    std::vector<float> expected;
    alone.feed(stream, expected);
    alone.finish(expected);
    // the preview in pieces, told of 90 idle ticks after the last event
    Preview preview(settings, last + 90);
    std::vector<float> heard;
    for (std::size_t at = 0; at < stream.size(); at += 777) {
      const std::size_t n = std::min<std::size_t>(777, stream.size() - at);
      std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), n, preview.input(n));
      preview.feed(n);
      heard.insert(heard.end(), preview.samples().begin(), preview.samples().end());
      preview.samples().clear();
    }
    preview.finish();
    // finish() can add samples after the last feed, so the buffer is taken out once more.
    heard.insert(heard.end(), preview.samples().begin(), preview.samples().end());
    // Frames count from 1 and last 44100 / 60 = 735 samples, so frame 100 starts at sample 99 *
    // 735 = 72765. The comparison stops where the last frame starts, since the lone renderer ends
    // there while the preview plays on for 90 ticks.
    const std::size_t last_frame_start = (last - 1) * 44100 / 60;
    // Both lengths are asserted before std::equal, which would otherwise read past the end of a
    // vector that is too short.
    ASSERT_GE(heard.size(), (last + 90 - 1) * 44100 / 60) << voices;
    ASSERT_GT(expected.size(), last_frame_start);
    EXPECT_TRUE(
        std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(last_frame_start), heard.begin()))
        << voices;
  }
}

}  // namespace
}  // namespace logtoevt::web

namespace logtoevt::web {
namespace {

TEST(WebSession, ALoopChosenGivesTheLibrarysLoopedStream) {
  // a music log three times over: it loops
  const std::vector<std::uint8_t> once = testing::generated(testing::LogKind::kMusic, 3, 40'000);
  std::vector<std::uint8_t> log;
  for (int i = 0; i < 3; ++i) log.insert(log.end(), once.begin(), once.end());
  ConverterOptions options;
  options.loop.mode = LoopMode::kAuto;
  Session session;
  // The loop must be chosen before any chunk; the same call after the feed is refused.
  ASSERT_TRUE(session.choose_loop(true));
  std::copy_n(log.begin(), log.size(), session.input(log.size()));
  session.feed(log.size());
  EXPECT_TRUE(session.events().empty());  // held back to the end
  EXPECT_FALSE(session.choose_loop(false));
  // The stream can be compared only after this call, because the loop mode gives out no events
  // during the feed.
  session.finish();
  EXPECT_EQ(session.events(), convert(log, options));
  const nlohmann::ordered_json report = nlohmann::ordered_json::parse(session.report_json("song.log", "song.evt"));
  // Equal streams alone would also pass if neither side had found a loop; this key shows that one
  // was found.
  ASSERT_TRUE(report.contains("loop_offset"));
  EXPECT_EQ(report["bytes_out"], session.events().size());
}

TEST(SongNotes, PiecesOfAnySizeGiveTheBytesOfTheLogsNotes) {
  const std::vector<std::uint8_t> log = testing::generated(testing::LogKind::kMusic, 6, 300'000);
  std::vector<std::uint8_t> expected_bytes;
  VectorSink expected(expected_bytes);
  LogMidi whole{LogMidiSettings{}};
  whole.feed(log);
  whole.finish(expected);
  // Pieces of 7 cut the 300000 bytes into 42858 feeds, the last of a single byte; 1 << 20 is more
  // than the log, so it goes in whole.
  for (const std::size_t piece : {std::size_t{7}, std::size_t{1} << 20}) {
    SongNotes notes;
    for (std::size_t at = 0; at < log.size(); at += piece) {
      const std::size_t n = std::min(piece, log.size() - at);
      std::memcpy(notes.input(n), log.data() + at, n);
      notes.feed(n);
    }
    EXPECT_EQ(notes.file(), expected_bytes) << piece;
    EXPECT_EQ(&notes.file(), &notes.file());  // made once
  }
}

}  // namespace
}  // namespace logtoevt::web
