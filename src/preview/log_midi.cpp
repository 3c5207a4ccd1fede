#include "preview/log_midi.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "preview/midi_loudness.h"

namespace logtoevt {

namespace {

constexpr std::size_t kPercussionTrack = 6;
constexpr std::uint8_t kPercussionChannel = 9;  // MIDI channel 10
constexpr std::uint8_t kSnare = 38;
constexpr std::uint8_t kBassDrum = 36;
constexpr double kShortBurst = 0.1;  // seconds
constexpr std::uint8_t kHitVelocity = 100;

constexpr int kKeyRegister = 0x28;
constexpr int kDacData = 0x2A;
constexpr int kDacEnable = 0x2B;
constexpr std::uint8_t kKeyReapply = 40;
constexpr double kClock = 7'670'454;

// The channel (1..6) of each channel field of the key register; 0 for
// none. Field 3 is channel 4 as field 4 is, as the chip decodes it.
constexpr std::array<int, 8> kKeyChannel = {1, 2, 3, 4, 4, 5, 6, 0};

// What a write to each register of port 0 and 1 (entry 256 x port + r)
// changes for the notes at the next frame tick: the pitch (bit c - 1) or the
// levels (bit 8 + c - 1) of channel c, or that samples sound (kSampleBit);
// kImmediate for the two that act at once, the key register and the DAC's
// enable. Every other register means nothing to them.
constexpr std::uint32_t kSampleBit = 1u << 16;
constexpr std::uint32_t kImmediate = 1u << 31;
constexpr std::array<std::uint32_t, 512> kChangeOfWrite = [] {
  std::array<std::uint32_t, 512> change{};
  for (int port = 0; port < 2; ++port) {
    for (int r = 0; r < 256; ++r) {
      std::uint32_t& bits = change[static_cast<std::size_t>(256 * port + r)];
      const int channel = 3 * port + (r & 3);  // 0..5
      if ((r & 3) != 3 && r >= 0xA0 && r <= 0xA6) bits = 1u << channel;
      if ((r & 3) != 3 && ((r >= 0x40 && r <= 0x4E) || (r >= 0xB0 && r <= 0xB2))) bits = 1u << (8 + channel);
      if (r == kKeyRegister || (port == 0 && r == kDacEnable)) bits = kImmediate;
    }
  }
  change[kDacData] = kSampleBit;
  return change;
}();

// Past a run of sample bytes (port-0 writes of register 0x2A), which are
// most of a sample-playing song's log: sixteen records at a time where the
// machine can compare them at once.
const std::uint8_t* skip_sample_run(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
  // the three 16-byte thirds of 16 records: kind 1 and register 0x2A at
  // offsets 0 and 1 of each record, its data anywhere
  alignas(16) static constexpr std::array<std::array<std::uint8_t, 16>, 3> kWant = [] {
    std::array<std::array<std::uint8_t, 16>, 3> want{};
    for (int i = 0; i < 48; ++i)
      want[static_cast<std::size_t>(i / 16)][static_cast<std::size_t>(i % 16)] = i % 3 == 0   ? 1
                                                                                 : i % 3 == 1 ? kDacData
                                                                                              : 0;
    return want;
  }();
  alignas(16) static constexpr std::array<std::array<std::uint8_t, 16>, 3> kCare = [] {
    std::array<std::array<std::uint8_t, 16>, 3> care{};
    for (int i = 0; i < 48; ++i)
      care[static_cast<std::size_t>(i / 16)][static_cast<std::size_t>(i % 16)] = i % 3 == 2 ? 0 : 0xFF;
    return care;
  }();
  auto load = [](const void* q) { return _mm_loadu_si128(static_cast<const __m128i*>(q)); };
  auto matches = [&](const std::uint8_t* q, int third) {
    const __m128i got = _mm_and_si128(load(q + 16 * third), load(kCare[static_cast<std::size_t>(third)].data()));
    return _mm_cmpeq_epi8(got, load(kWant[static_cast<std::size_t>(third)].data()));
  };
  while (end - p >= 48) {
    const __m128i all = _mm_and_si128(_mm_and_si128(matches(p, 0), matches(p, 1)), matches(p, 2));
    if (_mm_movemask_epi8(all) != 0xFFFF) break;
    p += 48;
  }
#endif
  while (end - p >= 3 && p[0] == 1 && p[1] == kDacData) p += 3;
  return p;
}

}  // namespace

LogMidi::LogMidi(LogMidiSettings settings)
    : settings_(std::move(settings)), tracks_(settings_.spills), tempo_(kTicksPerSecond) {
  if (settings_.bpm != 0) MidiTempo::of_bpm(settings_.bpm);  // throws out of range
  for (int c = 1; c <= kChannels; ++c) tracks_.add_track("channel " + std::to_string(c));
  tracks_.add_track("channel 6 samples");
}

double LogMidi::bpm() const { return settings_.bpm != 0 ? settings_.bpm : tempo_.bpm(); }

void LogMidi::feed(std::span<const std::uint8_t> log) {
  const std::uint8_t* p = log.data();
  const std::uint8_t* const end = p + log.size();
  // a record cut by the last piece: its other bytes are the first of this one
  if (carried_ != 0) {
    std::uint8_t record[3] = {carry_[0], carry_[1], 0};
    const std::size_t length = carry_[0] == 3 ? 2 : 3;
    std::size_t have = carried_;
    while (have < length && p < end) record[have++] = *p++;
    if (have < length) {
      carry_[1] = record[1];
      carried_ = have;
      return;
    }
    carried_ = 0;
    if (record[0] != 3) write_register(record[0] - 1, record[1], record[2]);
  }
  p = read_records(p, end);
  carried_ = static_cast<std::size_t>(end - p);
  for (std::size_t i = 0; i < carried_; ++i) carry_[i] = p[i];
}

const std::uint8_t* LogMidi::read_records(const std::uint8_t* p, const std::uint8_t* const end) {
  while (p < end) {
    const std::uint8_t kind = *p;
    if (kind - 1u < 2u) {
      if (end - p < 3) break;
      write_register(kind - 1, p[1], p[2]);
      // a run of sample bytes, most of a sample-playing song
      if (p[1] == kDacData && kind == 1 && end - p >= 6 && p[3] == 1 && p[4] == kDacData) {
        p = skip_sample_run(p + 3, end);
        continue;
      }
      p += 3;
    } else if (kind == 0) {
      end_frame();
      ++frame_;
      ++p;
    } else if (kind == 3) {
      if (end - p < 2) break;
      p += 2;
    } else {
      if (kind == kKeyReapply) apply_key_register();
      ++p;
    }
  }
  return p;
}

void LogMidi::write_register(int port, int r, int value) {
  const auto index = static_cast<std::size_t>(256 * port + r);
  regs_[static_cast<std::size_t>(port)][static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(value);
  const std::uint32_t change = kChangeOfWrite[index];
  moved_ |= change & ~kImmediate;
  if ((change & kImmediate) == 0) return;
  if (r == kKeyRegister) {
    apply_key_register();  // through either port, port 0's value
  } else {
    dac_enabled_ = (value & 0x80) != 0;
  }
}

void LogMidi::apply_key_register() {
  const int value = regs_[0][kKeyRegister];
  const int c = kKeyChannel[static_cast<std::size_t>(value & 7)];
  if (c == 0) return;
  Channel& ch = channels_[static_cast<std::size_t>(c - 1)];
  const bool keyed = (value & 0xF0) != 0;
  if (keyed && !ch.keyed) ch.keyed_on = true;
  ch.keyed = keyed;
}

double LogMidi::pitch_of(int c) const {
  const auto& r = regs_[static_cast<std::size_t>((c - 1) / 3)];
  const int p = (c - 1) % 3;
  const int fnum = (r[static_cast<std::size_t>(0xA4 + p)] & 7) << 8 | r[static_cast<std::size_t>(0xA0 + p)];
  const int block = r[static_cast<std::size_t>(0xA4 + p)] >> 3 & 7;
  if (fnum == 0) return -1;
  const double hz = fnum * std::ldexp(1.0, block) * kClock / (144.0 * 1048576.0);
  const double pitch = 69 + 12 * std::log2(hz / 440.0);
  return pitch < -0.5 || pitch >= 127.5 ? -1 : pitch;
}

int LogMidi::volume_of(int c) const {
  return carrier_volume(regs_[static_cast<std::size_t>((c - 1) / 3)], (c - 1) % 3);
}

void LogMidi::end_frame() {
  const double seconds = seconds_of(frame_);
  for (int c = 1; c <= kChannels; ++c) play_channel(c, seconds);
  play_samples(seconds);
  moved_ = 0;
}

void LogMidi::play_channel(int c, double seconds) {
  Channel& ch = channels_[static_cast<std::size_t>(c - 1)];
  const bool keyed_on = ch.keyed_on;
  ch.keyed_on = false;
  const bool pitch_moved = (moved_ >> (c - 1) & 1) != 0;
  const bool level_moved = (moved_ >> (8 + c - 1) & 1) != 0;
  if (c == kChannels && dac_enabled_) {  // the DAC plays in its place
    end_note(c, seconds);
    return;
  }
  if (keyed_on) {
    end_note(c, seconds);
    tempo_.onset(frame_);
    start_note(c, seconds);
    // keyed off again within the frame: the attack, one frame long
    if (!ch.keyed) end_note(c, seconds_of(frame_ + 1));
    return;
  }
  if (!ch.keyed) {
    end_note(c, seconds);
    return;
  }
  if (pitch_moved) {
    const double pitch = pitch_of(c);
    if (ch.note >= 0 && pitch >= 0 && std::abs(pitch - ch.note) < kBendRange) {
      send_bend(c, seconds, bend_for(ch.note, pitch));
    } else {
      end_note(c, seconds);
      start_note(c, seconds);
    }
  }
  if (level_moved && ch.note >= 0) send_expression(c, seconds, midi_loudness(volume_of(c)));
}

void LogMidi::play_samples(double seconds) {
  const bool sounding = dac_enabled_ && (moved_ & kSampleBit) != 0;
  if (sounding && !in_burst_) {
    in_burst_ = true;
    burst_start_ = seconds;
  } else if (!sounding && in_burst_) {
    in_burst_ = false;
    const std::uint8_t drum = seconds - burst_start_ < kShortBurst ? kSnare : kBassDrum;
    put(kPercussionTrack, burst_start_, note_on_message(kPercussionChannel, drum, kHitVelocity));
    put(kPercussionTrack, seconds, note_off_message(kPercussionChannel, drum));
  }
}

void LogMidi::start_note(int c, double seconds) {
  Channel& ch = channels_[static_cast<std::size_t>(c - 1)];
  const double pitch = pitch_of(c);
  if (pitch < 0) return;
  const int note = static_cast<int>(std::lround(pitch));
  const std::uint8_t loudness = midi_loudness(volume_of(c));
  send_bend(c, seconds, bend_for(note, pitch));
  send_expression(c, seconds, loudness);
  put(static_cast<std::size_t>(c - 1), seconds, note_on_message(static_cast<std::uint8_t>(c - 1), note, loudness));
  ch.note = note;
}

void LogMidi::end_note(int c, double seconds) {
  Channel& ch = channels_[static_cast<std::size_t>(c - 1)];
  if (ch.note < 0) return;
  put(static_cast<std::size_t>(c - 1), seconds, note_off_message(static_cast<std::uint8_t>(c - 1), ch.note));
  ch.note = -1;
}

void LogMidi::send_bend(int c, double seconds, int bend) {
  Channel& ch = channels_[static_cast<std::size_t>(c - 1)];
  if (bend == ch.bend) return;
  put(static_cast<std::size_t>(c - 1), seconds, pitch_bend_message(static_cast<std::uint8_t>(c - 1), bend));
  ch.bend = bend;
}

void LogMidi::send_expression(int c, double seconds, int expression) {
  Channel& ch = channels_[static_cast<std::size_t>(c - 1)];
  if (expression == ch.expression) return;
  put(static_cast<std::size_t>(c - 1), seconds, expression_message(static_cast<std::uint8_t>(c - 1), expression));
  ch.expression = expression;
}

void LogMidi::put(std::size_t track, double seconds, std::span<const std::uint8_t> message) {
  if (tracks_.empty(track) && track < kPercussionTrack) {
    for (const auto& range : bend_range_messages(static_cast<std::uint8_t>(track))) tracks_.put(track, 0, range);
  }
  tracks_.put(track, seconds, message);
}

void LogMidi::finish(ByteSink& sink) {
  // the records after the last frame tick never sound
  const double end = seconds_of(frame_);
  for (int c = 1; c <= kChannels; ++c) end_note(c, end);
  if (in_burst_) {
    moved_ = 0;
    dac_enabled_ = false;
    play_samples(end);
  }
  tracks_.write(MidiTempo::of_bpm(bpm()), end, sink);
}

}  // namespace logtoevt
