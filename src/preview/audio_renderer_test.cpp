/*
 * Hand-made event streams go through a renderer, and the float samples that come back are checked
 * for length, peak level and exact equality. Two helpers carry the tests: one encodes a single
 * note of voice 1, the other feeds a stream in pieces and then finishes it. The remaining tests
 * build a five-voice chord by hand or construct renderers with bad settings.
 */
#include "preview/audio_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace logtoevt {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Voice 1 at a period, full volume and the fastest envelope, keyed on for
// `frames` frame ticks and then off, with 30 idle frames to ring out.
Bytes one_note(int period, int frames) {
  // The leading 32 is one frame before the note. Period 300 is split as 1 x 256 + 44, giving the
  // bytes 129 and 44.
  Bytes s = {32,
             static_cast<std::uint8_t>(128 + (period >> 8)),
             static_cast<std::uint8_t>(period & 255),
             0,
             31,
             5,
             16,
             20,
             32,
             25,
             248,
             65};
  // A byte of 31 + n waits n frames up to n = 30, and 63 waits 31; 62 is left out, being the
  // closing byte. For 100 frames the loop writes 63, 63, 63, 37, which is 99, and the 32 after it
  // makes the hundredth.
  for (int left = frames - 1; left > 0; left -= 31) s.push_back(static_cast<std::uint8_t>(left >= 31 ? 63 : 31 + left));
  s.push_back(32);
  s.push_back(64);
  s.push_back(62);
  return s;
}

std::vector<float> render(const Bytes& stream, const PreviewSettings& settings, std::size_t chunk) {
  AudioRenderer renderer(settings);
  std::vector<float> samples;
  // A chunk of 0 would never advance; the last piece is cut to what remains.
  for (std::size_t at = 0; at < stream.size(); at += chunk)
    renderer.feed(std::span<const std::uint8_t>(stream.data() + at, std::min(chunk, stream.size() - at)), samples);
  renderer.finish(samples);
  return samples;
}

TEST(AudioRenderer, ChunksOfAnySizeGiveTheSameSamples) {
  const Bytes stream = one_note(300, 100);
  const std::vector<float> whole = render(stream, {}, stream.size());
  for (const std::size_t chunk : {1u, 2u, 5u}) EXPECT_EQ(render(stream, {}, chunk), whole) << chunk;
}

TEST(AudioRenderer, LengthFollowsTheFramesAndTheRelease) {
  // 131 frames at 735 samples each, then the release rings out in well
  // under a second
  const std::vector<float> samples = render(one_note(300, 100), {}, 64);
  // The 131 frames are the leading one, the note's 100 and the 30 idle ones.
  EXPECT_GE(samples.size(), 131u * 735u);
  EXPECT_LT(samples.size(), 131u * 735u + 44100u);
  float peak = 0;
  for (const float s : samples) peak = std::max(peak, std::fabs(s));
  // a fifth of full scale: the headroom of five voices
  EXPECT_NEAR(peak, 0.2f, 1e-3f);
}

TEST(AudioRenderer, PartIsTheSameSamplesAsTheWhole) {
  const Bytes stream = one_note(500, 200);
  const std::vector<float> whole = render(stream, {}, stream.size());
  PreviewSettings part;
  part.from_seconds = 1.25;
  part.to_seconds = 2.5;
  const std::vector<float> cut = render(stream, part, 3);
  // 1.25 s x 44100 is 55125, both the length of the cut and its offset in the whole. A wrong
  // length must stop the test here, before the comparison reads by it.
  ASSERT_EQ(cut.size(), 55125u);
  EXPECT_TRUE(std::equal(cut.begin(), cut.end(), whole.begin() + 55125));
}

TEST(AudioRenderer, FiveVoicesAtFullLevelReachFullScaleWithoutClipping) {
  // the same tone on all five voices, keyed on together: the waves add up
  Bytes s = {32};
  // The first byte holds voice and upper period bits: 131 for voice 1, 147 for voice 5.
  for (std::uint8_t v = 1; v <= 5; ++v) {
    // period 868, volume 31, attack at once, sustain at full level
    const Bytes voice = {static_cast<std::uint8_t>(127 + 4 * v), 100, static_cast<std::uint8_t>(v - 1),  31,
                         static_cast<std::uint8_t>(v + 4),       16,  static_cast<std::uint8_t>(v + 19), 32};
    s.insert(s.end(), voice.begin(), voice.end());
  }
  // No frame passes between these key-ons, so the waves start in phase and five fifths add up to
  // 1.
  for (std::uint8_t v = 1; v <= 5; ++v) s.push_back(static_cast<std::uint8_t>(63 + 2 * v));
  s.push_back(62);
  for (const Wave wave : {Wave::kSine, Wave::kSquare, Wave::kSaw}) {
    PreviewSettings settings;
    settings.wave = wave;
    float peak = 0;
    for (const float x : render(s, settings, s.size())) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.98f) << static_cast<int>(wave);
    EXPECT_LE(peak, 1.0f) << static_cast<int>(wave);
  }
}

TEST(AudioRenderer, MutedVoiceIsSilent) {
  PreviewSettings settings;
  // Bit 0 is voice 1, the only one the note uses.
  settings.voices = 0b11110;
  for (const float s : render(one_note(300, 50), settings, 7)) ASSERT_EQ(s, 0.0f);
}

TEST(AudioRenderer, SettingsOutOfRangeAreRefused) {
  const auto with = [](auto change) {
    PreviewSettings s;
    change(s);
    return s;
  };
  EXPECT_THROW(AudioRenderer(with([](PreviewSettings& s) { s.sample_rate = 10; })), std::invalid_argument);
  EXPECT_THROW(AudioRenderer(with([](PreviewSettings& s) { s.ticks_per_second = 0; })), std::invalid_argument);
  EXPECT_THROW(AudioRenderer(with([](PreviewSettings& s) { s.from_seconds = -1; })), std::invalid_argument);
  // Each value is valid alone; only their order is refused.
  EXPECT_THROW(AudioRenderer(with([](PreviewSettings& s) {
                 s.from_seconds = 2;
                 s.to_seconds = 1;
               })),
               std::invalid_argument);
}

}  // namespace
}  // namespace logtoevt
