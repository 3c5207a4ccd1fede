/*
 * Splits the register log into records and runs each one against the conversion's state: writes
 * land in the register shadows, and a tick turns them into events. run_conversion passes each
 * block to feed, which first completes a record that the block before cut, then runs one record
 * per kind byte. Between blocks the reader keeps just that cut record's kind, register and missing
 * byte count, so the blocks must reach one reader in log order.
 */
#include "driver/log_reader.h"

#include <array>

#include "evaluator/pitch.h"
#include "evaluator/register_decoding.h"
#include "evaluator/voice_model.h"
#include "stream/frame_events.h"

namespace logtoevt {

namespace {

// Outside 0..255, so a data byte of 0xFF is never taken for the end.
constexpr int kEndOfInput = -1;
constexpr int kKeyRegister = 0x28;

// Key register channel field (bits 0..2) to channel; 3 and 4 both name
// channel 4, 7 names none.
constexpr std::array<int, 8> kKeyChannel = {1, 2, 3, 4, 4, 5, 6, 0};

}  // namespace

// The bytes of the current chunk, read one at a time.
struct LogReader::LogCursor {
  const std::uint8_t* pos;
  const std::uint8_t* end;

  // The next byte of the log, or kEndOfInput.
  int read_log_byte() { return pos == end ? kEndOfInput : *pos++; }
};

// Any bit of 0xF0 means key-on: 0xF5 keys channel 5 on, 0x05 keys it off, and 0xF7 changes
// nothing.
void apply_key_register(Conversion& conv) {
  const int v = conv.shadow.port0_regs[kKeyRegister];
  const int c = kKeyChannel[static_cast<std::size_t>(v & 7)];
  if (c == 0) return;
  if ((v & 0xF0) == 0) {
    conv.channels.key_on[c] = 0;
    return;
  }
  if (c <= kOutputChannels) conv.previous.key_on[c] = 0;
  conv.channels.key_on[c] = 1;
}

void evaluate_frame(Conversion& conv, EventWriter& out) {
  decode_registers(conv);
  evaluate_voices(conv);
  map_block_multipliers(conv);
  compute_periods(conv);
  invert_sustain(conv);
  apply_period_hysteresis(conv);
  write_frame_events(conv, out);
}

void LogReader::run_register_write(int kind, int r, int d, Conversion& conv) {
  auto& regs = kind == 1 ? conv.shadow.port0_regs : conv.shadow.port1_regs;
  regs[static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(d);
  // Runs after the store, because the value is read back from the port-0 shadow. A port-1 write to
  // 0x28 therefore applies the port-0 value again.
  if (r == kKeyRegister) apply_key_register(conv);
}

// Completes the record that the previous chunk cut; false if this chunk
// ends before it is complete too.
bool LogReader::finish_pending(LogCursor& in, Conversion& conv, EventWriter&) {
  while (needed_ != 0) {
    const int b = in.read_log_byte();
    if (b == kEndOfInput) return false;
    --needed_;
    if (kind_ == 3) continue;
    // A block that ends after kind byte 1 leaves needed_ at 2: the next byte lowers it to 1 and is
    // the register, the one after lowers it to 0 and is the data.
    if (needed_ == 1) {
      reg_ = static_cast<std::uint8_t>(b);
    } else {
      run_register_write(kind_, reg_, b, conv);
    }
  }
  return true;
}

void LogReader::run_record(int kind, LogCursor& in, Conversion& conv, EventWriter& out) {
  switch (kind) {
    case 0:
      evaluate_frame(conv, out);
      return;
    case 1:
    case 2: {
      const int r = in.read_log_byte();
      if (r == kEndOfInput) {
        kind_ = static_cast<std::uint8_t>(kind), needed_ = 2;
        return;
      }
      const int d = in.read_log_byte();
      if (d == kEndOfInput) {
        kind_ = static_cast<std::uint8_t>(kind), needed_ = 1, reg_ = static_cast<std::uint8_t>(r);
        return;
      }
      run_register_write(kind, r, d, conv);
      return;
    }
    case 3:
      if (in.read_log_byte() == kEndOfInput) kind_ = 3, needed_ = 1;
      return;
    case kKeyRegister:
      apply_key_register(conv);
      return;
    default:
      return;
  }
}

void LogReader::feed(std::span<const std::uint8_t> bytes, Conversion& conv, EventWriter& out) {
  LogCursor in{bytes.data(), bytes.data() + bytes.size()};
  // The block ran out inside the cut record, so no kind byte is left to read.
  if (!finish_pending(in, conv, out)) return;
  for (int kind = in.read_log_byte(); kind != kEndOfInput; kind = in.read_log_byte()) run_record(kind, in, conv, out);
}

ConversionEnd run_conversion(Conversion& conv, ByteSource& in, EventWriter& out, const std::atomic<bool>* stop) {
  std::array<std::uint8_t, 64 * 1024> block;
  LogReader reader;
  while (stop == nullptr || !stop->load(std::memory_order_relaxed)) {
    const std::size_t n = in.read_bytes(block);
    // An interrupted read may also return 0, so the flag tells the two ends apart.
    if (n == 0) return stop != nullptr && stop->load() ? ConversionEnd::kInterrupted : ConversionEnd::kEndOfInput;
    reader.feed(std::span<const std::uint8_t>(block.data(), n), conv, out);
  }
  return ConversionEnd::kInterrupted;
}

}  // namespace logtoevt
