// The reading loop: records of the register log, the register shadows, the
// key register and the frame ticks.
//
//   kind 0        frame tick          1 byte
//   kind 1 r d    port-0 write        3 bytes
//   kind 2 r d    port-1 write        3 bytes
//   kind 3 x      PSG byte, skipped   2 bytes
//   kind 4..255   unassigned          1 byte (40 re-applies the key register)
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "state/tables.h"
#include "stream/event_writer.h"

namespace logtoevt {

// Where register-log bytes come from. Returns how many bytes it put into
// `into`, 0 at the end of the input; a failing read throws a Failure.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::size_t read_bytes(std::span<std::uint8_t> into) = 0;
};

// Applies port0_regs[0x28] to key_on; a key-on also clears the last written
// key state so that the next tick writes the key-on again.
void apply_key_register(Conversion& conv);

// All steps of one frame tick, output included.
void evaluate_frame(Conversion& conv, EventWriter& out);

// How a reader runs a frame tick.
enum class FramePath {
  // Re-evaluates only the channels whose registers changed since the last
  // tick, and counts runs of ticks without any write in between as idle
  // frames without evaluating them. The same bytes and the same tables as
  // the plain path.
  kFast,
  // evaluate_frame in full at every tick: the reference.
  kPlain,
};

// Splits bytes into records and runs them. A record that a chunk cuts short
// waits for the next chunk; at the end of the input it is dropped. A reader
// serves one conversion from its start; it keeps what the fast path knows
// about the channels between calls.
class LogReader {
 public:
  LogReader() = default;
  explicit LogReader(FramePath path) : path_(path) {}

  void feed(std::span<const std::uint8_t> bytes, Conversion& conv, EventWriter& out);
  // Runs `ticks` frame ticks, as a run of 0 bytes would; not inside a record.
  void feed_ticks(std::uint64_t ticks, Conversion& conv, EventWriter& out);
  bool inside_record() const { return needed_ != 0; }

 private:
  struct LogCursor;
  bool finish_pending(LogCursor& in, Conversion& conv, EventWriter& out);
  void run_record(int kind, LogCursor& in, Conversion& conv, EventWriter& out);
  void run_register_write(int kind, int r, int d, Conversion& conv);
  void run_records_fast(LogCursor& in, Conversion& conv, EventWriter& out);
  const std::uint8_t* run_ticks(const std::uint8_t* pos, const std::uint8_t* end, Conversion& conv, EventWriter& out);
  std::uint32_t run_key_register(Conversion& conv);
  void frame_tick(Conversion& conv, EventWriter& out);
  void evaluate_changed_frame(Conversion& conv, EventWriter& out);
  void run_quiet_ticks(std::uint64_t ticks, Conversion& conv, EventWriter& out) const;

  FramePath path_ = FramePath::kFast;
  std::uint8_t kind_ = 0;    // kind byte of the record waiting for bytes
  std::uint8_t needed_ = 0;  // bytes it still needs, 0 when none waits
  std::uint8_t reg_ = 0;     // its register number, once read
  // Channels 1..5 (bits 0..4) whose decay2 was above 44 at the last
  // evaluated tick, before the clamp.
  std::uint8_t over_limit_ = 0;
  // What came since the last evaluated tick, a byte per kind of change, bit
  // c - 1 in each for channel c: pitch registers, voice registers, total
  // levels, key register applications. All set at start, so that the first
  // tick evaluates in full.
  std::uint32_t changes_ = 0x1F3F3F3F;
};

// How a conversion ended.
enum class ConversionEnd { kEndOfInput, kInterrupted };

// Reads the whole log from `in`, block by block, and writes the event stream.
// `stop`, when given and set, ends the run at the next block boundary.
ConversionEnd run_conversion(Conversion& conv, ByteSource& in, EventWriter& out,
                             const std::atomic<bool>* stop = nullptr);

// Bytes a conversion reads at a time.
inline constexpr std::size_t kLogBlockSize = std::size_t{64} * 1024;

}  // namespace logtoevt
