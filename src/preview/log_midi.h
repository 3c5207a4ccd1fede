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
//
// The notes come from the conversion's own record loop: a LogMidi is the
// watcher (logtoevt/chip_watcher.h) of the converter that makes the
// stream, and reads the chip's registers only at the ticks after which a
// note may change. A caller with the log alone feeds it the bytes, and it
// runs a conversion of its own whose stream it throws away: the same notes
// by the same rules.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <span>

#include "logtoevt/chip_watcher.h"
#include "logtoevt/converter.h"
#include "preview/midi_loudness.h"
#include "preview/midi_tracks.h"
#include "preview/tempo_estimate.h"

namespace logtoevt {

struct LogMidiSettings {
  double bpm = 0;      // 20..999; 0: estimated from the key-ons
  TrackSpills spills;  // where long tracks wait; none: in memory
};

class LogMidi final : public ChipWatcher {
 public:
  static constexpr int kChannels = 6;
  static constexpr double kTicksPerSecond = 60;

  // Throws std::invalid_argument for a bpm out of its range.
  explicit LogMidi(LogMidiSettings settings);
  ~LogMidi() override;
  // A converter may hold its address.
  LogMidi(const LogMidi&) = delete;
  LogMidi& operator=(const LogMidi&) = delete;

  // Takes the next bytes of the log, cut anywhere, through a conversion of
  // its own; never for a LogMidi that watches a converter.
  void feed(std::span<const std::uint8_t> log);
  // The end of the log (the converter watched has finished, or the last
  // bytes were fed): the notes still held end at the last frame tick, and
  // the whole file goes to the sink.
  void finish(ByteSink& sink);
  // The tempo written, or to be written: the one asked or the estimate.
  double bpm() const;

  void key_register_applied(std::uint64_t frame, const ChipRegisters& chip) override;
  void dac_enable_changed(std::uint64_t frame, const ChipRegisters& chip) override;
  bool frame_ended(std::uint64_t frame, const FrameWrites& writes, const ChipRegisters& chip) override;
  void log_ended(std::uint64_t frame_ticks) override;

 private:
  struct Channel {
    bool keyed = false;     // a key bit is set
    bool keyed_on = false;  // a key-on came in this frame
    int note = -1;          // the note sounding; -1 for none
    int bend = -1;          // last sent; -1 before any
    int expression = -1;    // last sent
    // while a note sounds: the block and F-number of the pitch last sent,
    // the loudness registers of the expression last sent
    int pitch_entry = -1;
    std::uint64_t loudness_registers = 0;
  };
  class Conversion;

  void play_channel(int c, std::uint64_t frame, const FrameWrites& writes, const ChipRegisters& chip);
  void play_samples(bool sounding, std::uint64_t frame);
  static int pitch_entry(int c, const ChipRegisters& chip);
  double pitch_of_entry(int entry);
  static std::uint64_t loudness_registers(int c, const ChipRegisters& chip);
  std::uint8_t loudness_of(int c, const ChipRegisters& chip);
  void start_note(int c, std::uint64_t frame, const ChipRegisters& chip);
  void end_note(int c, std::uint64_t frame);
  void send_bend(int c, std::uint64_t frame, int bend);
  void send_expression(int c, std::uint64_t frame, int expression);
  void put(std::size_t track, std::uint64_t frame, const MidiMessage& message);
  static double seconds_of(std::uint64_t frame) { return static_cast<double>(frame - 1) / kTicksPerSecond; }

  LogMidiSettings settings_;
  MidiTracks tracks_;
  TempoEstimate tempo_;
  std::array<Channel, kChannels> channels_{};
  unsigned keyed_ = 0;               // the channels keyed (bit c - 1 for channel c)
  unsigned keys_applied_ = 0;        // the channels whose key register was applied since the last tick
  std::unique_ptr<Conversion> own_;  // for feed
  std::uint64_t end_frame_ = 1;      // the frame after the log's last tick
  bool ended_ = false;
  // The chip's pitch of each block and F-number (entry 2048 x block +
  // fnum), worked out at its first use.
  std::unique_ptr<double[]> pitches_;
  std::bitset<8 * 2048> pitch_known_;
  // samples: the burst sounding
  bool dac_enabled_ = false;
  bool in_burst_ = false;
  std::uint64_t burst_start_ = 0;  // frame
};

}  // namespace logtoevt
