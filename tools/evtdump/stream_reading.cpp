#include "evtdump/stream_reading.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

#include "evtdump/ogg_serial.h"

namespace evtdump {

namespace {

// The first bytes of the stream, gathered before any is fed where they
// name an Ogg stream, so that its serial is the same however a pipe hands
// them on.
class StreamStart {
 public:
  // Takes what of `bytes` fits, and returns the rest.
  std::span<const std::uint8_t> gather(std::span<const std::uint8_t> bytes) {
    const std::size_t n = std::min(bytes.size(), bytes_.size() - size_);
    std::copy_n(bytes.begin(), n, bytes_.begin() + static_cast<std::ptrdiff_t>(size_));
    size_ += n;
    return bytes.subspan(n);
  }
  bool full() const { return size_ == bytes_.size(); }
  std::span<const std::uint8_t> bytes() const { return std::span(bytes_).first(size_); }

 private:
  std::array<std::uint8_t, 4096> bytes_;
  std::size_t size_ = 0;
};

// The Ogg stream's serial: the same stream's start and the same options of
// the sound give the same one.
std::uint32_t serial_of_sound(std::span<const std::uint8_t> start, const logtoevt::PreviewSettings& p) {
  const double numbers[] = {static_cast<double>(p.sample_rate), p.ticks_per_second, static_cast<double>(p.voices),
                            static_cast<double>(p.wave),        p.from_seconds,     p.to_seconds};
  std::uint8_t options[sizeof numbers];
  std::memcpy(options, numbers, sizeof numbers);
  return serial_of(options, serial_of(start));
}

}  // namespace

// Only a stream read to its end can end in an event cut short: where the
// outputs stop the reading, a block may end within an event that the next
// block completes.
Reading read_stream(logtoevt::FileHandle& in, const std::string& name, logtoevt::EventStreamReader& reader, Dump& dump,
                    const Renders& renders, const logtoevt::PreviewSettings& settings, const std::atomic<bool>* stop) {
  SoundFile* sound = renders.sound;
  std::array<std::uint8_t, std::size_t{64} * 1024> block;
  StreamStart start;
  bool naming = sound != nullptr && sound->awaits_name();
  bool kept = true;
  const auto feed = [&](std::span<const std::uint8_t> bytes) {
    if (renders.tape != nullptr) kept = renders.tape->keep(bytes, reader.bytes_read()) && kept;
    reader.feed(bytes, dump);
  };
  const auto name_the_sound = [&] {
    sound->name_stream(serial_of_sound(start.bytes(), settings));
    naming = false;
    feed(start.bytes());
  };
  while (!reader.lost_framing()) {
    if (renders.complete() || renders.broken()) return Reading::kStopped;
    if (stop != nullptr && stop->load()) return Reading::kStopped;
    const logtoevt::IoResult r = in.read(block);
    if (r.error == EINTR) continue;
    if (r.error != 0) {
      std::fprintf(stderr, "evtdump: %s: %s\n", name.c_str(), std::strerror(r.error));
      return Reading::kFailed;
    }
    // a writer that the same Ctrl-C ended has not cut the stream short
    if (stop != nullptr && stop->load()) return Reading::kStopped;
    if (r.count == 0) break;
    std::span<const std::uint8_t> got(block.data(), r.count);
    if (naming) {
      got = start.gather(got);
      if (!start.full()) continue;
      name_the_sound();
    }
    feed(got);
    if (!kept) return Reading::kFailed;
  }
  if (naming) name_the_sound();
  reader.finish(dump);
  return kept ? Reading::kToTheEnd : Reading::kFailed;
}

std::optional<std::uint64_t> play_the_loop(const LoopSettings& loop, const LoopCheck& check, LoopTape& tape,
                                           logtoevt::EventStreamReader& reader, Dump& dump, const Renders& renders,
                                           FadingSink* fading, const logtoevt::PreviewSettings& p,
                                           const std::atomic<bool>* stop) {
  const std::uint64_t end = reader.frame();
  const std::uint64_t last_pass_end = end + std::uint64_t{loop.passes - 1} * check.frames_per_pass(end);
  const auto fade_frames = static_cast<std::uint64_t>(std::floor(loop.fade_seconds * p.ticks_per_second + 1e-9));
  const std::uint64_t last = last_pass_end + fade_frames;
  if (fade_frames > 0) {
    // from the end of the last pass's last frame to the end of the fade's
    const auto end_of = [&p](std::uint64_t frame) {
      return static_cast<std::uint64_t>(std::floor(static_cast<double>(frame) * p.sample_rate / p.ticks_per_second));
    };
    if (fading != nullptr) fading->fade().between(end_of(last_pass_end), end_of(last));
    if (renders.stems != nullptr) renders.stems->fade_between(end_of(last_pass_end), end_of(last));
  }
  dump.replay_until(last);
  Renders playing = renders;
  playing.to_the_end = false;
  while (reader.frame() < last && !playing.complete() && !playing.broken() && !(stop != nullptr && stop->load()))
    if (!tape.replay(reader, dump)) return std::nullopt;
  return last;
}

}  // namespace evtdump
