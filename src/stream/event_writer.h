// The event bytes of a conversion go through one buffer to a sink. Bytes are
// collected in a fixed block and handed over a block at a time, so the file
// sees one write per block, never one per byte. The bytes of a changed frame
// are gathered by a FrameBytes in the block itself, and counted in it in one
// call once the frame is complete.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/failure.h"
#include "logtoevt/converter.h"

namespace logtoevt {

// Event bytes end up in a ByteSink (logtoevt/converter.h): a file, a
// vector, a test's fault injector. A sink that cannot take the bytes throws.

// The bytes of one changed frame, gathered where they will stay: in the
// writer's block while it has room for the most a frame can hold
// (EventWriter::frame_room), so that a frame costs no copy. An event is
// stored whether or not it is wanted and counted only when it is: which
// events a frame holds is data, and a branch on each of them would go the
// wrong way as often as not.
class FrameBytes {
 public:
  // The delay event, then for each of channels 1..5 seven two-byte parameter
  // events and a key event.
  static constexpr std::size_t kMaxBytes = 1 + 5 * (7 * 2 + 1);
  // Room for the most bytes and one unwanted event stored after them.
  static constexpr std::size_t kCapacity = kMaxBytes + 3;

  // Gathers into `room`, kCapacity bytes that nothing else reaches while the
  // frame is gathered.
  explicit FrameBytes(std::uint8_t* room) : bytes_(room) {}

  // Appends one byte when `wanted`. Every value put is checked, wanted or
  // not: each comes from the values of a channel as the evaluator leaves
  // them, which always make bytes.
  void put_if(bool wanted, int value) {
    bytes_[n_] = static_cast<std::uint8_t>(value);
    n_ += std::size_t{wanted};
    seen_ |= value;
  }

  // Appends a two-byte event, command byte and value byte, when `wanted`.
  void put_if(bool wanted, int command, int value) {
    bytes_[n_] = static_cast<std::uint8_t>(command);
    bytes_[n_ + 1] = static_cast<std::uint8_t>(value);
    n_ += 2 * std::size_t{wanted};
    seen_ |= command | value;
  }

  std::span<const std::uint8_t> bytes() const { return {bytes_, n_}; }
  std::size_t size() const { return n_; }
  // True when a value put was not a byte (0..255).
  bool outside_byte_range() const { return (seen_ & ~0xFF) != 0; }

 private:
  // Not the frame's own storage, and no table of the conversion: a byte
  // stored through it leaves the count and the channel values in registers.
  std::uint8_t* __restrict bytes_;
  std::size_t n_ = 0;
  int seen_ = 0;  // every value put, or-ed together
};

class EventWriter {
 public:
  static constexpr std::size_t kBlockSize = kEventBlockSize;

  explicit EventWriter(ByteSink& sink) : sink_(&sink) {}
  EventWriter(const EventWriter&) = delete;
  EventWriter& operator=(const EventWriter&) = delete;

  // Appends one event byte. Only 0..255 is a byte.
  void write_event_byte(int value) {
    if (value < 0 || value > 255)
      throw ConversionFailure{messages::kIllegalFunctionCall, ConversionSite::kEventByteRange};
    block_[used_++] = static_cast<std::uint8_t>(value);
    if (used_ == kBlockSize) flush();
  }

  // Appends `count` copies of one event byte, a block at a time.
  void write_event_bytes(int value, std::uint64_t count) {
    if (value < 0 || value > 255)
      throw ConversionFailure{messages::kIllegalFunctionCall, ConversionSite::kEventByteRange};
    while (count != 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kBlockSize - used_));
      std::memset(block_.data() + used_, value, n);
      used_ += n;
      count -= n;
      if (used_ == kBlockSize) flush();
    }
  }

  // Where the next frame gathers its bytes: the block itself while it has
  // room for the most a frame holds, the spare buffer near its end.
  std::uint8_t* frame_room() {
    return kBlockSize - used_ > FrameBytes::kCapacity ? block_.data() + used_ : spare_.data();
  }

  // Appends the bytes of a frame gathered in frame_room(). Only 0..255 is a
  // byte: a frame that holds another value writes nothing.
  void write_frame(const FrameBytes& frame) {
    if (frame.outside_byte_range())
      throw ConversionFailure{messages::kIllegalFunctionCall, ConversionSite::kEventByteRange};
    const std::span<const std::uint8_t> bytes = frame.bytes();
    if (bytes.data() == block_.data() + used_) {
      // already in place; the block is not full after it
      used_ += bytes.size();
      return;
    }
    for (const std::uint8_t b : bytes) write_event_byte(b);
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
  std::array<std::uint8_t, FrameBytes::kCapacity> spare_{};
  std::size_t used_ = 0;
  std::uint64_t flushed_before_ = 0;
};

}  // namespace logtoevt
