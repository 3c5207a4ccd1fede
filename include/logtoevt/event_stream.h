// Reading an event stream back: which command byte is which event, how long
// each event is, and at which frame tick it was written. The reader takes
// the stream in chunks of any size, so a file of any length is read in
// fixed blocks and a two-byte event may be cut between two chunks.
//
// Frames are counted from 1: the clock starts at 0, a delay event d of
// 32..62 moves it on by d - 31, the delay event 63 by 31, and every event
// carries the clock as it stands after the last delay event. An event's
// frame is thus the number of the frame tick of the register log that
// wrote it (the first tick is frame 1); events before any delay event, in
// a damaged stream, are at frame 0.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "logtoevt/event_format.h"

namespace logtoevt {

// What a command byte announces.
struct CommandInfo {
  EventKind kind;
  std::uint8_t channel;  // 1..5, 0 for delay events and bytes never written
  std::uint8_t length;   // 1 or 2 bytes, 0 for bytes never written
};

// The meaning of every command byte, looked up in one table.
CommandInfo describe_command(std::uint8_t command);

// The name that listings print: "volume", "decay1", "tone", ...
std::string_view event_kind_name(EventKind kind);

// One decoded event.
struct StreamEvent {
  std::uint64_t offset;  // of its command byte
  std::uint64_t frame;
  EventKind kind;
  std::uint8_t command;
  std::uint8_t channel;  // 0 for delay events
  // Delay: idle frames it stands for (byte - 32; 31 for 63). Key: 1 on,
  // 0 off. Others: the value byte.
  int value;
  int period;  // tone events: the whole 10-bit period; -1 otherwise
};

// A place where the stream is not as the converter writes it.
enum class StreamFault : std::uint8_t {
  kNoLeadingDelay,  // the first byte is not a delay event
  kNeverWritten,    // a command byte that no event uses
  kCutShort,        // a two-byte event without its value byte at the end
};

// Receives what the reader finds, in stream order.
class StreamVisitor {
 public:
  virtual ~StreamVisitor() = default;
  virtual void on_event(const StreamEvent& event) = 0;
  virtual void on_fault(StreamFault fault, std::uint64_t offset, std::uint8_t byte) = 0;
};

class EventStreamReader {
 public:
  // Reads the next bytes of the stream. After a command byte that is never
  // written the framing is lost: it is reported and the rest is skipped.
  void feed(std::span<const std::uint8_t> bytes, StreamVisitor& visitor);
  // The end of the stream: reports an event cut short.
  void finish(StreamVisitor& visitor);

  std::uint64_t frame() const { return frame_; }
  std::uint64_t bytes_read() const { return offset_; }
  bool lost_framing() const { return lost_; }

 private:
  // Decodes one complete event whose command byte is at `offset`.
  void emit(std::uint8_t command, int value_byte, std::uint64_t offset, StreamVisitor& visitor);

  std::uint64_t offset_ = 0;  // bytes seen so far
  std::uint64_t frame_ = 0;
  std::uint64_t pending_offset_ = 0;
  std::uint8_t pending_command_ = 0;
  bool pending_ = false;  // a command byte waits for its value byte
  bool lost_ = false;
};

// Events of each kind and the frame clock of a stream, for summaries.
struct StreamCounts {
  std::array<std::uint64_t, kEventKinds> events{};  // indexed by EventKind
  std::uint64_t changed_frames = 0;                 // delay events 32..62
  std::uint64_t long_delays = 0;                    // delay events 63
};

// Counts the events of a stream as they pass.
class StreamCounter final : public StreamVisitor {
 public:
  void on_event(const StreamEvent& event) override;
  void on_fault(StreamFault, std::uint64_t, std::uint8_t) override {}
  const StreamCounts& counts() const { return counts_; }

 private:
  StreamCounts counts_;
};

}  // namespace logtoevt
