/*
 * Turns command and value bytes into events stamped with a frame number, and tallies such events
 * by kind. A table built at compile time tells feed how long each event is; emit then works out
 * its value and moves the frame clock. The offset, the clock and a half-read event stay in the
 * reader between calls, so chunks must be fed in stream order and finish called after the last.
 */
#include "logtoevt/event_stream.h"

#include "logtoevt/event_format.h"

namespace logtoevt {

namespace {

// Channel 1..5 that a command byte of a range addresses, 0 for a delay.
constexpr std::uint8_t channel_of(const CommandRange& range, int command) {
  if (range.per_channel == 0) return 0;
  // Each run of per_channel bytes shares a channel: tone byte 130 gives (130 - 128) / 4 + 1 = 1,
  // and 147 gives 5.
  return static_cast<std::uint8_t>((command - range.first) / range.per_channel + 1);
}

// The whole table, built once at compile time.
constexpr std::array<CommandInfo, 256> make_command_table() {
  std::array<CommandInfo, 256> table{};
  for (int b = 0; b < 256; ++b) {
    table[static_cast<std::size_t>(b)] = {EventKind::kNeverWritten, 0, 0};
    for (const CommandRange& r : kCommandRanges)
      if (b >= r.first && b <= r.last) table[static_cast<std::size_t>(b)] = {r.kind, channel_of(r, b), r.length};
  }
  return table;
}

constexpr std::array<CommandInfo, 256> kCommandTable = make_command_table();

// Indexed by the numeric value of EventKind, so the order must match the enumerators.
constexpr std::string_view kKindNames[] = {"volume",  "attack", "decay1", "decay2", "sustain",
                                           "release", "delay",  "key",    "tone",   "never-written"};

}  // namespace

CommandInfo describe_command(std::uint8_t command) { return kCommandTable[command]; }

std::string_view event_kind_name(EventKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

void EventStreamReader::emit(std::uint8_t command, int value_byte, std::uint64_t offset, StreamVisitor& visitor) {
  const CommandInfo info = kCommandTable[command];
  StreamEvent event{offset, frame_, info.kind, command, info.channel, value_byte, -1};
  switch (info.kind) {
    case EventKind::kDelay:
      // idle ticks before a changed frame, then the changed frame itself;
      // the long delay stands for idle ticks only
      event.value = command == kLongDelay ? kMaxIdle : command - kDelayBase;
      // 62 has value 30 and moves the clock by 31, changed frame included; 63 also moves it by 31,
      // all idle.
      frame_ += static_cast<std::uint64_t>(command == kLongDelay ? kMaxIdle : event.value + 1);
      event.frame = frame_;
      break;
    case EventKind::kKey:
      event.value = command & 1;
      break;
    case EventKind::kTone:
      // 130 then 213 gives 2 * 256 + 213 = 725.
      event.period = ((command & 3) << 8) | value_byte;
      break;
    default:
      break;
  }
  visitor.on_event(event);
}

void EventStreamReader::feed(std::span<const std::uint8_t> bytes, StreamVisitor& visitor) {
  for (const std::uint8_t b : bytes) {
    const std::uint64_t at = offset_++;
    if (lost_) continue;
    // Must come before the table lookup: a value byte may equal any command byte, or one never
    // written.
    if (pending_) {
      pending_ = false;
      emit(pending_command_, b, pending_offset_, visitor);
      continue;
    }
    const CommandInfo info = kCommandTable[b];
    if (at == 0 && info.kind != EventKind::kDelay) visitor.on_fault(StreamFault::kNoLeadingDelay, 0, b);
    if (info.length == 0) {
      visitor.on_fault(StreamFault::kNeverWritten, at, b);
      // With no length the next command byte cannot be found, so later bytes only advance the
      // offset.
      lost_ = true;
    } else if (info.length == 2) {
      pending_ = true;
      pending_command_ = b;
      pending_offset_ = at;
    } else {
      emit(b, 0, at, visitor);
    }
  }
}

void EventStreamReader::finish(StreamVisitor& visitor) {
  if (!pending_) return;
  pending_ = false;
  visitor.on_fault(StreamFault::kCutShort, pending_offset_, pending_command_);
}

void StreamCounter::on_event(const StreamEvent& event) {
  ++counts_.events[static_cast<std::size_t>(event.kind)];
  if (event.kind != EventKind::kDelay) return;
  if (event.command == kLongDelay) {
    ++counts_.long_delays;
  } else {
    ++counts_.changed_frames;
  }
}

}  // namespace logtoevt
