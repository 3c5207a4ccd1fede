// The drawing of an event stream: time across, one lane per voice, the
// tone period as a line (higher pitch up, on a scale of octaves), its
// thickness and colour from the volume, key-on and key-off marks, and a
// time axis in seconds at 60 frame ticks per second.
//
// The drawing stays small for songs of any length: a lane's line is a few
// paths (one per volume step) of merged horizontal runs, and everything
// that happens within one pixel column becomes one vertical stroke.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stream/event_stream.h"

namespace logtoevt {

// What a voice plays from a frame on, until its next change.
struct VoiceState {
  std::uint64_t frame = 0;
  int period = 0;
  int volume = 0;
  bool key_on = false;
};

// A key event and the period it was written with.
struct KeyMark {
  std::uint64_t frame;
  int period;
  bool on;
};

class PianoRoll {
 public:
  static constexpr int kVoices = 5;

  // Takes the tone, volume and key events; the others do not show.
  void add(const StreamEvent& event);

  // An SVG document of everything added, up to the end of `last_frame`.
  std::string svg(std::string_view title, std::uint64_t last_frame) const;

 private:
  std::array<std::vector<VoiceState>, kVoices> voices_;
  std::array<std::vector<KeyMark>, kVoices> marks_;
};

}  // namespace logtoevt
