// Any bytes as an event stream, through both previews. The sound must not
// depend on how the stream is cut into chunks, every sample must be a
// number within full scale, and the piano roll must be a complete document.
//
// Input: one byte chooses the wave and the voices, one the sample rate and
// the frame ticks per second, one the part's start and length (at most two
// seconds, so that long delays stay quick), one where the stream is cut;
// the rest is the stream.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "preview/audio_renderer.h"
#include "preview/piano_roll.h"

namespace {

[[noreturn]] void broken(const char* rule) {
  std::fprintf(stderr, "preview broken: %s\n", rule);
  std::abort();
}

std::vector<float> render(const logtoevt::PreviewSettings& settings, std::span<const std::uint8_t> stream,
                          std::size_t cut) {
  logtoevt::AudioRenderer renderer(settings);
  std::vector<float> samples;
  renderer.feed(stream.first(cut), samples);
  renderer.feed(stream.subspan(cut), samples);
  renderer.finish(samples);
  return samples;
}

// Draws the stream and checks the document's two ends.
void draw(const logtoevt::PreviewSettings& settings, std::span<const std::uint8_t> stream) {
  struct Roll final : logtoevt::StreamVisitor {
    explicit Roll(const logtoevt::PictureSettings& s) : roll(s) {}
    void on_event(const logtoevt::StreamEvent& e) override { roll.add(e); }
    void on_fault(logtoevt::StreamFault, std::uint64_t, std::uint8_t) override {}
    logtoevt::PianoRoll roll;
  } visitor({settings.ticks_per_second, settings.from_seconds, settings.to_seconds});
  logtoevt::EventStreamReader reader;
  reader.feed(stream, visitor);
  reader.finish(visitor);
  const std::string svg = visitor.roll.svg("fuzz", reader.frame());
  if (svg.rfind("<svg ", 0) != 0 || svg.size() < 8 || svg.substr(svg.size() - 7) != "</svg>\n")
    broken("the picture is not a whole document");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  logtoevt::PreviewSettings settings;
  settings.wave = static_cast<logtoevt::Wave>(data[0] % 3);
  settings.voices = (data[0] >> 2) & 0x1F;
  settings.sample_rate = 1000 + (data[1] & 7) * 1000;
  settings.ticks_per_second = (data[1] & 8) != 0 ? 50 : 60;
  settings.from_seconds = (data[2] & 15) * 0.25;
  settings.to_seconds = settings.from_seconds + ((data[2] >> 4) + 1) * 0.125;
  const std::span<const std::uint8_t> stream(data + 4, size - 4);
  const std::size_t cut = stream.empty() ? 0 : data[3] % (stream.size() + 1);
  const std::vector<float> whole = render(settings, stream, stream.size());
  if (render(settings, stream, cut) != whole) broken("the sound depends on where the stream is cut");
  for (const float s : whole)
    if (!std::isfinite(s) || std::fabs(s) > 1.0f) broken("a sample beyond full scale");
  draw(settings, stream);
  return 0;
}
