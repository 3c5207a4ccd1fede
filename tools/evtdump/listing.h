// One line per event, as aligned text or as CSV with a header row.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "logtoevt/event_stream.h"

namespace evtdump {

// "m:ss.ss", to the nearest hundredth: the time at which frame `frame`
// sounds, (frame - 1) / ticks_per_second seconds into the song. Frame 0
// (events before the first delay event of a damaged stream) sounds at 0.
std::string frame_time_text(std::uint64_t frame, double ticks_per_second);

class Listing {
 public:
  // Prints the header row at once. Times are given at `ticks_per_second`.
  // The event at `loop_offset`, if one is given, is marked "loop": in a
  // last column of CSV, after the time in text.
  Listing(std::FILE* out, bool csv, double ticks_per_second, std::optional<std::uint64_t> loop_offset = {});
  void add(const logtoevt::StreamEvent& event);

 private:
  std::FILE* out_;
  bool csv_;
  double ticks_per_second_;
  std::optional<std::uint64_t> loop_offset_;
};

}  // namespace evtdump
