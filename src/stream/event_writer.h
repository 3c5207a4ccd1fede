// The event bytes of a conversion go through one buffer to a sink. Bytes are
// collected in a fixed block and handed over a block at a time, so the file
// sees one write per block, never one per byte.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/failure.h"

namespace logtoevt {

// Where event bytes end up: a file, a vector, a test's fault injector.
// A sink that cannot take the bytes throws a Failure.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write_bytes(std::span<const std::uint8_t> bytes) = 0;
};

class EventWriter {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{64} * 1024;

  explicit EventWriter(ByteSink& sink) : sink_(&sink) {}
  EventWriter(const EventWriter&) = delete;
  EventWriter& operator=(const EventWriter&) = delete;

  // Appends one event byte. Only 0..255 is a byte.
  void write_event_byte(int value) {
    if (value < 0 || value > 255) throw Failure(messages::kIllegalFunctionCall, FailureSite::kEventByteRange);
    block_[used_++] = static_cast<std::uint8_t>(value);
    if (used_ == kBlockSize) flush();
  }

  // Appends `count` copies of one event byte, a block at a time.
  void write_event_bytes(int value, std::uint64_t count) {
    if (value < 0 || value > 255) throw Failure(messages::kIllegalFunctionCall, FailureSite::kEventByteRange);
    while (count != 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kBlockSize - used_));
      std::memset(block_.data() + used_, value, n);
      used_ += n;
      count -= n;
      if (used_ == kBlockSize) flush();
    }
  }

  // Hands every buffered byte to the sink. The buffer is emptied first, so a
  // sink that fails does not get the same bytes again from a later flush.
  void flush() {
    const std::size_t n = used_;
    used_ = 0;
    flushed_before_ += n;
    if (n != 0) sink_->write_bytes(std::span<const std::uint8_t>(block_.data(), n));
  }

  // Bytes taken since the writer was made.
  std::uint64_t bytes_written() const { return flushed_before_ + used_; }

 private:
  ByteSink* sink_;
  std::array<std::uint8_t, kBlockSize> block_{};
  std::size_t used_ = 0;
  std::uint64_t flushed_before_ = 0;
};

}  // namespace logtoevt
