// The tempo of a song from its note onsets, for a MIDI file whose bars a
// sequencer can follow.
//
// Sound drivers step their songs by whole frame ticks: a row of the song
// lasts a fixed number of frames, or alternates two (6 and 7 frames for a
// row of 6.5). The estimate is the beat whose grid of sixteenth notes holds
// the most onsets within half a frame, the grid's phase free: the
// sixteenth is tried at every half frame whose beat lies from 60 to 200 bpm,
// each at every phase of a half frame. A tie goes to the beat nearest to
// 120 bpm. Too few onsets to tell (fewer than 8) give 120 bpm.
//
// Memory and time: nothing per onset is kept. The onsets are counted by
// their frame modulo a few lengths, each a common multiple of several
// sixteenths tried (3,915, 3,450, 3,192 and 2,431 frames at 60 frames a
// second), a few steps per onset; each sixteenth's phases are folded from
// its length's counts when the tempo is asked for.
#pragma once

#include <cstdint>
#include <vector>

namespace logtoevt {

class TempoEstimate {
 public:
  static constexpr double kMinBpm = 60;
  static constexpr double kMaxBpm = 200;
  static constexpr double kDefaultBpm = 120;

  // Frame ticks per second, above 0. Beyond 600 a half frame is finer than
  // a driver steps and the estimate keeps the default.
  explicit TempoEstimate(double ticks_per_second);

  // A note starts at frame `frame` (1 is the first).
  void onset(std::uint64_t frame);
  // Onsets at a frame already counted are counted once more: several
  // channels starting together weigh as much as they sound.

  // The tempo in bpm.
  double bpm() const;
  std::uint64_t onsets() const { return onsets_; }

 private:
  // Onsets counted by their frame, less 1, modulo `length`; the residue of
  // the last onset's kept, to step from it.
  struct Histogram {
    std::uint64_t length;
    std::uint64_t phase = 0;
    std::vector<std::uint32_t> count;
  };
  struct Candidate {
    int half_frames;        // the sixteenth, in half frames
    std::size_t histogram;  // whose length it divides, twice over
  };
  std::vector<std::uint64_t> phase_counts(const Candidate& c) const;

  double ticks_per_second_;
  std::vector<Candidate> candidates_;
  std::vector<Histogram> histograms_;
  std::uint64_t last_ = 0;  // the frame, less 1, of the last onset
  std::uint64_t onsets_ = 0;
};

}  // namespace logtoevt
