// The record loop: it is fed the bytes of a register log, chunk by chunk,
// splits them into records, keeps the register shadows, applies the key
// register and runs the frame ticks. The record kinds are those of
// log/records.h.
#pragma once

#include <cstdint>
#include <span>

#include "evaluator/frame.h"
#include "state/tables.h"
#include "stream/event_writer.h"

namespace logtoevt {

// How a record loop runs a frame tick.
enum class FramePath {
  // Re-evaluates only the channels whose registers changed since the last
  // tick (evaluate_changed_frame), and counts runs of ticks without any
  // write in between as idle frames without evaluating them. The same bytes
  // and the same tables as the plain path.
  kFast,
  // evaluate_frame in full at every tick: the reference.
  kPlain,
};

// Splits bytes into records and runs them. A record that a chunk cuts short
// waits for the next chunk; at the end of the input it is dropped. A loop
// serves one conversion from its start; it keeps what the fast path knows
// about the channels between calls.
class RecordLoop {
 public:
  RecordLoop() = default;
  explicit RecordLoop(FramePath path) : path_(path) {}

  // Runs the records of the next bytes of the log.
  void feed(std::span<const std::uint8_t> bytes, Conversion& conv, EventWriter& out);
  // True when the bytes so far end inside a record.
  bool inside_record() const { return needed_ != 0; }

 private:
  struct LogCursor;
  bool finish_pending(LogCursor& in, Conversion& conv);
  void run_record(int kind, LogCursor& in, Conversion& conv, EventWriter& out);
  void run_register_write(int kind, int r, int d, Conversion& conv);
  template <bool kRouted>
  void run_records_fast(LogCursor& in, Conversion& conv, EventWriter& out);
  void run_frame_tick(Conversion& conv, EventWriter& out);
  // inline: defined, and used, in record_loop.cpp alone
  inline const std::uint8_t* run_tick_bytes(const std::uint8_t* pos, const std::uint8_t* end, Conversion& conv,
                                            EventWriter& out);

  FramePath path_ = FramePath::kFast;
  std::uint8_t kind_ = 0;    // kind byte of the record waiting for bytes
  std::uint8_t needed_ = 0;  // bytes it still needs, 0 when none waits
  std::uint8_t reg_ = 0;     // its register number, once read
  FrameChanges changes_;     // what the next tick must evaluate
};

// The end of the log: with keep_end, the idle ticks after the last delay
// event go into the stream as one more delay event.
void finish_conversion(Conversion& conv, EventWriter& out);

}  // namespace logtoevt
