#include "stream/event_stream.h"

#include "stream/frame_events.h"

namespace logtoevt {

namespace {

constexpr int kLongDelayFrames = kMaxIdle;

// The command byte ranges of the stream, lowest first.
struct CommandRange {
  int first;
  int last;
  EventKind kind;
  std::uint8_t length;
};

constexpr CommandRange kRanges[] = {
    {0, 4, EventKind::kVolume, 2},   {5, 9, EventKind::kAttack, 2},    {10, 14, EventKind::kDecay1, 2},
    {15, 19, EventKind::kDecay2, 2}, {20, 24, EventKind::kSustain, 2}, {25, 29, EventKind::kRelease, 2},
    {32, 63, EventKind::kDelay, 1},  {64, 73, EventKind::kKey, 1},     {128, 147, EventKind::kTone, 2},
};

// Channel 1..5 that a command byte of a range addresses.
constexpr std::uint8_t channel_of(const CommandRange& range, int command) {
  switch (range.kind) {
    case EventKind::kDelay:
    case EventKind::kNeverWritten:
      return 0;
    case EventKind::kKey:
      return static_cast<std::uint8_t>((command - 62) / 2);
    case EventKind::kTone:
      return static_cast<std::uint8_t>((command - 128) / 4 + 1);
    default:
      return static_cast<std::uint8_t>(command - range.first + 1);
  }
}

// The whole table, built once at compile time.
constexpr std::array<CommandInfo, 256> make_command_table() {
  std::array<CommandInfo, 256> table{};
  for (int b = 0; b < 256; ++b) {
    table[static_cast<std::size_t>(b)] = {EventKind::kNeverWritten, 0, 0};
    for (const CommandRange& r : kRanges)
      if (b >= r.first && b <= r.last) table[static_cast<std::size_t>(b)] = {r.kind, channel_of(r, b), r.length};
  }
  return table;
}

constexpr std::array<CommandInfo, 256> kCommandTable = make_command_table();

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
      event.value = command == kLongDelay ? kLongDelayFrames : command - 32;
      frame_ += static_cast<std::uint64_t>(command == kLongDelay ? kLongDelayFrames : command - 31);
      event.frame = frame_;
      break;
    case EventKind::kKey:
      event.value = command & 1;
      break;
    case EventKind::kTone:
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
    if (pending_) {
      pending_ = false;
      emit(pending_command_, b, pending_offset_, visitor);
      continue;
    }
    const CommandInfo info = kCommandTable[b];
    if (at == 0 && info.kind != EventKind::kDelay) visitor.on_fault(StreamFault::kNoLeadingDelay, 0, b);
    if (info.length == 0) {
      visitor.on_fault(StreamFault::kNeverWritten, at, b);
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
