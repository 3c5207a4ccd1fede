// The record loop: it is fed the bytes of a register log, chunk by chunk,
// splits them into records, keeps the register shadows, applies the key
// register and runs the frame ticks. The record kinds are those of
// log/records.h.
#pragma once

#include <cstdint>
#include <span>

#include "evaluator/frame.h"
#include "logtoevt/chip_watcher.h"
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
  // Tells `watcher` (none: nobody) where the chip's notes may change, on
  // the fast path; the plain one tells nobody. Without a watcher the loop
  // runs the code it runs unwatched, with one: an instantiation of its own.
  void watch(ChipWatcher* watcher) { watcher_ = path_ == FramePath::kFast ? watcher : nullptr; }

 private:
  struct LogCursor;
  bool finish_pending(LogCursor& in, Conversion& conv);
  void run_record(int kind, LogCursor& in, Conversion& conv, EventWriter& out);
  void run_register_write(int kind, int r, int d, Conversion& conv);
  template <bool kRouted, bool kWatched>
  void run_records_fast(LogCursor& in, Conversion& conv, EventWriter& out);
  void run_frame_tick(Conversion& conv, EventWriter& out);
  // inline: defined, and used, in record_loop.cpp alone
  template <bool kWatched>
  inline const std::uint8_t* run_tick_bytes(const std::uint8_t* pos, const std::uint8_t* end, Conversion& conv,
                                            EventWriter& out);
  // What the watcher is told (with_write_told beside the loop, the rest in
  // record_loop_watch.cpp).
  std::uint32_t with_write_told(std::uint32_t changes, Conversion& conv);
  void tell_key_register(const Conversion& conv);
  void tell_frame_end(const Conversion& conv);

  FramePath path_ = FramePath::kFast;
  std::uint8_t kind_ = 0;    // kind byte of the record waiting for bytes
  std::uint8_t needed_ = 0;  // bytes it still needs, 0 when none waits
  std::uint8_t reg_ = 0;     // its register number, once read
  FrameChanges changes_;     // what the next tick must evaluate

  static constexpr std::uint8_t kWatchSamples = 1;  // a DAC data write
  static constexpr std::uint8_t kWatchEvent = 2;    // a key register, the DAC enable, or asked
  ChipWatcher* watcher_ = nullptr;
  // What the watcher is to be told at the next tick besides the writes of
  // changes_: kWatchSamples, kWatchEvent.
  std::uint8_t watch_ = 0;
};

// The chip's registers of `conv` as a watcher reads them.
ChipRegisters chip_registers(const Conversion& conv);

// The end of the log: with keep_end, the idle ticks after the last delay
// event go into the stream as one more delay event.
void finish_conversion(Conversion& conv, EventWriter& out);

}  // namespace logtoevt
