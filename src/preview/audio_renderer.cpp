#include "preview/audio_renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "preview/notes.h"
#include "preview/time_span.h"

namespace logtoevt {

namespace {

constexpr std::uint64_t kChipClock = 7670454;
constexpr std::uint64_t kClocksPerEnvelopeStep = 432;  // 144 per sample, every third sample
constexpr int kVolumeUnits = 32;                       // 3 dB of attenuation per volume step
constexpr float kHeadroom = 1.0f / kVoices;
constexpr int kSineBits = 10;
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
// A chunk of skipped samples, small enough that its generator steps fit
// in 64 bits.
constexpr std::uint64_t kSkipChunk = std::uint64_t{1} << 32;
// Samples skipped before the stop flag is looked at again: some 24 s of
// sound at 44100 Hz, a few milliseconds of work.
constexpr std::uint64_t kSkipBetweenStops = std::uint64_t{1} << 20;

// Amplitude of every attenuation short of silence: 10^(-dB / 20).
const std::array<float, kSilentAttenuation>& amplitudes() {
  static const std::array<float, kSilentAttenuation> table = [] {
    std::array<float, kSilentAttenuation> t{};
    for (std::size_t i = 0; i < t.size(); ++i)
      t[i] = static_cast<float>(std::pow(10.0, -static_cast<double>(i) * kAttenuationDecibels / 20.0));
    return t;
  }();
  return table;
}

// One turn of a sine, with the first entry repeated at the end for
// interpolation.
const std::array<float, (1 << kSineBits) + 1>& sine_table() {
  static const std::array<float, (1 << kSineBits) + 1> table = [] {
    std::array<float, (1 << kSineBits) + 1> t{};
    for (std::size_t i = 0; i < t.size(); ++i)
      t[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / (1 << kSineBits)));
    return t;
  }();
  return table;
}

// The correction that takes the corner off a jump of the wave at phase 0,
// spread over one sample on each side (t and dt in turns).
double band_limit_step(double t, double dt) {
  if (t < dt) {
    const double x = t / dt;
    return x + x - x * x - 1.0;
  }
  if (t > 1.0 - dt) {
    const double x = (t - 1.0) / dt;
    return x * x + x + x + 1.0;
  }
  return 0.0;
}

// The wave at a phase, from -1 to 1; square and saw without the overtones
// that would fold back below the sample rate's half.
float wave_sample(Wave wave, std::uint32_t phase, std::uint32_t increment) {
  if (wave == Wave::kSine) {
    const auto& sine = sine_table();
    const std::uint32_t index = phase >> (32 - kSineBits);
    const float fraction =
        static_cast<float>(phase & ((1u << (32 - kSineBits)) - 1)) * (1.0f / (1u << (32 - kSineBits)));
    return sine[index] + (sine[index + 1] - sine[index]) * fraction;
  }
  constexpr double kTurn = 4294967296.0;
  const double t = phase / kTurn;
  const double dt = increment / kTurn;
  if (wave == Wave::kSaw) return static_cast<float>(2.0 * t - 1.0 - band_limit_step(t, dt));
  const double half = t < 0.5 ? t + 0.5 : t - 0.5;
  return static_cast<float>((t < 0.5 ? 1.0 : -1.0) + band_limit_step(t, dt) - band_limit_step(half, dt));
}

// Samples to the first sample at or after a time.
std::uint64_t seconds_to_sample(double seconds, int sample_rate) {
  return static_cast<std::uint64_t>(std::llround(seconds * sample_rate));
}

// The settings as given, or an exception that names what is wrong.
const PreviewSettings& checked(const PreviewSettings& s) {
  if (s.sample_rate < 1000 || s.sample_rate > 384000)
    throw std::invalid_argument("the sample rate must lie within 1000 to 384000 Hz");
  check_time_span(s.ticks_per_second, s.from_seconds, s.to_seconds);
  return s;
}

// A sink that appends to a vector.
class VectorSink final : public SampleSink {
 public:
  explicit VectorSink(std::vector<float>& samples) : samples_(samples) {}
  void write(std::span<const float> samples) override {
    samples_.insert(samples_.end(), samples.begin(), samples.end());
  }

 private:
  std::vector<float>& samples_;
};

}  // namespace

// Hands the reader's events to the renderer.
class AudioRenderer::Events final : public StreamVisitor {
 public:
  Events(AudioRenderer& renderer, SampleSink& sink) : renderer_(renderer), sink_(sink) {}
  void on_event(const StreamEvent& event) override { renderer_.add(event, sink_); }
  void on_fault(StreamFault, std::uint64_t, std::uint8_t) override {}

 private:
  AudioRenderer& renderer_;
  SampleSink& sink_;
};

AudioRenderer::AudioRenderer(const PreviewSettings& settings)
    : settings_(checked(settings)),
      start_sample_(seconds_to_sample(settings.from_seconds, settings.sample_rate)),
      end_sample_(settings.to_seconds < 0 ? kNever : seconds_to_sample(settings.to_seconds, settings.sample_rate)) {
  settings_.voices &= (1u << kVoices) - 1;
}

std::uint64_t AudioRenderer::frame_sample(std::uint64_t frame) const {
  if (frame == 0) return 0;
  const double at = std::floor(static_cast<double>(frame - 1) * settings_.sample_rate / settings_.ticks_per_second);
  return at >= 0x1p62 ? std::uint64_t{1} << 62 : static_cast<std::uint64_t>(at);
}

void AudioRenderer::feed(std::span<const std::uint8_t> stream, SampleSink& sink) {
  if (done()) return;
  Events events(*this, sink);
  reader_.feed(stream, events);
  flush(sink);
}

void AudioRenderer::feed(std::span<const std::uint8_t> stream, std::vector<float>& samples) {
  VectorSink sink(samples);
  feed(stream, sink);
}

void AudioRenderer::add(const StreamEvent& event, SampleSink& sink) {
  if (done()) return;
  render_until(frame_sample(event.frame), sink);
  apply(event);
}

void AudioRenderer::finish(SampleSink& sink) {
  Events events(*this, sink);
  reader_.finish(events);
  finish(reader_.frame(), sink);
}

void AudioRenderer::finish(std::vector<float>& samples) {
  VectorSink sink(samples);
  finish(sink);
}

void AudioRenderer::finish(std::uint64_t last_frame, SampleSink& sink) {
  render_until(frame_sample(last_frame + 1), sink);
  const std::uint64_t limit = position_ + static_cast<std::uint64_t>(settings_.sample_rate);
  while (!done() && position_ < limit && !all_silent()) render_until(std::min(limit, position_ + 256), sink);
  flush(sink);
}

bool AudioRenderer::all_silent() const {
  for (std::size_t v = 0; v < kVoices; ++v) {
    if ((settings_.voices >> v & 1) == 0) continue;
    const Voice& voice = voices_[v];
    if (voice.increment != 0 && !voice.envelope.finished()) return false;
  }
  return true;
}

void AudioRenderer::apply(const StreamEvent& event) {
  if (event.channel < 1 || event.channel > kVoices) return;
  Voice& voice = voices_[event.channel - 1u];
  EnvelopeRates& rates = voice.envelope.rates;
  switch (event.kind) {
    case EventKind::kTone: {
      voice.period = event.period;
      const double hz = period_frequency(event.period);
      const double turns = hz / settings_.sample_rate;
      voice.increment = hz > 0 && turns < 0.5 ? static_cast<std::uint32_t>(std::llround(turns * 4294967296.0)) : 0;
      break;
    }
    case EventKind::kVolume:
      voice.volume = std::clamp(event.value, 0, 31);
      break;
    case EventKind::kAttack:
      rates.attack = attack_rate(event.value);
      break;
    case EventKind::kDecay1:
      rates.decay1 = decay1_rate(event.value);
      break;
    case EventKind::kDecay2:
      rates.decay2 = decay2_rate(event.value);
      break;
    case EventKind::kSustain:
      rates.sustain_level = sustain_attenuation(event.value);
      break;
    case EventKind::kRelease:
      rates.release = release_rate(event.value);
      break;
    case EventKind::kKey:
      // a key-on event restarts the attack also on a voice keyed on: the
      // stream repeats key on for a key off and on within one frame tick
      if (event.value != 0) {
        voice.envelope.key_on();
        voice.phase = 0;
      } else {
        voice.envelope.key_off();
      }
      voice.keyed = event.value != 0;
      break;
    default:
      break;
  }
}

void AudioRenderer::render_until(std::uint64_t sample, SampleSink& sink) {
  const std::uint64_t target = std::min(sample, end_sample_);
  // a chunk at a time, so that a stop is seen however far the part starts
  while (position_ < start_sample_ && position_ < target && !stopped()) {
    const std::uint64_t count = std::min({target, start_sample_, position_ + kSkipBetweenStops}) - position_;
    skip(count);
    position_ += count;
  }
  while (position_ < target && !stopped()) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(target - position_, block_.size() - filled_));
    synthesize(count);
    position_ += count;
    if (filled_ == block_.size()) flush(sink);
  }
}

void AudioRenderer::step_envelopes(std::uint64_t steps) {
  const unsigned heard = settings_.voices;
  for (; steps > 0; --steps) {
    bool moving = false;
    for (std::size_t v = 0; v < kVoices; ++v)
      if ((heard >> v & 1) != 0 && !voices_[v].envelope.holding()) moving = true;
    if (!moving) {
      envelope_counter_ += static_cast<std::uint32_t>(steps);
      return;
    }
    ++envelope_counter_;
    for (std::size_t v = 0; v < kVoices; ++v)
      if ((heard >> v & 1) != 0) voices_[v].envelope.step(envelope_counter_);
  }
}

void AudioRenderer::skip(std::uint64_t count) {
  const std::uint64_t per_step = kClocksPerEnvelopeStep * static_cast<std::uint64_t>(settings_.sample_rate);
  while (count > 0) {
    const std::uint64_t n = std::min(count, kSkipChunk);
    const std::uint64_t clock = envelope_clock_ + n * kChipClock;
    step_envelopes(clock / per_step);
    envelope_clock_ = clock % per_step;
    for (Voice& voice : voices_) voice.phase += static_cast<std::uint32_t>(n * voice.increment);
    count -= n;
  }
}

void AudioRenderer::synthesize(std::size_t count) {
  const std::uint64_t per_step = kClocksPerEnvelopeStep * static_cast<std::uint64_t>(settings_.sample_rate);
  const auto& amplitude = amplitudes();
  const unsigned heard = settings_.voices;
  for (std::size_t i = 0; i < count; ++i) {
    envelope_clock_ += kChipClock;
    while (envelope_clock_ >= per_step) {
      envelope_clock_ -= per_step;
      ++envelope_counter_;
      for (std::size_t v = 0; v < kVoices; ++v)
        if ((heard >> v & 1) != 0) voices_[v].envelope.step(envelope_counter_);
    }
    float mix = 0;
    for (std::size_t v = 0; v < kVoices; ++v) {
      Voice& voice = voices_[v];
      const std::uint32_t phase = voice.phase;
      voice.phase += voice.increment;
      if ((heard >> v & 1) == 0 || voice.increment == 0) continue;
      const int attenuation = voice.envelope.attenuation() + kVolumeUnits * (31 - voice.volume);
      if (attenuation >= kSilentAttenuation) continue;
      mix += amplitude[static_cast<std::size_t>(attenuation)] * wave_sample(settings_.wave, phase, voice.increment);
    }
    block_[filled_++] = std::clamp(mix * kHeadroom, -1.0f, 1.0f);
  }
}

void AudioRenderer::flush(SampleSink& sink) {
  if (filled_ == 0) return;
  sink.write(std::span<const float>(block_.data(), filled_));
  filled_ = 0;
}

}  // namespace logtoevt
