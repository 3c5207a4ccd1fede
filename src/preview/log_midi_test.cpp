#include "preview/log_midi.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "log_generator.h"
#include "midi_reader.h"

namespace logtoevt {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A register log, written as a driver writes it.
struct Log {
  Bytes bytes;
  Log& write(int port, int r, int value) {
    bytes.insert(bytes.end(),
                 {static_cast<std::uint8_t>(port + 1), static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(value)});
    return *this;
  }
  Log& tick(int n = 1) {
    bytes.insert(bytes.end(), static_cast<std::size_t>(n), 0);
    return *this;
  }
  // Channel c (1..6): its port and port channel.
  static int port(int c) { return (c - 1) / 3; }
  static int p(int c) { return (c - 1) % 3; }
  Log& pitch(int c, int fnum, int block) {
    write(port(c), 0xA4 + p(c), block << 3 | fnum >> 8);
    return write(port(c), 0xA0 + p(c), fnum & 0xFF);
  }
  // Algorithm 7: all four operators carry, each at total level tl.
  Log& level(int c, int tl) {
    write(port(c), 0xB0 + p(c), 7);
    for (int s = 0; s <= 12; s += 4) write(port(c), 0x40 + s + p(c), tl);
    return *this;
  }
  Log& key(int c, bool on) {
    const int field = c <= 3 ? c - 1 : c;
    return write(0, 0x28, (on ? 0xF0 : 0) | field);
  }
};

testing::MidiRead midi_of(const Bytes& log, double bpm = 60, std::size_t chunk = 1 << 20) {
  LogMidi midi({bpm, nullptr});
  for (std::size_t at = 0; at < log.size(); at += chunk)
    midi.feed(std::span<const std::uint8_t>(log).subspan(at, std::min(chunk, log.size() - at)));
  Bytes file_bytes;
  VectorSink sink(file_bytes);
  midi.finish(sink);
  testing::MidiRead read = testing::read_midi_strictly(file_bytes);
  EXPECT_EQ(read.fault, "");
  return read;
}

std::vector<testing::MidiMessage> of_kind(const std::vector<testing::MidiMessage>& track, std::uint8_t kind) {
  std::vector<testing::MidiMessage> out;
  for (const auto& m : track)
    if ((m.bytes[0] & 0xF0) == kind) out.push_back(m);
  return out;
}

// The chip's frequency of an F-number and block, as a MIDI pitch.
double chip_pitch(int fnum, int block) {
  const double hz = fnum * std::ldexp(1.0, block) * 7670454.0 / (144.0 * 1048576.0);
  return 69 + 12 * std::log2(hz / 440);
}

TEST(LogMidi, AKeyOnIsANoteAtItsFrameOnItsChannelsTrackAtTheChipsPitch) {
  Log log;
  log.tick(9).pitch(5, 1093, 2).level(5, 20).key(5, true).tick(30).key(5, false).tick(5);
  const testing::MidiRead read = midi_of(log.bytes);  // 60 bpm: 960 ticks a second
  ASSERT_EQ(read.tracks.size(), 2u);
  const auto& track = read.tracks[1];
  EXPECT_EQ(track[0].bytes, (Bytes{0xFF, 0x03, 9, 'c', 'h', 'a', 'n', 'n', 'e', 'l', ' ', '5'}));
  const auto on = of_kind(track, 0x90);
  const auto off = of_kind(track, 0x80);
  ASSERT_EQ(on.size(), 1u);
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(on[0].bytes[0], 0x94);  // MIDI channel 5
  EXPECT_EQ(on[0].tick, 9 * 16);    // frame 10, at 9/60 s
  EXPECT_EQ(off[0].tick, 39 * 16);
  const auto bend = of_kind(track, 0xE0);
  ASSERT_EQ(bend.size(), 1u);
  const double pitch = on[0].bytes[1] + ((bend[0].bytes[1] | bend[0].bytes[2] << 7) - 8192) / 4096.0;
  EXPECT_NEAR(pitch, chip_pitch(1093, 2), 0.001);  // no octave folded
  // the loudness of total level 20 of four carriers: volume 26
  EXPECT_EQ(on[0].bytes[2], std::lround(127 * std::pow(10.0, -3.0 * 5 / 40)));
}

TEST(LogMidi, AKeyOffInTheFrameOfItsKeyOnIsANoteOneFrameLong) {
  Log log;
  log.pitch(1, 600, 4).key(1, true).key(1, false).tick(3).key(1, true).key(1, false).key(1, true).tick(2);
  const auto track = midi_of(log.bytes).tracks.at(1);
  const auto on = of_kind(track, 0x90);
  const auto off = of_kind(track, 0x80);
  ASSERT_EQ(on.size(), 2u);
  EXPECT_EQ(on[0].tick, 0);
  EXPECT_EQ(off[0].tick, 16);
  EXPECT_EQ(on[1].tick, 3 * 16);
  EXPECT_EQ(off[1].tick, 5 * 16);  // held to the end of the log
}

TEST(LogMidi, AHeldToneBendsWithinTheRangeAndElseIsANewNote) {
  Log log;
  log.pitch(2, 600, 4).key(2, true).tick(10).pitch(2, 620, 4).tick(10).pitch(2, 900, 4).tick(10);
  const auto track = midi_of(log.bytes).tracks.at(1);
  const auto on = of_kind(track, 0x90);
  ASSERT_EQ(on.size(), 2u);
  EXPECT_EQ(on[1].tick, 20 * 16);
  EXPECT_EQ(of_kind(track, 0xE0).size(), 3u);  // at the start, the bend, the new note
}

TEST(LogMidi, ASwellInAHeldNoteIsExpression) {
  Log log;
  log.pitch(3, 700, 4).level(3, 60).key(3, true).tick();
  for (int tl = 56; tl >= 0; tl -= 4) log.level(3, tl).tick();
  log.key(3, false).tick();
  const auto track = midi_of(log.bytes).tracks.at(1);
  const auto cc = of_kind(track, 0xB0);
  std::vector<int> expression;
  for (const auto& m : cc)
    if (m.bytes[1] == 11) expression.push_back(m.bytes[2]);
  ASSERT_GE(expression.size(), 10u);
  EXPECT_TRUE(std::is_sorted(expression.begin(), expression.end()));
  EXPECT_EQ(expression.back(), 127);
}

TEST(LogMidi, BurstsOfSamplesAreHitsOnTheDrumChannel) {
  Log log;
  log.write(0, 0x2B, 0x80);
  auto burst = [&](int frames) {
    for (int f = 0; f < frames; ++f) {
      for (int i = 0; i < 40; ++i) log.write(0, 0x2A, i);
      log.tick();
    }
    log.tick(3);  // a pause
  };
  burst(2);
  burst(20);
  burst(3);
  // FM notes of channel 6 are not played while the DAC sounds
  log.pitch(6, 700, 4).key(6, true).tick(4);
  const testing::MidiRead read = midi_of(log.bytes);
  ASSERT_EQ(read.tracks.size(), 2u);
  const auto on = of_kind(read.tracks[1], 0x90);
  ASSERT_EQ(on.size(), 3u);
  EXPECT_EQ(on[0].bytes, (Bytes{0x99, 38, 100}));
  EXPECT_EQ(on[1].bytes, (Bytes{0x99, 36, 100}));
  EXPECT_EQ(on[1].tick, 5 * 16);
  EXPECT_EQ(on[2].bytes[1], 38);
}

TEST(LogMidi, TheBytesDoNotDependOnHowTheLogIsCut) {
  testing::LogGenerator generator(testing::LogKind::kMusic, 5);
  Bytes log(300000);
  generator.fill(log);
  LogMidi whole({0, nullptr});
  whole.feed(log);
  Bytes expected_bytes;
  VectorSink expected(expected_bytes);
  whole.finish(expected);
  for (const std::size_t chunk : {1u, 2u, 3u, 4096u}) {
    LogMidi cut({0, nullptr});
    for (std::size_t at = 0; at < log.size(); at += chunk)
      cut.feed(std::span<const std::uint8_t>(log).subspan(at, std::min(chunk, log.size() - at)));
    Bytes file_bytes;
    VectorSink sink(file_bytes);
    cut.finish(sink);
    EXPECT_EQ(file_bytes, expected_bytes) << chunk;
  }
  EXPECT_EQ(testing::read_midi_strictly(expected_bytes).fault, "");
  EXPECT_THROW(LogMidi({19, nullptr}), std::invalid_argument);
}

Bytes finished(LogMidi& midi) {
  Bytes file_bytes;
  VectorSink sink(file_bytes);
  midi.finish(sink);
  return file_bytes;
}

// The MIDI file of a LogMidi that watches the conversion with `channels`,
// the log fed to the converter in two pieces cut at `cut`.
Bytes watched_midi(const Bytes& log, const std::array<int, 5>& channels, std::size_t cut) {
  LogMidi midi({0, nullptr});
  ConverterOptions options;
  options.channels = channels;
  options.watcher = &midi;
  Converter converter(options);
  converter.feed(std::span<const std::uint8_t>(log).first(cut));
  converter.feed(std::span<const std::uint8_t>(log).subspan(cut));
  converter.finish();
  return finished(midi);
}

// Every kind of record, a run of sample bytes long enough to be taken as
// one, and notes on all six channels, the sixth one that no voice carries
// by default.
Bytes every_kind_of_record() {
  Log log;
  log.tick();
  for (int c = 1; c <= 6; ++c) log.pitch(c, 600 + 40 * c, 4).level(c, 10 + c).key(c, true);
  log.tick(3).pitch(6, 800, 4).tick().pitch(6, 900, 5).tick();
  log.bytes.insert(log.bytes.end(), {3, 0x9F, 0x77, 0x80, 40});  // PSG, unassigned, the key register again
  log.write(0, 0x2B, 0x80).tick();
  for (int i = 0; i < 40; ++i) log.write(0, 0x2A, i);
  log.tick(2).write(1, 0xB1, 3).write(1, 0x4D, 30).tick().key(2, false).key(6, false).write(0, 0x2B, 0).tick(5);
  return log.bytes;
}

TEST(LogMidi, EveryCutOfTheLogGivesTheSameFileFedOrWatching) {
  const Bytes log = every_kind_of_record();
  LogMidi whole({0, nullptr});
  whole.feed(log);
  const Bytes expected = finished(whole);
  ASSERT_EQ(testing::read_midi_strictly(expected).fault, "");
  for (std::size_t cut = 0; cut <= log.size(); ++cut) {
    LogMidi fed({0, nullptr});
    fed.feed(std::span<const std::uint8_t>(log).first(cut));
    fed.feed(std::span<const std::uint8_t>(log).subspan(cut));
    EXPECT_EQ(finished(fed), expected) << cut;
    EXPECT_EQ(watched_midi(log, {1, 2, 3, 4, 5}, cut), expected) << cut;
  }
}

TEST(LogMidi, TheChannelNoVoiceCarriesAndRoutedChannelsHaveTheirNotes) {
  const Bytes log = every_kind_of_record();
  LogMidi fed({0, nullptr});
  fed.feed(log);
  const Bytes expected = finished(fed);
  const testing::MidiRead read = testing::read_midi_strictly(expected);
  ASSERT_EQ(read.tracks.size(), 8u);  // the tempo, channels 1 to 6, the samples
  const auto& sixth = read.tracks[6];
  EXPECT_EQ(sixth[0].bytes, (Bytes{0xFF, 0x03, 9, 'c', 'h', 'a', 'n', 'n', 'e', 'l', ' ', '6'}));
  // its key-on, then a bend and a new note an octave and more up
  const auto on = of_kind(sixth, 0x90);
  ASSERT_EQ(on.size(), 2u);
  EXPECT_EQ(on[0].bytes[0], 0x95);  // on MIDI channel 6
  EXPECT_EQ(on[0].bytes[1], std::lround(chip_pitch(840, 4)));
  EXPECT_EQ(on[1].bytes[1], std::lround(chip_pitch(900, 5)));
  EXPECT_EQ(of_kind(sixth, 0xE0).size(), 3u);
  // the voices' channels chosen otherwise, the chip's own numbering stays
  for (const std::array<int, 5> channels : {std::array{1, 2, 3, 4, 6}, {6, 5, 4, 3, 2}, {2, 1, 6, 3, 4}})
    EXPECT_EQ(watched_midi(log, channels, log.size()), expected) << channels[0] << channels[4];
}

}  // namespace
}  // namespace logtoevt
