#include "preview/midi_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "preview/notes.h"

namespace logtoevt {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One message of a track as read back: its absolute tick and its bytes.
struct Message {
  std::int64_t tick;
  Bytes bytes;
};

// Reads a file back as its tracks of messages, checking the framing as it
// goes (chunk lengths, variable-length times, message lengths).
std::vector<std::vector<Message>> read_tracks(const Bytes& file, int& division) {
  std::size_t at = 0;
  const auto u32 = [&] {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | file.at(at++);
    return v;
  };
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "MThd");
  at = 4;
  EXPECT_EQ(u32(), 6u);
  EXPECT_EQ(file.at(at) << 8 | file.at(at + 1), 1);  // type 1
  const int count = file.at(at + 2) << 8 | file.at(at + 3);
  division = file.at(at + 4) << 8 | file.at(at + 5);
  at += 6;
  std::vector<std::vector<Message>> tracks;
  for (int t = 0; t < count; ++t) {
    EXPECT_EQ(
        std::string(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at) + 4),
        "MTrk");
    at += 4;
    const std::uint32_t length = u32();
    const std::size_t end = at + length;
    std::vector<Message> track;
    std::int64_t tick = 0;
    while (at < end) {
      std::int64_t delta = 0;
      std::uint8_t b;
      do {
        b = file.at(at++);
        delta = delta << 7 | (b & 0x7F);
      } while ((b & 0x80) != 0);
      tick += delta;
      const std::size_t from = at;
      const std::uint8_t status = file.at(at);
      if (status == 0xFF) {
        at += 3 + file.at(at + 2);
      } else {
        at += (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
      }
      track.push_back({tick, Bytes(file.begin() + static_cast<std::ptrdiff_t>(from),
                                   file.begin() + static_cast<std::ptrdiff_t>(at))});
    }
    EXPECT_EQ(at, end);
    EXPECT_EQ(track.back().bytes, (Bytes{0xFF, 0x2F, 0}));
    tracks.push_back(track);
  }
  EXPECT_EQ(at, file.size());
  return tracks;
}

// The settings of these tests: a quarter note a second, so that a second is
// 960 ticks.
MidiSettings at_60_bpm() {
  MidiSettings settings;
  settings.bpm = 60;
  return settings;
}

Bytes midi_of(const Bytes& stream, const MidiSettings& settings = at_60_bpm(), std::size_t chunk = 4096) {
  MidiFile midi(settings);
  for (std::size_t at = 0; at < stream.size(); at += chunk)
    midi.feed(std::span<const std::uint8_t>(stream.data() + at, std::min(chunk, stream.size() - at)));
  Bytes file;
  midi.finish(file);
  return file;
}

// Stream bytes of voice v (1..5).
Bytes tone(int v, int period) {
  return {static_cast<std::uint8_t>(124 + 4 * v + (period >> 8)), static_cast<std::uint8_t>(period & 255)};
}
Bytes volume(int v, int value) { return {static_cast<std::uint8_t>(v - 1), static_cast<std::uint8_t>(value)}; }
Bytes key(int v, bool on) { return {static_cast<std::uint8_t>(62 + 2 * v + (on ? 1 : 0))}; }
Bytes wait(int frames) {
  Bytes out;
  for (; frames > 31; frames -= 31) out.push_back(63);
  if (frames > 0) out.push_back(static_cast<std::uint8_t>(31 + frames));
  return out;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The channel messages of a track with their status byte among `kinds`.
std::vector<Message> of_kind(const std::vector<Message>& track, std::uint8_t kind) {
  std::vector<Message> out;
  for (const Message& m : track)
    if ((m.bytes[0] & 0xF0) == kind) out.push_back(m);
  return out;
}

TEST(MidiFile, ANoteFromKeyOnToKeyOffAtItsTimes) {
  // voice 2 at period 412 (A4 + 1 cent), keyed on at frame 1 for 60 ticks
  const Bytes stream = Bytes{32} + tone(2, 412) + volume(2, 31) + key(2, true) + wait(60) + key(2, false) + wait(30);
  int division = 0;
  const auto tracks = read_tracks(midi_of(stream), division);
  ASSERT_EQ(tracks.size(), 2u);  // the tempo and voice 2
  EXPECT_EQ(division, 960);
  EXPECT_EQ(tracks[0][0].bytes, (Bytes{0xFF, 0x51, 3, 0x0F, 0x42, 0x40}));
  const auto& voice = tracks[1];
  EXPECT_EQ(voice[0].bytes, (Bytes{0xFF, 0x03, 7, 'v', 'o', 'i', 'c', 'e', ' ', '2'}));
  // RPN 0 set to 2 semitones, on MIDI channel 2 (status nibble 1)
  EXPECT_EQ(voice[1].bytes, (Bytes{0xB1, 101, 0}));
  EXPECT_EQ(voice[3].bytes, (Bytes{0xB1, 6, 2}));
  const auto on = of_kind(voice, 0x90);
  const auto off = of_kind(voice, 0x80);
  ASSERT_EQ(on.size(), 1u);
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(on[0].bytes, (Bytes{0x91, 69, 127}));
  EXPECT_EQ(on[0].tick, 0);
  EXPECT_EQ(off[0].tick, 960);            // 60 frame ticks: one second
  EXPECT_EQ(voice.back().tick, 91 * 16);  // the end of the last frame, frame 91
  // +1 cent: a bend of 1/200 of the range's half above the centre
  const auto bends = of_kind(voice, 0xE0);
  ASSERT_EQ(bends.size(), 1u);
  const int bend = bends[0].bytes[1] | bends[0].bytes[2] << 7;
  const double cents = (note_number(period_frequency(412)) - 69) * 100;
  EXPECT_EQ(bend, std::lround(8192 + cents / 200 * 8192));
}

TEST(MidiFile, AHeldToneMovesByANewNoteFromASemitoneOnElseByABend) {
  // A4 (period 412), then 30 cents up (400), then a semitone and more up
  // from the start (388 is A#4 - 2 cents, i.e. 99 cents above period 412)
  // and a fifth up (274)
  const Bytes stream = Bytes{32} + tone(1, 412) + volume(1, 31) + key(1, true) + wait(10) + tone(1, 400) + wait(10) +
                       tone(1, 385) + wait(10) + tone(1, 274) + wait(10) + key(1, false) + wait(1);
  int division = 0;
  const auto tracks = read_tracks(midi_of(stream), division);
  ASSERT_EQ(tracks.size(), 2u);
  const auto on = of_kind(tracks[1], 0x90);
  ASSERT_EQ(on.size(), 3u);
  EXPECT_EQ(on[0].tick, 0);
  EXPECT_EQ(on[1].tick, 20 * 16);
  EXPECT_EQ(on[2].tick, 30 * 16);
  EXPECT_EQ(on[1].bytes[1], 70);  // A#4
  EXPECT_EQ(on[2].bytes[1], 76);  // E5
  // every pitch sounds as note + bend to within a cent
  int note = 0;
  int bend = 8192;
  std::vector<std::pair<std::int64_t, double>> heard;
  for (const Message& m : tracks[1]) {
    if ((m.bytes[0] & 0xF0) == 0xE0) bend = m.bytes[1] | m.bytes[2] << 7;
    if ((m.bytes[0] & 0xF0) == 0x90) note = m.bytes[1];
    if ((m.bytes[0] & 0xF0) == 0x90 || (m.bytes[0] & 0xF0) == 0xE0)
      heard.emplace_back(m.tick, note + (bend - 8192) / 4096.0);
  }
  const std::pair<std::int64_t, int> expected[] = {{0, 412}, {10 * 16, 400}, {20 * 16, 385}, {30 * 16, 274}};
  for (const auto& [tick, period] : expected) {
    double last = -1;
    for (const auto& [at, pitch] : heard)
      if (at == tick) last = pitch;
    EXPECT_NEAR(last, note_number(period_frequency(period)), 0.01) << period;
  }
}

TEST(MidiFile, VelocityFollowsTheLoudnessCurve) {
  // velocity 127 at volume 31, 6 dB down (two steps) a half of 127 squared
  for (const auto& [vol, velocity] : {std::pair{31, 127}, {29, 90}, {27, 64}, {0, 1}}) {
    const Bytes stream = Bytes{32} + tone(1, 300) + volume(1, vol) + key(1, true) + wait(5) + key(1, false);
    int division = 0;
    const auto tracks = read_tracks(midi_of(stream), division);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(of_kind(tracks[1], 0x90).at(0).bytes[2], velocity) << vol;
  }
}

TEST(MidiFile, ATrackPerVoiceThatPlaysAndOnlyTheVoicesAsked) {
  const Bytes stream = Bytes{32} + tone(1, 300) + tone(3, 500) + tone(5, 600) + key(1, true) + key(3, true) +
                       key(5, true) + wait(30) + key(1, false) + key(3, false) + key(5, false);
  int division = 0;
  auto tracks = read_tracks(midi_of(stream), division);
  ASSERT_EQ(tracks.size(), 4u);
  EXPECT_EQ(tracks[2][0].bytes[3 + 6], '3');
  MidiSettings some = at_60_bpm();
  some.voices = 0b10100;  // 3 and 5
  tracks = read_tracks(midi_of(stream, some), division);
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(of_kind(tracks[1], 0x90).at(0).bytes[0], 0x92);
  EXPECT_EQ(of_kind(tracks[2], 0x90).at(0).bytes[0], 0x94);
}

TEST(MidiFile, APartStartsAtZeroWithTheNotesHeldAndEndsWhereAsked) {
  // a note from 0 s to 10 s, another from 12 s to 20 s
  const Bytes stream = Bytes{32} + tone(1, 300) + key(1, true) + wait(600) + key(1, false) + wait(120) + key(1, true) +
                       wait(480) + key(1, false);
  MidiSettings part = at_60_bpm();
  part.from_seconds = 5;
  part.to_seconds = 15;
  int division = 0;
  const auto tracks = read_tracks(midi_of(stream, part, 7), division);
  ASSERT_EQ(tracks.size(), 2u);
  const auto on = of_kind(tracks[1], 0x90);
  const auto off = of_kind(tracks[1], 0x80);
  ASSERT_EQ(on.size(), 2u);
  ASSERT_EQ(off.size(), 2u);
  EXPECT_EQ(on[0].tick, 0);
  EXPECT_EQ(off[0].tick, 5 * 960);
  EXPECT_EQ(on[1].tick, 7 * 960);
  EXPECT_EQ(off[1].tick, 10 * 960);
  EXPECT_EQ(tracks[1].back().tick, 10 * 960);
}

TEST(MidiFile, ChunksOfAnySizeAndOtherRatesKeepTheSeconds) {
  const Bytes stream = Bytes{32} + tone(4, 300) + key(4, true) + wait(100) + key(4, false) + wait(7) + key(4, true) +
                       wait(3) + key(4, false);
  const Bytes whole = midi_of(stream);
  for (const std::size_t chunk : {1u, 2u, 3u}) EXPECT_EQ(midi_of(stream, at_60_bpm(), chunk), whole) << chunk;
  MidiSettings pal = at_60_bpm();
  pal.ticks_per_second = 50;
  int division = 0;
  const auto tracks = read_tracks(midi_of(stream, pal), division);
  const auto off = of_kind(tracks[1], 0x80);
  ASSERT_EQ(off.size(), 2u);
  EXPECT_EQ(off[0].tick, 100 * 960 / 50);
  EXPECT_EQ(off[1].tick, std::lround(110 * 960 / 50.0));
}

TEST(MidiFile, SilenceGivesTheTempoTrackAlone) {
  int division = 0;
  EXPECT_EQ(read_tracks(midi_of(Bytes{32} + wait(100)), division).size(), 1u);
  // a key-on with no tone to play is no note
  EXPECT_EQ(read_tracks(midi_of(Bytes{32} + key(1, true) + wait(10)), division).size(), 1u);
  EXPECT_THROW(MidiFile({0, 0x1F, 0, -1, 0, {}}), std::invalid_argument);
  EXPECT_THROW(MidiFile({60, 0x1F, 5, 2, 0, {}}), std::invalid_argument);
}

TEST(MidiFile, IdleFramesAndRepeatedEnvelopesAddNothing) {
  // a note held over five hours of idle frames and envelope events: the
  // file holds the note, not the frames
  Bytes stream = Bytes{32} + tone(1, 300) + key(1, true);
  for (int i = 0; i < 40'000; ++i) stream.insert(stream.end(), {63, 5, 16, 63});
  stream = stream + key(1, false);
  const Bytes file = midi_of(stream);
  EXPECT_LT(file.size(), 120u);
  int division = 0;
  const auto tracks = read_tracks(file, division);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(of_kind(tracks[1], 0x80).at(0).tick, std::int64_t{80'000} * 31 * 16);
}

}  // namespace
}  // namespace logtoevt
