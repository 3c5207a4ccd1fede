/*
 * Checks MidiTracks by writing whole files into memory, then comparing their bytes or reading them
 * back with the strict reader. The same events go through tracks held in memory, tracks that spill
 * and tracks kept by frame, and the files must agree byte for byte. CountedSpill takes the place
 * of the temporary file; its counter lives in the test, so a test can tell that spilling took
 * place.
 */
#include "preview/midi_tracks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "midi_reader.h"

namespace logtoevt {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A spill in memory that counts its use, or fails at its first byte.
struct CountedSpill final : TrackSpill {
  // `spilled` is held by reference and counts append calls, not bytes; it has to outlive the
  // MidiTracks that owns the spill.
  CountedSpill(int& spilled, bool fails) : spilled_(spilled), fails_(fails) {}
  void append(std::span<const std::uint8_t> b) override {
    if (fails_) throw std::system_error(ENOSPC, std::generic_category());
    ++spilled_;
    bytes_.insert(bytes_.end(), b.begin(), b.end());
  }
  // Runs twice for a spilled track, first to count its bytes and then to write them, so bytes_
  // must stay as it is. A piece of 1000 bytes is 83 events of 12 bytes and 4 bytes more, so such
  // events are cut between pieces and have to be joined again.
  void copy_to(ByteSink& sink) override {
    // in odd pieces, as a file's reads may come
    for (std::size_t at = 0; at < bytes_.size(); at += 1000)
      sink.write_bytes(
          std::span<const std::uint8_t>(bytes_).subspan(at, std::min<std::size_t>(1000, bytes_.size() - at)));
  }
  int& spilled_;
  bool fails_;
  Bytes bytes_;
};

// Call it once for each `tracks`: write releases the buffers of tracks that have no spill.
Bytes file_of(MidiTracks& tracks, const MidiTempo& tempo, double end) {
  Bytes file_bytes;
  VectorSink sink(file_bytes);
  tracks.write(tempo, end, sink);
  return file_bytes;
}

TEST(MidiTracks, TheTempoOfABpmKeepsEveryTimeWithinHalfAMillisecond) {
  // The division steps up just below 60 and 30 bpm: 60 gives 960, 59 and 30 give 1920, 29.5 gives
  // 2880.
  for (const double bpm : {20.0, 29.5, 30.0, 59.0, 60.0, 120.0, 128.571, 999.0}) {
    const MidiTempo tempo = MidiTempo::of_bpm(bpm);
    EXPECT_NEAR(tempo.bpm(), bpm, bpm * 1e-5) << bpm;
    for (const double seconds : {0.0, 0.0167, 1.0, 3599.99, 86400.5}) {
      // Converted with the rounded microseconds, not with bpm: at 999 the rounding of 60060.06 to
      // 60060 alone would shift a day by some 0.09 s.
      const double back = static_cast<double>(MidiTracks::tick_of(tempo, seconds)) * tempo.microseconds_per_quarter /
                          tempo.division / 1e6;
      EXPECT_NEAR(back, seconds, 0.0005) << bpm << " " << seconds;
    }
  }
  EXPECT_EQ(MidiTempo::of_bpm(120).microseconds_per_quarter, 500000u);
  for (const double wrong : {0.0, 19.99, 999.5, std::nan("")})
    EXPECT_THROW(MidiTempo::of_bpm(wrong), std::invalid_argument);
}

TEST(MidiTracks, AGapBeyondFourBytesOfDeltaIsBridgedByEmptyTexts) {
  MidiTracks tracks;
  const std::size_t t = tracks.add_track("voice 1");
  const std::uint8_t on[] = {0x90, 60, 100};
  const std::uint8_t off[] = {0x80, 60, 64};
  const MidiTempo tempo = MidiTempo::of_bpm(999);
  const double day = 86400.0 * 40;  // 40 days: about 2^35 ticks
  tracks.put(t, 1, on);
  tracks.put(t, day, off);
  const Bytes file = file_of(tracks, tempo, day + 1);
  const testing::MidiRead read = testing::read_midi_strictly(file);
  ASSERT_EQ(read.fault, "");
  ASSERT_EQ(read.tracks.size(), 2u);
  const auto& track = read.tracks[1];
  int texts = 0;
  std::int64_t off_tick = -1;
  for (const auto& m : track) {
    if (m.bytes == Bytes{0xFF, 0x01, 0}) ++texts;
    if (m.bytes[0] == 0x80) off_tick = m.tick;
  }
  EXPECT_EQ(off_tick, MidiTracks::tick_of(tempo, day));
  // About 5.5e10 ticks at 268,435,455 a delta: 205 empty texts, then the rest as the note-off's
  // own delta.
  EXPECT_GT(texts, 100);
  EXPECT_EQ(read.tracks[0].back().tick, MidiTracks::tick_of(tempo, day + 1));
}

TEST(MidiTracks, SpilledTracksGiveTheBytesOfTracksKeptInMemory) {
  int spilled = 0;
  MidiTracks kept;
  MidiTracks spilling([&] { return std::make_unique<CountedSpill>(spilled, false); });
  for (MidiTracks* tracks : {&kept, &spilling}) {
    tracks->add_track("a");
    tracks->add_track("empty");
    tracks->add_track("b");
    // Track 2 gets 100,000 events and track 0 gets 200,000; at 87,382 events a spill that makes
    // one and two spills, with a remainder of each left in the buffer.
    for (int i = 0; i < 300000; ++i) {
      const std::uint8_t on[] = {0x90, static_cast<std::uint8_t>(i % 128), 1};
      tracks->put(i % 3 == 0 ? 2 : 0, i * 0.01, on);
    }
  }
  const MidiTempo tempo = MidiTempo::of_bpm(133);
  const Bytes file = file_of(kept, tempo, 5000);
  EXPECT_EQ(file_of(spilling, tempo, 5000), file);
  EXPECT_GT(spilled, 2);
  const testing::MidiRead read = testing::read_midi_strictly(file);
  ASSERT_EQ(read.fault, "");
  ASSERT_EQ(read.tracks.size(), 3u);  // the tempo, a and b
  EXPECT_EQ(read.tracks[1][0].bytes, (Bytes{0xFF, 0x03, 1, 'a'}));
  // The 2 are the track's name and its end.
  EXPECT_EQ(read.tracks[2].size(), 100000u + 2);
}

TEST(MidiTracks, EventsAtFramesGiveTheBytesOfTheirSeconds) {
  // frames in order and out of it, several in one, and a gap beyond 32 bits
  const std::vector<std::uint64_t> frames = {1, 1, 2, 90, 89, 90, 4000, (std::uint64_t{1} << 32) + 4005, 0};
  for (const double rate : {60.0, 50.0, 0.5}) {
    int spilled = 0;
    MidiTracks by_seconds;
    MidiTracks by_frame(nullptr, rate);
    MidiTracks by_frame_spilled([&] { return std::make_unique<CountedSpill>(spilled, false); }, rate);
    for (MidiTracks* tracks : {&by_seconds, &by_frame, &by_frame_spilled}) tracks->add_track("a");
    for (int round = 0; round < 30000; ++round) {
      for (const std::uint64_t f : frames) {
        // Frame 0 stays 0 in every round, so it always comes late and is taken at the track's last
        // time. From 4000 to 2^32 + 4005 is 2^32 + 5 frames: one piece of 2^32 - 1 without a
        // message, then 6.
        const std::uint64_t frame = f == 0 ? 0 : f + static_cast<std::uint64_t>(round) * 5000;
        const std::uint8_t bend[] = {0xE0, static_cast<std::uint8_t>(frame & 0x7F), 64};
        by_seconds.put(0, static_cast<double>(std::max<std::uint64_t>(frame, 1) - 1) / rate, bend);
        by_frame.put_at_frame(0, frame, bend);
        by_frame_spilled.put_at_frame(0, frame, bend);
      }
      if (round == 0 && rate != 60) break;  // the gap beyond 32 bits once; the spill at 60 frames a second
    }
    const MidiTempo tempo = MidiTempo::of_bpm(97);
    const Bytes file = file_of(by_seconds, tempo, 20);
    EXPECT_EQ(file_of(by_frame, tempo, 20), file) << rate;
    EXPECT_EQ(file_of(by_frame_spilled, tempo, 20), file) << rate;
    EXPECT_EQ(spilled > 0, rate == 60) << rate;
    EXPECT_EQ(testing::read_midi_strictly(file).fault, "") << rate;
  }
}

TEST(MidiTracks, ASpillThatFailsFailsTheFile) {
  int spilled = 0;
  MidiTracks tracks([&] { return std::make_unique<CountedSpill>(spilled, true); });
  tracks.add_track("a");
  const std::uint8_t on[] = {0x90, 60, 1};
  // The 87,382nd put meets the failure; put doesn't throw, the error is stored and later events
  // are dropped.
  for (int i = 0; i < 200000; ++i) tracks.put(0, i, on);
  Bytes file_bytes;
  VectorSink sink(file_bytes);
  EXPECT_THROW(tracks.write(MidiTempo::of_bpm(60), 1, sink), std::system_error);
  // The stored error is thrown ahead of the header, so the sink has received nothing.
  EXPECT_TRUE(file_bytes.empty());
}

}  // namespace
}  // namespace logtoevt
