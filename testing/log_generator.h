// Seeded register logs: the project's one log generator, for the unit tests
// (the fast path against the plain one, reads of any length), the fuzzers'
// seeds, the benchmarks and, through its command bench/loggen, the
// end-to-end tests. Five kinds:
//
//   music   songs one after another, as a sound driver writes them: six
//           channels playing notes with patch changes, pitch slides, fades
//           and key writes, DAC bytes (port-0 register 0x2A) and PSG bytes,
//           now and then a pause of bare ticks. Two songs in three play
//           samples: they enable the DAC (port-0 register 0x2B = 0x80, so
//           that channel 6 plays the samples) in their first frame that is
//           not a pause, before any sample, and disable it (0x2B = 0x00) in
//           the first such frame after they end; while a sample sounds, a
//           frame tick follows a run of 25..190 DAC writes, and the samples
//           are most of the song's bytes (a song of 10 s to 2 min is 0.2 to
//           2.5 MB). The other songs leave the DAC off and slip DAC bytes in
//           between their FM writes and after them, 100..200 bytes of writes
//           per frame tick, as a driver that writes the DAC's data whether
//           it sounds or not;
//   fm      the songs of music without samples and without DAC bytes: FM
//           and PSG writes only, about 30 bytes per frame tick, the log
//           whose stream is the largest for its size;
//   ticks   frame ticks only;
//   random  uniformly random bytes;
//   capture a looping song as a capture of a game holds it: an intro, then
//           one passage recorded again and again, the last pass cut short;
//           both are music, and the lengths are frame ticks (CaptureShape).
//           Each pass plays the passage from the same start, as a driver
//           that restarts its song: its first note on each voice writes
//           the voice's instrument, and a pass or the intro that ends with
//           the DAC enabled disables it before the next pass starts. The
//           capture ends on a frame tick; after it, fill() writes bare
//           ticks.
//
// The same kind and seed always give the same bytes, however the output is
// cut into pieces.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace logtoevt::testing {

enum class LogKind { kMusic, kTicks, kRandom, kFm, kCapture };

// The kind for its name, if it has one.
inline std::optional<LogKind> log_kind_named(std::string_view name) {
  if (name == "music") return LogKind::kMusic;
  if (name == "ticks") return LogKind::kTicks;
  if (name == "random") return LogKind::kRandom;
  if (name == "fm") return LogKind::kFm;
  if (name == "capture") return LogKind::kCapture;
  return std::nullopt;
}

// splitmix64: small, fast and good enough for test data.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n - 1.
  int below(int n) { return static_cast<int>((next() >> 32) * static_cast<std::uint64_t>(n) >> 32); }
  // lo .. hi.
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }
  // True once in `n` on average.
  bool one_in(int n) { return below(n) == 0; }
  std::uint8_t byte() { return static_cast<std::uint8_t>(next() >> 56); }

 private:
  std::uint64_t state_;
};

// The register values of one four-operator voice, per slot offset 0/4/8/12.
struct Patch {
  std::uint8_t feedback_algorithm = 0;       // 0xB0 + p
  std::array<std::uint8_t, 4> detune_mul{};  // 0x30 + s + p
  std::array<std::uint8_t, 4> tl{};          // 0x40 + s + p
  std::array<std::uint8_t, 4> ks_ar{};       // 0x50 + s + p
  std::array<std::uint8_t, 4> am_d1r{};      // 0x60 + s + p
  std::array<std::uint8_t, 4> d2r{};         // 0x70 + s + p
  std::array<std::uint8_t, 4> sl_rr{};       // 0x80 + s + p
  std::array<std::uint8_t, 4> ssg_eg{};      // 0x90 + s + p
};

// What one FM channel is doing.
struct Voice {
  Patch patch;
  int frames_left = 0;  // until the next note
  int release_at = 0;   // frames_left at which the note is keyed off
  int fnum = 0;
  int block = 0;
  int slide = 0;  // F-number step per frame, 0 when none
  int fade = 0;   // total level step per frame of the last carrier
};

// The lengths of a capture, in frame ticks: `passes` passes of `passage`
// after `intro`, less `cut` at the end. By default a minute's passage three
// times after ten seconds of intro.
struct CaptureShape {
  std::uint64_t intro = 600;
  std::uint64_t passage = 3600;  // at least 1
  std::uint64_t passes = 3;
  std::uint64_t cut = 0;

  std::uint64_t frames() const {
    const std::uint64_t whole = intro + passage * passes;
    return cut < whole ? whole - cut : 0;
  }
};

class LogGenerator {
  // The chip's registers that the generator names, as a sound driver
  // writes them: the key register (key bits 4..7, channel field 0..2),
  // DAC data and the DAC enable (bit 7: channel 6 plays the DAC's bytes in
  // place of its FM voice). It knows the chip, not the converter.
  static constexpr int kKeyRegister = 0x28;
  static constexpr int kDacDataRegister = 0x2A;
  static constexpr int kDacEnableRegister = 0x2B;
  static constexpr int kDacEnableBit = 0x80;

 public:
  // The kind capture has the shape CaptureShape's defaults give.
  LogGenerator(LogKind kind, std::uint64_t seed);

  // Fills `out` with the next bytes of the log.
  void fill(std::span<std::uint8_t> out) {
    switch (kind_) {
      case LogKind::kTicks:
        std::fill(out.begin(), out.end(), std::uint8_t{0});
        return;
      case LogKind::kRandom:
        fill_random(out);
        return;
      case LogKind::kMusic:
      case LogKind::kFm:
        fill_music(out);
        return;
      case LogKind::kCapture: {
        const std::size_t n = fill_capture(out);
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), std::uint8_t{0});
        return;
      }
    }
  }

  // A capture of the given shape; its intro and its passage are songs of
  // two seeds drawn from `seed`.
  LogGenerator(CaptureShape shape, std::uint64_t seed);

  // Fills `out` with the next bytes of the capture, up to its end; the
  // number of bytes written, less than out.size() only at the end.
  std::size_t fill_capture(std::span<std::uint8_t> out);

 private:
  class Capture;

  // One frame tick's records, or a rest of bare ticks; `ticks` is how many
  // frame ticks the bytes hold.
  std::span<const std::uint8_t> next_chunk(std::uint64_t& ticks) {
    next_frame();
    ticks = frame_[0] == 0 ? frame_len_ : 1;  // a rest is bare ticks; records start with a kind byte
    return {frame_.data(), frame_len_};
  }

  static constexpr std::size_t kFrameCapacity = 4096;

  void fill_random(std::span<std::uint8_t> out) {
    std::size_t i = 0;
    for (; i + 8 <= out.size(); i += 8) {
      const std::uint64_t r = random_.next();
      std::memcpy(out.data() + i, &r, 8);
    }
    for (; i < out.size(); ++i) out[i] = random_.byte();
  }

  // Copies out frame after frame; a frame cut by the end of `out` goes on
  // at the next call.
  void fill_music(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      if (frame_pos_ == frame_len_) next_frame();
      const std::size_t n = std::min(out.size() - done, frame_len_ - frame_pos_);
      std::memcpy(out.data() + done, frame_.data() + frame_pos_, n);
      frame_pos_ += n;
      done += n;
    }
  }

  void put(std::uint8_t b) {
    if (frame_len_ < kFrameCapacity) frame_[frame_len_++] = b;
  }
  void write_reg(int port, int reg, int data) {
    put(static_cast<std::uint8_t>(port + 1));
    put(static_cast<std::uint8_t>(reg));
    put(static_cast<std::uint8_t>(data));
    maybe_dac();
  }
  // A driver that is not playing a sample slips DAC writes in between its
  // FM writes now and then.
  void maybe_dac() {
    if (!samples_ && kind_ != LogKind::kFm && random_.one_in(3)) dac_write();
  }
  void dac_write() {
    dac_level_ = static_cast<std::uint8_t>(dac_level_ + random_.between(-12, 12));
    put(1);
    put(kDacDataRegister);
    put(dac_level_);
  }
  // The DAC enable, written as a driver writes it at a song's start and
  // end: no draw of the random numbers, so that the rest of the log stays
  // as it is without it.
  void dac_enable_write(bool on) {
    put(1);
    put(kDacEnableRegister);
    put(on ? kDacEnableBit : 0);
    dac_on_ = on;
  }
  // At the start of a frame that is not a pause: the DAC disabled after a
  // song that played samples, enabled before a song's first sample.
  void dac_enable_due() {
    if (dac_off_due_) dac_enable_write(false), dac_off_due_ = false;
    if (samples_ && !dac_on_) dac_enable_write(true);
  }
  void psg_write() {
    put(3);
    put(random_.one_in(4) ? std::uint8_t{0} : random_.byte());
  }

  // The channel field of the key register; channel 4 is also field 3.
  int key_field(int c) {
    if (c <= 3) return c - 1;
    if (c == 4 && random_.one_in(8)) return 3;
    return c;
  }
  void key(int c, bool on) {
    const int bits = on ? (random_.one_in(6) ? 0x10 << random_.below(4) : 0xF0) : 0;
    write_reg(0, kKeyRegister, bits | key_field(c));
  }

  // A new instrument. Most look like real patches; a few carry full bytes in
  // the rate registers (such as a second decay rate above 44 in slot +12).
  Patch make_patch() {
    Patch p;
    const bool wild = random_.one_in(30);
    // One draw per statement: the order of the operands of | and of the
    // arguments of a call is the compiler's, and the bytes must not be.
    const int feedback = random_.below(8);
    p.feedback_algorithm = static_cast<std::uint8_t>(feedback << 3 | random_.below(8));
    for (int s = 0; s < 4; ++s) {
      p.detune_mul[s] = random_.byte() & 0x7F;
      const int tl = random_.between(0, 60);
      p.tl[s] = static_cast<std::uint8_t>(tl | (random_.one_in(8) ? 0x80 : 0));
      if (wild) {
        p.ks_ar[s] = random_.byte();
        p.am_d1r[s] = random_.byte();
      } else {
        const int ks = random_.below(4);
        p.ks_ar[s] = static_cast<std::uint8_t>(ks << 6 | random_.between(10, 31));
        const int am = random_.below(2);
        p.am_d1r[s] = static_cast<std::uint8_t>(am << 7 | random_.below(32));
      }
      p.d2r[s] = wild ? random_.byte() : static_cast<std::uint8_t>(random_.below(32));
      p.sl_rr[s] = random_.byte();
      p.ssg_eg[s] = random_.one_in(4) ? random_.byte() & 0x0F : 0;
    }
    return p;
  }

  void write_patch(int port, int p, const Patch& patch) {
    write_reg(port, 0xB0 + p, patch.feedback_algorithm);
    for (int i = 0; i < 4; ++i) {
      const int k = 4 * i + p;
      write_reg(port, 0x30 + k, patch.detune_mul[i]);
      write_reg(port, 0x40 + k, patch.tl[i]);
      write_reg(port, 0x50 + k, patch.ks_ar[i]);
      write_reg(port, 0x60 + k, patch.am_d1r[i]);
      write_reg(port, 0x70 + k, patch.d2r[i]);
      write_reg(port, 0x80 + k, patch.sl_rr[i]);
      write_reg(port, 0x90 + k, patch.ssg_eg[i]);
    }
  }

  void write_pitch(int port, int p, const Voice& v) {
    write_reg(port, 0xA4 + p, (v.block << 3) | (v.fnum >> 8));
    write_reg(port, 0xA0 + p, v.fnum & 0xFF);
  }

  void start_note(int c, int port, int p, Voice& v) {
    key(c, false);
    if (v.patch.sl_rr[3] == 0 || random_.one_in(6)) {
      v.patch = make_patch();
      write_patch(port, p, v.patch);
    }
    v.fnum = random_.between(300, 1300);
    v.block = random_.one_in(20) ? random_.below(8) : random_.between(2, 6);
    write_pitch(port, p, v);
    key(c, true);
    v.frames_left = random_.between(3, 40);
    v.release_at = random_.below(v.frames_left);
    v.slide = random_.one_in(4) ? random_.between(-8, 8) : 0;
    v.fade = random_.one_in(4) ? random_.between(1, 3) : 0;
  }

  // Slides and fades move a little at every frame of a note.
  void continue_note(int c, int port, int p, Voice& v) {
    if (v.slide != 0) {
      v.fnum += v.slide;
      if (v.fnum > 2047) v.fnum -= 1024, v.block = std::min(7, v.block + 1);
      if (v.fnum < 256) v.fnum += 256, v.block = std::max(0, v.block - 1);
      write_pitch(port, p, v);
    }
    if (v.fade != 0 && (v.patch.tl[3] & 0x7F) < 127) {
      v.patch.tl[3] = static_cast<std::uint8_t>(std::min(127, v.patch.tl[3] + v.fade));
      write_reg(port, 0x4C + p, v.patch.tl[3]);
    }
    if (v.frames_left == v.release_at) key(c, false);
  }

  // Now and then a write to any register of either port, or an odd record:
  // the key register through port 1, an unassigned kind byte.
  void stray_record() {
    switch (random_.below(4)) {
      case 0:
        put(40);
        return;
      case 1:
        put(static_cast<std::uint8_t>(random_.between(4, 255)));
        return;
      default: {
        const int data = random_.byte();
        const int reg = random_.byte();
        const int port = random_.below(2);
        write_reg(port, reg, data);
        return;
      }
    }
  }

  // A new song: sample-playing or not, and how long. A song that played
  // samples ends by disabling the DAC.
  void start_song() {
    dac_off_due_ = dac_on_;
    samples_ = !random_.one_in(3) && kind_ != LogKind::kFm;
    song_frames_left_ = random_.between(600, 7200);
    sample_frames_left_ = 0;
  }

  // A sample-playing song's DAC writes of one frame: while a sample sounds,
  // a run of 25..190 writes; between samples a few frames without.
  void sample_run() {
    if (sample_frames_left_ == 0) {
      sample_frames_left_ = random_.between(5, 60);
      sample_gap_ = random_.between(0, 10);
    }
    --sample_frames_left_;
    if (sample_frames_left_ < sample_gap_) return;
    for (int n = random_.between(25, 190); n != 0; --n) dac_write();
  }

  // One frame tick's records, or a rest of bare ticks.
  void next_frame() {
    frame_len_ = frame_pos_ = 0;
    if (song_frames_left_-- == 0) start_song();
    if (random_.one_in(1000)) {
      const int rest = random_.between(1, 100);
      for (int i = 0; i < rest; ++i) put(0);
      return;
    }
    dac_enable_due();
    // a frame filled to a length is filled past the DAC enable's bytes, so
    // that its other bytes, and the draws, stay as they are without them
    const std::size_t target =
        samples_ || kind_ == LogKind::kFm ? 0 : frame_len_ + static_cast<std::size_t>(random_.between(100, 200));
    for (int c = 1; c <= 6; ++c) {
      const int port = c <= 3 ? 0 : 1;
      const int p = (c - 1) % 3;
      Voice& v = voices_[static_cast<std::size_t>(c - 1)];
      if (--v.frames_left <= 0) {
        start_note(c, port, p, v);
      } else {
        continue_note(c, port, p, v);
      }
    }
    if (random_.one_in(50)) stray_record();
    // The driver updates its PSG channels in one go while the samples go on:
    // a volume byte for each channel whose envelope moves, two tone bytes
    // for each new note.
    const std::size_t psg_at =
        frame_len_ + (samples_ || kind_ == LogKind::kFm ? 0 : static_cast<std::size_t>(random_.below(60)));
    for (bool psg_done = false; frame_len_ < target || !psg_done;) {
      if (!psg_done && frame_len_ >= psg_at) {
        for (int channel = 0; channel < 4; ++channel) {
          if (random_.one_in(8)) psg_write(), psg_write();
          if (random_.one_in(2)) psg_write();
        }
        psg_done = true;
      } else {
        dac_write();
      }
    }
    if (samples_) sample_run();
    put(0);
  }

  LogKind kind_;
  Random random_;
  std::array<Voice, 6> voices_{};
  std::uint8_t dac_level_ = 0x80;
  bool samples_ = false;        // the song plays samples
  bool dac_on_ = false;         // the DAC enable written last set bit 7
  bool dac_off_due_ = false;    // the song that enabled it has ended
  int song_frames_left_ = 0;    // until the next song
  int sample_frames_left_ = 0;  // of the sample sounding, gap included
  int sample_gap_ = 0;          // frames without DAC writes at its end
  std::array<std::uint8_t, kFrameCapacity> frame_{};
  std::size_t frame_len_ = 0;
  std::size_t frame_pos_ = 0;
  std::shared_ptr<Capture> capture_;  // for kCapture only, shared by copies
};

// The capture's frames, from the intro's song and then a copy of the
// passage's song as it stood at its start, made again for every pass.
class LogGenerator::Capture {
 public:
  Capture(CaptureShape shape, std::uint64_t seed)
      : shape_(shape), intro_(LogKind::kMusic, Random(seed).next()), passage_(LogKind::kMusic, seed), pass_(passage_) {}

  std::size_t fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      if (pos_ == chunk_.size() && !next_chunk()) break;
      const std::size_t n = std::min(out.size() - done, chunk_.size() - pos_);
      std::memcpy(out.data() + done, chunk_.data() + pos_, n);
      pos_ += n;
      done += n;
    }
    return done;
  }

 private:
  // The next chunk of the part the capture is in, its bare ticks cut where
  // the part ends; false at the capture's end.
  bool next_chunk() {
    const std::uint64_t total = shape_.frames();
    if (frame_ == total) return false;
    std::uint64_t part_left = 0;  // frame ticks to the end of the intro or the pass
    LogGenerator* song = &intro_;
    if (frame_ < shape_.intro) {
      part_left = shape_.intro - frame_;
    } else {
      const std::uint64_t in_pass = (frame_ - shape_.intro) % shape_.passage;
      if (in_pass == 0 && ended_with_dac_on(frame_ == shape_.intro ? intro_ : pass_)) return true;
      if (in_pass == 0) pass_ = passage_;
      part_left = shape_.passage - in_pass;
      song = &pass_;
    }
    std::uint64_t ticks = 0;
    chunk_ = song->next_chunk(ticks);
    ticks = std::min({ticks, part_left, total - frame_});
    if (chunk_[0] == 0) chunk_ = chunk_.first(static_cast<std::size_t>(ticks));
    frame_ += ticks;
    pos_ = 0;
    return true;
  }

  // The part that has just ended disables the DAC if it left it enabled, as
  // the song's end; true when it did, with the write as the chunk.
  bool ended_with_dac_on(LogGenerator& part) {
    if (!part.dac_on_) return false;
    part.dac_on_ = false;
    chunk_ = kDacOff;
    pos_ = 0;
    return true;
  }

  static constexpr std::array<std::uint8_t, 3> kDacOff{1, kDacEnableRegister, 0};

  CaptureShape shape_;
  LogGenerator intro_;
  LogGenerator passage_;  // as it stands at the start of every pass
  LogGenerator pass_;     // the pass being played
  std::span<const std::uint8_t> chunk_;
  std::size_t pos_ = 0;
  std::uint64_t frame_ = 0;  // frame ticks written
};

inline LogGenerator::LogGenerator(LogKind kind, std::uint64_t seed) : kind_(kind), random_(seed) {
  if (kind == LogKind::kCapture) {
    capture_ = std::make_shared<Capture>(CaptureShape{}, seed);
    return;
  }
  for (Voice& v : voices_) v.frames_left = random_.between(0, 8);
}

inline LogGenerator::LogGenerator(CaptureShape shape, std::uint64_t seed)
    : kind_(LogKind::kCapture), random_(seed), capture_(std::make_shared<Capture>(shape, seed)) {}

inline std::size_t LogGenerator::fill_capture(std::span<std::uint8_t> out) { return capture_->fill(out); }

// A capture of the given shape and seed, whole.
inline std::vector<std::uint8_t> generated_capture(CaptureShape shape, std::uint64_t seed) {
  LogGenerator generator(shape, seed);
  std::vector<std::uint8_t> log;
  std::array<std::uint8_t, 65536> block{};
  for (std::size_t n = block.size(); n == block.size();) {
    n = generator.fill_capture(block);
    log.insert(log.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return log;
}

// A log of the given kind, seed and size.
inline std::vector<std::uint8_t> generated(LogKind kind, std::uint64_t seed, std::size_t size) {
  std::vector<std::uint8_t> log(size);
  LogGenerator(kind, seed).fill(log);
  return log;
}

// Piece lengths that add up to `size`: mostly short and odd, some long.
inline std::vector<std::size_t> random_cuts(std::size_t size, std::uint64_t seed) {
  Random random(seed);
  std::vector<std::size_t> pieces;
  for (std::size_t done = 0; done < size;) {
    const int shape = random.below(4);
    std::size_t n = shape == 0 ? 1 + random.below(4) : shape == 1 ? 1 + random.below(200) : 1 + random.below(70000);
    n = std::min(n, size - done);
    pieces.push_back(n);
    done += n;
  }
  return pieces;
}

}  // namespace logtoevt::testing
