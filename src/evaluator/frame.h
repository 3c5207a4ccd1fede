// The evaluation of a frame tick: the plain one, every step over every
// channel, and the incremental one, which re-evaluates only the channels
// whose registers were written since the last evaluated tick. Both give the
// same event bytes and leave the same tables.
#pragma once

#include <cstdint>

#include "log/register_map.h"
#include "state/tables.h"
#include "stream/event_writer.h"

namespace logtoevt {

// All steps of one frame tick, output included.
void evaluate_frame(Conversion& conv, EventWriter& out);

// What the incremental evaluation knows between two ticks.
struct FrameChanges {
  // The change bits (log/register_map.h) of what came since the last
  // evaluated tick. All set at start, so that the first tick evaluates in
  // full.
  std::uint32_t pending = kEveryChange;
  // Channels 1..5 (bits 0..4) whose decay2 was above 44 at the last
  // evaluated tick, before the clamp.
  std::uint8_t over_limit = 0;
};

// One frame tick that evaluates only what `changes.pending` names, then
// clears it.
void evaluate_changed_frame(Conversion& conv, EventWriter& out, FrameChanges& changes);

// `ticks` frame ticks with nothing pending before any of them, counted
// without evaluating them: the same bytes and tables as evaluate_frame.
void count_quiet_ticks(std::uint64_t ticks, Conversion& conv, EventWriter& out, const FrameChanges& changes);

}  // namespace logtoevt
