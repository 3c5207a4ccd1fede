#include "preview/log_midi.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "preview/notes.h"

namespace logtoevt {

namespace {

constexpr std::size_t kPercussionTrack = 6;
constexpr std::uint8_t kPercussionChannel = 9;  // MIDI channel 10
constexpr std::uint8_t kSnare = 38;
constexpr std::uint8_t kBassDrum = 36;
// A burst shorter than 0.1 s, six frames, is a snare. Counted in frames:
// the difference of two frames' seconds falls either side of 0.1 for a
// burst of exactly six, as the rounding of the two goes.
constexpr std::uint64_t kShortBurstFrames = 6;
constexpr std::uint8_t kHitVelocity = 100;

constexpr int kKeyRegister = 0x28;
constexpr int kDacEnable = 0x2B;

// The channel (1..6) of each channel field of the key register; 0 for
// none. Field 3 is channel 4 as field 4 is, as the chip decodes it.
constexpr std::array<int, 8> kKeyChannel = {1, 2, 3, 4, 4, 5, 6, 0};

// Where a conversion of the log's own sends its stream: nowhere.
class DiscardingSink final : public ByteSink {
 public:
  void write_bytes(std::span<const std::uint8_t>) override {}
};

}  // namespace

// The conversion that feed() runs, watched by the LogMidi.
class LogMidi::Conversion {
 public:
  explicit Conversion(ChipWatcher& watcher) : converter_(sink_, options_of(watcher)) {}
  Converter& converter() { return converter_; }

 private:
  static ConverterOptions options_of(ChipWatcher& watcher) {
    ConverterOptions options;
    options.count_events = false;
    options.watcher = &watcher;
    return options;
  }
  DiscardingSink sink_;
  Converter converter_;
};

LogMidi::LogMidi(LogMidiSettings settings)
    : settings_(std::move(settings)),
      tracks_(settings_.spills, kTicksPerSecond),
      tempo_(kTicksPerSecond),
      pitches_(new double[8 * 2048]) {
  if (settings_.bpm != 0) MidiTempo::of_bpm(settings_.bpm);  // throws out of range
  for (int c = 1; c <= kChannels; ++c) tracks_.add_track("channel " + std::to_string(c));
  tracks_.add_track("channel 6 samples");
}

LogMidi::~LogMidi() = default;

double LogMidi::bpm() const { return settings_.bpm != 0 ? settings_.bpm : tempo_.bpm(); }

void LogMidi::feed(std::span<const std::uint8_t> log) {
  if (!own_) own_ = std::make_unique<Conversion>(*this);
  Converter& converter = own_->converter();
  if (converter.failed()) return;
  try {
    converter.feed(log);
  } catch (const ConversionError&) {
    // a log that cannot be converted: its notes end where its conversion did
  }
}

void LogMidi::key_register_applied(std::uint64_t, const ChipRegisters& chip) {
  const int value = chip(0, kKeyRegister);
  const int c = kKeyChannel[static_cast<std::size_t>(value & 7)];
  if (c == 0) return;
  Channel& ch = channels_[static_cast<std::size_t>(c - 1)];
  const bool keyed = (value & 0xF0) != 0;
  if (keyed && !ch.keyed) ch.keyed_on = true;
  ch.keyed = keyed;
  const unsigned bit = 1u << (c - 1);
  keyed_ = keyed ? keyed_ | bit : keyed_ & ~bit;
  keys_applied_ |= bit;
}

void LogMidi::dac_enable_changed(std::uint64_t, const ChipRegisters& chip) {
  dac_enabled_ = (chip(0, kDacEnable) & 0x80) != 0;
  keys_applied_ |= 1u << (kChannels - 1);  // the DAC ends channel 6's note, or lets it play again
}

bool LogMidi::frame_ended(std::uint64_t frame, const FrameWrites& writes, const ChipRegisters& chip) {
  // A channel whose key register was not applied and that is not keyed, or
  // is keyed with nothing written, plays on as it was: its note ended at
  // the tick after its key-off, or after the DAC took its place.
  unsigned channels = keys_applied_ | ((writes.pitch | writes.voice) & keyed_);
  keys_applied_ = 0;
  for (; channels != 0; channels &= channels - 1) play_channel(std::countr_zero(channels) + 1, frame, writes, chip);
  play_samples(dac_enabled_ && writes.samples, frame);
  // a burst ends at the first tick without samples, whatever else it holds
  return in_burst_;
}

void LogMidi::log_ended(std::uint64_t frame_ticks) {
  end_frame_ = frame_ticks + 1;
  ended_ = true;
}

// Block and F-number of channel c: 2048 x block + fnum.
int LogMidi::pitch_entry(int c, const ChipRegisters& chip) {
  return (chip.of_channel(c, 0xA4) & 0x3F) << 8 | chip.of_channel(c, 0xA0);
}

// The chip's pitch, fnum x 2^block x clock / (144 x 2^20) Hz as a MIDI
// note, from the table; -1 for none.
double LogMidi::pitch_of_entry(int entry) {
  const int fnum = entry & 2047;
  if (fnum == 0) return -1;
  const auto at = static_cast<std::size_t>(entry);
  if (!pitch_known_[at]) {
    const double hz = fnum * std::ldexp(1.0, entry >> 11) * kChipHertz / (144.0 * 1048576.0);
    const double pitch = note_number(hz);
    pitches_[at] = pitch < -0.5 || pitch >= 127.5 ? -1 : pitch;
    pitch_known_[at] = true;
  }
  return pitches_[at];
}

// Which of the four total levels (0x40, 0x44, 0x48, 0x4C: bit 0 to 3) are
// those of carriers, for each algorithm: asked of carrier_volume itself, on
// registers made for it, so that the chip's table stays in one place.
static const std::array<unsigned, 8>& carrier_levels() {
  static const std::array<unsigned, 8> kLevels = [] {
    std::array<unsigned, 8> levels{};
    std::array<std::uint8_t, 512> shadow{};
    std::array<std::uint16_t, 512> kept_at{};
    for (std::size_t i = 0; i < kept_at.size(); ++i) kept_at[i] = static_cast<std::uint16_t>(i);
    const ChipRegisters chip(shadow.data(), kept_at.data());
    for (std::size_t algorithm = 0; algorithm < 8; ++algorithm) {
      shadow[0xB0] = static_cast<std::uint8_t>(algorithm);
      const int loudest = carrier_volume(chip, 1);
      for (std::size_t slot = 0; slot < 4; ++slot) {
        shadow[0x40 + 4 * slot] = 127;
        levels[algorithm] |= static_cast<unsigned>(carrier_volume(chip, 1) != loudest) << slot;
        shadow[0x40 + 4 * slot] = 0;
      }
    }
    return levels;
  }();
  return kLevels;
}

// What the channel's loudness comes from, packed: its algorithm and its
// carriers' total levels. The same registers give the same loudness.
std::uint64_t LogMidi::loudness_registers(int c, const ChipRegisters& chip) {
  const int port = (c - 1) / 3;
  const int p = (c - 1) % 3;
  const int algorithm = chip(port, 0xB0 + p) & 7;
  std::uint64_t packed = static_cast<std::uint64_t>(algorithm);
  for (unsigned carriers = carrier_levels()[static_cast<std::size_t>(algorithm)]; carriers != 0;
       carriers &= carriers - 1) {
    const int slot = std::countr_zero(carriers);
    packed = packed << 8 | (chip(port, 0x40 + 4 * slot + p) & 0x7Fu);  // the algorithm tells which slots
  }
  return packed;
}

// The loudness of the note sounding on channel c, its registers kept.
std::uint8_t LogMidi::loudness_of(int c, const ChipRegisters& chip) {
  channels_[static_cast<std::size_t>(c - 1)].loudness_registers = loudness_registers(c, chip);
  return midi_loudness(carrier_volume(chip, c));
}

void LogMidi::play_channel(int c, std::uint64_t frame, const FrameWrites& writes, const ChipRegisters& chip) {
  Channel& ch = channels_[static_cast<std::size_t>(c - 1)];
  const bool keyed_on = ch.keyed_on;
  ch.keyed_on = false;
  if (c == kChannels && dac_enabled_) {  // the DAC plays in its place
    end_note(c, frame);
    return;
  }
  if (keyed_on) {
    end_note(c, frame);
    tempo_.onset(frame);
    start_note(c, frame, chip);
    // keyed off again within the frame: the attack, one frame long
    if (!ch.keyed) end_note(c, frame + 1);
    return;
  }
  if (!ch.keyed) {
    end_note(c, frame);
    return;
  }
  // Registers written again with the values a sounding note took its pitch
  // or loudness from change nothing: the bend and the expression sent stay.
  const unsigned bit = 1u << (c - 1);
  const int entry = (writes.pitch & bit) != 0 ? pitch_entry(c, chip) : -1;
  if (entry >= 0 && (ch.note < 0 || entry != ch.pitch_entry)) {
    const double pitch = pitch_of_entry(entry);
    if (ch.note >= 0 && pitch >= 0 && std::abs(pitch - ch.note) < kBendRange) {
      send_bend(c, frame, bend_for(ch.note, pitch));
      ch.pitch_entry = entry;
    } else {
      end_note(c, frame);
      start_note(c, frame, chip);
    }
  }
  // a voice's other registers leave the loudness as it was, and send nothing
  if ((writes.voice & bit) != 0 && ch.note >= 0 && loudness_registers(c, chip) != ch.loudness_registers)
    send_expression(c, frame, loudness_of(c, chip));
}

void LogMidi::play_samples(bool sounding, std::uint64_t frame) {
  if (sounding && !in_burst_) {
    in_burst_ = true;
    burst_start_ = frame;
  } else if (!sounding && in_burst_) {
    in_burst_ = false;
    const std::uint8_t drum = frame - burst_start_ < kShortBurstFrames ? kSnare : kBassDrum;
    put(kPercussionTrack, burst_start_, note_on_message(kPercussionChannel, drum, kHitVelocity));
    put(kPercussionTrack, frame, note_off_message(kPercussionChannel, drum));
  }
}

void LogMidi::start_note(int c, std::uint64_t frame, const ChipRegisters& chip) {
  Channel& ch = channels_[static_cast<std::size_t>(c - 1)];
  const int entry = pitch_entry(c, chip);
  const double pitch = pitch_of_entry(entry);
  if (pitch < 0) return;
  const int note = static_cast<int>(nearest_whole(pitch));
  const std::uint8_t loudness = loudness_of(c, chip);
  ch.pitch_entry = entry;
  send_bend(c, frame, bend_for(note, pitch));
  send_expression(c, frame, loudness);
  put(static_cast<std::size_t>(c - 1), frame, note_on_message(static_cast<std::uint8_t>(c - 1), note, loudness));
  ch.note = note;
}

void LogMidi::end_note(int c, std::uint64_t frame) {
  Channel& ch = channels_[static_cast<std::size_t>(c - 1)];
  if (ch.note < 0) return;
  put(static_cast<std::size_t>(c - 1), frame, note_off_message(static_cast<std::uint8_t>(c - 1), ch.note));
  ch.note = -1;
}

void LogMidi::send_bend(int c, std::uint64_t frame, int bend) {
  Channel& ch = channels_[static_cast<std::size_t>(c - 1)];
  if (bend == ch.bend) return;
  put(static_cast<std::size_t>(c - 1), frame, pitch_bend_message(static_cast<std::uint8_t>(c - 1), bend));
  ch.bend = bend;
}

void LogMidi::send_expression(int c, std::uint64_t frame, int expression) {
  Channel& ch = channels_[static_cast<std::size_t>(c - 1)];
  if (expression == ch.expression) return;
  put(static_cast<std::size_t>(c - 1), frame, expression_message(static_cast<std::uint8_t>(c - 1), expression));
  ch.expression = expression;
}

void LogMidi::put(std::size_t track, std::uint64_t frame, const MidiMessage& message) {
  if (tracks_.empty(track) && track < kPercussionTrack) {
    for (const auto& range : bend_range_messages(static_cast<std::uint8_t>(track)))
      tracks_.put_at_frame(track, 1, range);
  }
  tracks_.put_at_frame(track, frame, message);
}

void LogMidi::finish(ByteSink& sink) {
  if (own_ && !ended_) {
    Converter& converter = own_->converter();
    if (converter.failed()) {
      log_ended(converter.report().frame_ticks().value_or(0));
    } else {
      converter.finish();
    }
  }
  // the records after the last frame tick never sound
  for (int c = 1; c <= kChannels; ++c) end_note(c, end_frame_);
  if (in_burst_) play_samples(false, end_frame_);
  tracks_.write(MidiTempo::of_bpm(bpm()), seconds_of(end_frame_), sink);
}

}  // namespace logtoevt
