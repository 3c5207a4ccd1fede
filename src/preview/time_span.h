// The part of a stream's time that a preview covers, as both previews (the
// sound and the MIDI file) take it: the rate of frame ticks, and the times
// from and to which they render.
#pragma once

#include <cmath>
#include <stdexcept>

namespace logtoevt {

// Throws std::invalid_argument naming what is wrong; to_seconds below 0
// stands for the end of the stream.
inline void check_time_span(double ticks_per_second, double from_seconds, double to_seconds) {
  if (!(ticks_per_second > 0) || !std::isfinite(ticks_per_second) || ticks_per_second > 100000)
    throw std::invalid_argument("the frame ticks per second must lie above 0 and at most 100000");
  if (!(from_seconds >= 0) || !std::isfinite(from_seconds) || from_seconds > 1e9)
    throw std::invalid_argument("the start time must be a time from 0 on");
  if (to_seconds >= 0 && (to_seconds < from_seconds || !std::isfinite(to_seconds)))
    throw std::invalid_argument("the end time must not lie before the start time");
}

}  // namespace logtoevt
