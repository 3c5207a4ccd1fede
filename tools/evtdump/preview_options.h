// The values of the preview options: times, voice lists and waves.
#pragma once

#include <optional>
#include <string>

#include "preview/audio_renderer.h"

namespace evtdump {

// The latest time an option takes, as the renderer takes it: 10^9 s.
inline constexpr double kLatestTime = 1e9;

// "75", "75.5", "1:15", "1:15.5" or "1:01:15": seconds from the start, up
// to kLatestTime.
std::optional<double> parse_time(const std::string& text);

// "1,3": the voices heard, one bit each (bit 0 for voice 1).
std::optional<unsigned> parse_voices(const std::string& text);

// "sine", "square" or "saw".
std::optional<logtoevt::Wave> parse_wave(const std::string& text);

}  // namespace evtdump
