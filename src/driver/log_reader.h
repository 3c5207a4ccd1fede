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

// Splits bytes into records and runs them. A record that a chunk cuts short
// waits for the next chunk; at the end of the input it is dropped.
class LogReader {
 public:
  void feed(std::span<const std::uint8_t> bytes, Conversion& conv, EventWriter& out);
  bool inside_record() const { return needed_ != 0; }

 private:
  struct LogCursor;
  bool finish_pending(LogCursor& in, Conversion& conv, EventWriter& out);
  void run_record(int kind, LogCursor& in, Conversion& conv, EventWriter& out);
  void run_register_write(int kind, int r, int d, Conversion& conv);

  std::uint8_t kind_ = 0;    // kind byte of the record waiting for bytes
  std::uint8_t needed_ = 0;  // bytes it still needs, 0 when none waits
  std::uint8_t reg_ = 0;     // its register number, once read
};

// How a conversion ended.
enum class ConversionEnd { kEndOfInput, kInterrupted };

// Reads the whole log from `in`, block by block, and writes the event stream.
// `stop`, when given and set, ends the run at the next block boundary.
ConversionEnd run_conversion(Conversion& conv, ByteSource& in, EventWriter& out,
                             const std::atomic<bool>* stop = nullptr);

}  // namespace logtoevt
