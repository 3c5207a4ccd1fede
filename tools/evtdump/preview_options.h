// The values of the preview options: times, voice lists and waves.
#pragma once

#include <optional>
#include <string>

#include "preview/audio_renderer.h"

namespace evtdump {

// The latest time an option takes, as the renderer takes it: 10^9 s.
inline constexpr double kLatestTime = 1e9;

// "75", "75.5", "1:15", "1:15.5" or "1:01:15": seconds from the start, up
// to kLatestTime. The seconds after a colon, and the minutes after the
// hours, are below 60; the first field is not bounded ("75:00").
std::optional<double> parse_time(const std::string& text);

// Why `text` is no number from `low` to `high`, or "": decimal digits
// only, with a fraction (digits after a point) where `whole` is false; no
// sign, spaces, exponent or base.
std::string number_problem(const std::string& text, double low, double high, bool whole);

// The value of a text that number_problem let by.
double number_value(const std::string& text);

// "1,3": the voices heard, one bit each (bit 0 for voice 1).
std::optional<unsigned> parse_voices(const std::string& text);

// "sine", "square" or "saw".
std::optional<logtoevt::Wave> parse_wave(const std::string& text);

}  // namespace evtdump
