// Songs that loop. A stream made for a looping driver ends where its loop
// ends, and names a loop offset: the byte at which the driver, reaching the
// end of the stream, goes on reading, keeping all that it holds. The events
// there are read as if they came after the end: a delay event there opens
// the loop's first frame, other events there are applied in the frame that
// is open at the end.
//
// evtdump checks that the loop comes round seamlessly: the offset is the
// first byte of an event, and at the end of the stream every voice holds
// what it held when the reading reached the offset the first time (each
// value the stream had written by then, and the key, which is off before
// any event), but for the values that the loop's first frame sets itself:
// a driver applies a frame's events together, so those are the same both
// times whatever the end held. The previews play the intro and then the loop as many times
// as asked, from a copy of the loop's bytes, and may fade out after them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

#include "logtoevt/event_stream.h"
#include "preview/audio_renderer.h"

namespace evtdump {

struct LoopSettings {
  std::optional<std::uint64_t> offset;  // none: the stream does not loop
  unsigned passes = 1;                  // of the loop, the first included
  double fade_seconds = 0;              // after the last pass; 0: no fade
};

// The voices' state as the stream sets it, held at the loop's offset
// against the end of the stream.
class LoopCheck {
 public:
  explicit LoopCheck(std::uint64_t offset) : offset_(offset) {}

  // Takes the events of the first reading, in stream order.
  void add(const logtoevt::StreamEvent& event);

  // After the whole stream, its last event at `end_frame`: prints each
  // fault of the loop (naming the stream as `name`), and tells whether the
  // loop comes round seamlessly.
  bool check(std::string_view name, std::uint64_t end_frame) const;

  // The frame ticks of one pass of the loop, for a stream whose last event
  // is at `end_frame`: from the loop's first frame the first time to the
  // same frame the second time, which is the end's frame. Valid once
  // check() passed.
  std::uint64_t frames_per_pass(std::uint64_t end_frame) const;
  // The loop's first frame, the first time: the frame open when the reading
  // reaches the offset (before a delay event there); 0 before the offset
  // is read.
  std::uint64_t start_frame() const { return start_frame_; }

 private:
  // Period, volume, the five envelope values and the key.
  static constexpr std::size_t kValues = 8;
  struct Held {
    std::array<int, kValues> values{};
    std::array<bool, kValues> known{false, false, false, false, false, false, false, true};  // the key: off
  };

  std::uint64_t offset_;
  std::array<Held, logtoevt::kVoices> now_{};
  std::array<Held, logtoevt::kVoices> at_start_{};
  // what the events of the loop's first frame set, from the offset to the
  // next delay event: the driver applies them after going round as well
  std::array<std::array<bool, kValues>, logtoevt::kVoices> set_in_first_frame_{};
  bool reached_ = false;           // the event at the offset came
  bool inside_an_event_ = false;   // the offset is a value byte
  bool in_first_frame_ = false;    // the events read are the loop's first frame's
  std::uint64_t start_frame_ = 0;  // open when the reading reaches the offset
};

// The bytes of the loop, from its offset to the end of the stream, kept in
// an unnamed temporary file as the stream is read, to be read again for
// each further pass.
class LoopTape {
 public:
  explicit LoopTape(std::uint64_t offset) : offset_(offset) {}
  ~LoopTape();
  LoopTape(const LoopTape&) = delete;
  LoopTape& operator=(const LoopTape&) = delete;

  // Takes the next bytes of the stream, whose first is at stream offset
  // `at`; false, with the reason printed, when they cannot be kept.
  bool keep(std::span<const std::uint8_t> bytes, std::uint64_t at);
  // Feeds the loop's bytes once more to `reader`, which goes on from the
  // end of the stream; false, with the reason printed, when they cannot be
  // read back.
  bool replay(logtoevt::EventStreamReader& reader, logtoevt::StreamVisitor& visitor);

 private:
  // Prints the reason why the temporary file failed.
  bool failed();

  std::uint64_t offset_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

// The fade at the end of the sound: a gain that falls from 1 to 0 between
// two samples, and nothing after the second. Samples are counted from the
// first one rendered, whose index is given.
class Fade {
 public:
  explicit Fade(std::uint64_t first_sample) : position_(first_sample) {}
  // A fade of the sound that `settings` render: its first sample is the
  // one at --from, as the renderer counts them.
  explicit Fade(const logtoevt::PreviewSettings& settings)
      : Fade(static_cast<std::uint64_t>(std::llround(settings.from_seconds * settings.sample_rate))) {}

  // From sample `start` (full level) to `end` (silence), as the renderer
  // counts them.
  void between(std::uint64_t start, std::uint64_t end) {
    start_ = start;
    end_ = end;
  }

  // Hands the samples on to `out` (a callable taking spans of floats),
  // faded where the fade has begun.
  template <typename Out>
  void pass(std::span<const float> samples, Out&& out) {
    while (!samples.empty()) {
      if (position_ >= end_) return;
      if (position_ + samples.size() <= start_) {
        position_ += samples.size();
        out(samples);
        return;
      }
      const std::size_t n = std::min(samples.size(), scratch_.size());
      std::size_t kept = 0;
      for (; kept < n && position_ < end_; ++kept, ++position_) {
        const double gain =
            position_ < start_ ? 1.0 : static_cast<double>(end_ - position_) / static_cast<double>(end_ - start_);
        scratch_[kept] = static_cast<float>(samples[kept] * gain);
      }
      out(std::span<const float>(scratch_.data(), kept));
      samples = samples.subspan(kept);
    }
  }

 private:
  std::uint64_t position_;
  std::uint64_t start_ = UINT64_MAX;
  std::uint64_t end_ = UINT64_MAX;
  std::array<float, 1024> scratch_{};
};

// A sink whose samples fade out before they go on to another.
class FadingSink final : public logtoevt::SampleSink {
 public:
  FadingSink(logtoevt::SampleSink& out, const logtoevt::PreviewSettings& settings) : out_(out), fade_(settings) {}
  Fade& fade() { return fade_; }
  void write(std::span<const float> samples) override {
    fade_.pass(samples, [this](std::span<const float> part) { out_.write(part); });
  }

 private:
  logtoevt::SampleSink& out_;
  Fade fade_;
};

}  // namespace evtdump
