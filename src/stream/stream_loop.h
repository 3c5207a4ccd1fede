// A song that loops, in its event stream: where a capture starts to repeat
// itself, and the stream cut after one pass of the loop, with what a driver
// needs at the end to go round it without a seam.
//
// Both work on the stream as the converter wrote it, reading it the way a
// playback driver does: a voice holds the value byte of the last event of
// each kind (the whole period for tone events) and its key state, from all
// zero at the start. Frames are numbered as the listing numbers them, the
// first frame tick of the log being frame 1.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "logtoevt/converter.h"

namespace logtoevt {

// A loop: its first frame and its length in frames.
struct LoopPlace {
  std::uint64_t first_frame = 0;
  std::uint64_t frames = 0;
};

// The stream cut after one pass of its loop.
struct LoopCut {
  // Where a driver that reaches the end goes on reading: the first byte of
  // the events of the loop's first frame, just after its delay event.
  std::uint64_t offset = 0;
  // Bytes of the stream as written that belong to frames after the pass.
  std::uint64_t bytes_cut = 0;
  std::uint64_t bytes = 0;  // of the cut stream
};

// The most frames that the search of a loop takes: 19 hours 25 minutes at
// 60 frames a second, searched in 48 MiB.
inline constexpr std::uint64_t kMaxLoopSearchFrames = std::uint64_t{1} << 22;

// The frame clock after the last event of `stream`: the frame of its last
// delay event.
std::uint64_t stream_frames(std::span<const std::uint8_t> stream);

// The shortest period P, then the earliest frame S, such that from S to
// the end of the log (the stream's frames and then `trailing_idle_ticks`
// idle ones) the voices hold the same values every P frames, and are keyed
// on in the same frames, with at least one whole repeat after the first
// pass, and a note keyed on in the pass. Memory: 12 bytes per frame, for
// the length of the call. None for a log of more than kMaxLoopSearchFrames.
std::optional<LoopPlace> find_loop(std::span<const std::uint8_t> stream, std::uint64_t trailing_idle_ticks);

// Writes `stream` up to the end of the loop's first pass (frame S + P - 1)
// and then closes it: the delay event of frame S + P, which carries the idle
// ticks before it, and the events that bring every voice from what it holds
// there to what it held at the end of frame S, leaving out what the events
// of frame S set again themselves. Frame S gets a delay event of its own
// even when nothing changed in it, so that the driver, going on after that
// delay event, counts the idle ticks that follow from the loop's start.
LoopCut write_looped_stream(std::span<const std::uint8_t> stream, LoopPlace loop, ByteSink& out);

// Both, sharing one walk over the stream: the loop found and the stream cut
// after its first pass written, or nothing written when there is no loop
// (`too_long` when the log is too long to search).
struct FoundLoop {
  LoopPlace place;
  LoopCut cut;
};
std::optional<FoundLoop> write_loop_found(std::span<const std::uint8_t> stream, std::uint64_t trailing_idle_ticks,
                                          ByteSink& out, bool& too_long);

}  // namespace logtoevt
