// The register log's own notes as a Standard MIDI File: what the chip
// plays, before any reduction to the stream's five voices.
//
// One track per FM channel that plays, named "channel N" (1 to 6, as the
// chip numbers them), on MIDI channel N. A key-on, a write of the key
// register that sets a key bit of a channel whose keys were all off, starts
// a note at the frame it falls in; frame f sounds from (f - 1) / 60 s. A
// key-off, the write that clears the channel's last key bit, ends it. A
// key-on whose key-off follows within its frame is a note one frame long:
// the chip plays its attack.
//
// Pitch: the channel's F-number and block at the frame tick, at the chip's
// clock of 7,670,454 Hz, fnum x 2^block x clock / (144 x 2^20) Hz: the
// nearest note, plus a pitch bend for the rest (range 2 semitones, set by
// RPN 0 at the start of the track). A held tone that moves less than the
// bend range from its note is a bend; further, a new note. A pitch beyond
// the notes of MIDI (below C-1, above G9) plays nothing.
//
// Loudness: volume v of 0 to 31 is a quarter of the mean output level
// (127 - total level) of the carrier operators of the channel's algorithm,
// as the stream's voice model reads it; the velocity at the key-on and the
// expression (CC 11) are 127 x 10^(-3 (31 - v) / 40), 3 dB a step through
// the usual velocity curve. Expression is written where it changes: at a
// note's start and while the note is held (a swell, a fade).
//
// Samples: while the DAC is enabled (register 0x2B, bit 7) channel 6 plays
// samples instead of its FM voice. Each burst of DAC writes, frames in a
// row that hold some after a frame without, is one hit on the percussion
// track ("channel 6 samples", MIDI channel 10), from the burst's start to
// its end: a burst shorter than 0.1 s is a snare (38), a longer one a bass
// drum (36). PSG bytes are not the chip's and stay out, as in the
// conversion.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "logtoevt/converter.h"
#include "preview/midi_tracks.h"
#include "preview/tempo_estimate.h"

namespace logtoevt {

struct LogMidiSettings {
  double bpm = 0;      // 20..999; 0: estimated from the key-ons
  TrackSpills spills;  // where long tracks wait; none: in memory
};

class LogMidi {
 public:
  static constexpr int kChannels = 6;
  static constexpr double kTicksPerSecond = 60;

  // Throws std::invalid_argument for a bpm out of its range.
  explicit LogMidi(LogMidiSettings settings);

  // Takes the next bytes of the log, cut anywhere.
  void feed(std::span<const std::uint8_t> log);
  // The end of the log: the notes still held end at the last frame tick,
  // and the whole file goes to the sink.
  void finish(ByteSink& sink);
  // The tempo written, or to be written: the one asked or the estimate.
  double bpm() const;

 private:
  struct Channel {
    bool keyed = false;     // a key bit is set
    bool keyed_on = false;  // a key-on came in this frame
    int note = -1;          // the note sounding; -1 for none
    int bend = -1;          // last sent; -1 before any
    int expression = -1;    // last sent
  };

  // The whole records from p on; returns where the first cut one begins.
  const std::uint8_t* read_records(const std::uint8_t* p, const std::uint8_t* end);
  // Stores a write and marks what it changes at the next tick.
  void write_register(int port, int r, int value);
  void apply_key_register();
  void end_frame();
  void play_channel(int c, double seconds);
  void play_samples(double seconds);
  double pitch_of(int c) const;
  int volume_of(int c) const;
  void start_note(int c, double seconds);
  void end_note(int c, double seconds);
  void send_bend(int c, double seconds, int bend);
  void send_expression(int c, double seconds, int expression);
  void put(std::size_t track, double seconds, std::span<const std::uint8_t> message);
  double seconds_of(std::uint64_t frame) const { return static_cast<double>(frame - 1) / kTicksPerSecond; }

  LogMidiSettings settings_;
  MidiTracks tracks_;
  TempoEstimate tempo_;
  std::array<std::array<std::uint8_t, 256>, 2> regs_{};
  std::array<Channel, kChannels> channels_{};
  std::array<std::uint8_t, 2> carry_{};  // a record cut by the end of a piece
  std::size_t carried_ = 0;
  std::uint64_t frame_ = 1;  // the frame being read
  // what the writes of this frame changed: pitches, levels, samples
  std::uint32_t moved_ = 0;
  // samples: the burst sounding
  bool dac_enabled_ = false;
  bool in_burst_ = false;
  double burst_start_ = 0;
};

}  // namespace logtoevt
