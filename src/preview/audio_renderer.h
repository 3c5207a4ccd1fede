// An audio preview of an event stream: the five voices rendered to sound,
// fed the stream in chunks of any size.
//
// The model: a voice sounds at K / (period + 1) Hz (preview/notes.h) with
// the chosen wave; its volume v (0..31) is 3 dB a step, an amplitude of
// 10^(-3 (31 - v) / 20); its envelope (preview/envelope.h) starts its
// attack at every key-on event and its release at key off, and adds its
// attenuation to the volume's. Frame f of the stream starts at
// (f - 1) / ticks_per_second seconds. The voices are mixed with a fixed
// headroom: each is a fifth of full scale, so five voices at full level
// cannot clip. Output is mono, 32-bit floats from -1 to 1. The same stream
// and settings give the same samples every time.
//
// Memory is fixed: a block of samples is handed to the sink whenever it
// fills, and at the end of every feed and of finish.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "logtoevt/event_stream.h"
#include "preview/envelope.h"

namespace logtoevt {

enum class Wave : std::uint8_t { kSine, kSquare, kSaw };

struct PreviewSettings {
  int sample_rate = 44100;       // 1000..384000
  double ticks_per_second = 60;  // frame ticks per second, above 0
  unsigned voices = 0x1F;        // bit v - 1 for voice v; the others are muted
  Wave wave = Wave::kSine;
  double from_seconds = 0;  // the first sample is the one at this time
  double to_seconds = -1;   // samples end before this time; below 0: at the end
};

// Receives the samples as they are rendered.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  virtual void write(std::span<const float> samples) = 0;
};

class AudioRenderer {
 public:
  // Throws std::invalid_argument for settings out of their ranges.
  explicit AudioRenderer(const PreviewSettings& settings);

  // Renders what the next bytes of the stream describe up to their last
  // frame. The vector form appends the samples to `samples`.
  void feed(std::span<const std::uint8_t> stream, SampleSink& sink);
  void feed(std::span<const std::uint8_t> stream, std::vector<float>& samples);

  // Renders one decoded event, for callers that read the stream
  // themselves; feed and add are not to be mixed.
  void add(const StreamEvent& event, SampleSink& sink);

  // The end of the stream (its last frame at `last_frame` for callers of
  // add): renders the last frame, then lets the voices ring out,
  // for at most a second, until all are silent.
  void finish(SampleSink& sink);
  void finish(std::vector<float>& samples);
  void finish(std::uint64_t last_frame, SampleSink& sink);

  // Rendering stops once `stop` is set (Ctrl-C), within a block of samples
  // however long the delays of the stream are.
  void stop_on(const std::atomic<bool>* stop) { stop_ = stop; }
  bool stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

  // Past the end of the requested part, or stopped: more of the stream
  // changes nothing.
  bool done() const { return position_ >= end_sample_ || stopped(); }
  // The reader of feed: its framing faults and frame clock.
  const EventStreamReader& reader() const { return reader_; }
  const PreviewSettings& settings() const { return settings_; }

 private:
  struct Voice {
    Envelope envelope;
    int period = 0;
    int volume = 0;
    bool keyed = false;
    std::uint32_t phase = 0;      // of the wave, a full turn being 2^32
    std::uint32_t increment = 0;  // per sample; 0 for silence
  };
  class Events;

  // The first sample of a frame.
  std::uint64_t frame_sample(std::uint64_t frame) const;
  // Renders every sample before `sample`.
  void render_until(std::uint64_t sample, SampleSink& sink);
  // Moves the voices on without sound, up to the first sample asked for.
  void skip(std::uint64_t count);
  // Renders `count` samples into the block.
  void synthesize(std::size_t count);
  void step_envelopes(std::uint64_t steps);
  void flush(SampleSink& sink);
  void apply(const StreamEvent& event);
  bool all_silent() const;

  PreviewSettings settings_;
  EventStreamReader reader_;
  std::array<Voice, kVoices> voices_{};
  std::uint64_t position_ = 0;  // samples rendered or skipped so far
  std::uint64_t start_sample_ = 0;
  std::uint64_t end_sample_;
  // generator steps: 7,670,454 per (432 x sample rate) samples
  std::uint64_t envelope_clock_ = 0;
  std::uint32_t envelope_counter_ = 0;
  std::array<float, 4096> block_{};
  std::size_t filled_ = 0;
  const std::atomic<bool>* stop_ = nullptr;
};

}  // namespace logtoevt
