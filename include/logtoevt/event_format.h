// The event stream's format: which command byte stands for which event of
// which channel, and how long each event is. The writer builds its command
// bytes from this table and the reader decodes them with it.
//
//   volume    0..4      c - 1                    + value byte
//   attack    5..9      c + 4                    + value byte
//   decay-1   10..14    c + 9                    + value byte
//   decay-2   15..19    c + 14                   + value byte
//   sustain   20..24    c + 19                   + value byte
//   release   25..29    c + 24                   + value byte
//   delay     32..63    32 + idle ticks (0..30), 63 for 31 idle ticks
//   key       64..73    62 + 2c + key_on
//   tone      128..147  124 + 4c + period / 256  + period & 255
//
// Every other command byte (30, 31, 74..127, 148..255) is never written.
#pragma once

#include <array>
#include <cstdint>

namespace logtoevt {

enum class EventKind : std::uint8_t {
  kVolume,
  kAttack,
  kDecay1,
  kDecay2,
  kSustain,
  kRelease,
  kDelay,
  kKey,
  kTone,
  kNeverWritten,  // 30, 31, 74..127, 148..255
};

inline constexpr int kEventKinds = 9;  // the kinds that are written

// The voices of the stream: channels 1..5 of the chip (channel 6 is never
// carried).
inline constexpr int kVoices = 5;

// The command bytes of one kind: channel c (1..5) starts at
// first + per_channel * (c - 1); a delay event has no channel.
struct CommandRange {
  EventKind kind;
  int first;
  int last;
  int per_channel;      // command bytes per channel, 0 for delay events
  std::uint8_t length;  // bytes of the event, command byte included
};

inline constexpr std::array<CommandRange, kEventKinds> kCommandRanges = {{
    {EventKind::kVolume, 0, 4, 1, 2},
    {EventKind::kAttack, 5, 9, 1, 2},
    {EventKind::kDecay1, 10, 14, 1, 2},
    {EventKind::kDecay2, 15, 19, 1, 2},
    {EventKind::kSustain, 20, 24, 1, 2},
    {EventKind::kRelease, 25, 29, 1, 2},
    {EventKind::kDelay, 32, 63, 0, 1},
    {EventKind::kKey, 64, 73, 2, 1},
    {EventKind::kTone, 128, 147, 4, 2},
}};

// The range of one written kind; indexed like the enumeration.
constexpr const CommandRange& command_range(EventKind kind) { return kCommandRanges[static_cast<std::size_t>(kind)]; }

// The first command byte of a kind for channel c (1..5).
constexpr int command_byte(EventKind kind, int c) {
  const CommandRange& range = command_range(kind);
  return range.first + range.per_channel * (c - 1);
}

// Delay events: kDelayBase + the idle ticks before a changed frame (0..30),
// or kLongDelay on its own for kMaxIdle idle ticks in a row.
inline constexpr int kDelayBase = command_range(EventKind::kDelay).first;
inline constexpr int kLongDelay = command_range(EventKind::kDelay).last;
inline constexpr std::int16_t kMaxIdle = kLongDelay - kDelayBase;

// The key event of channel c: one byte, its lowest bit the key state.
constexpr int key_command(int c, int key_on) { return command_byte(EventKind::kKey, c) + key_on; }

// The tone event's command byte carries the top two bits of the period.
constexpr int tone_command(int c, int period) { return command_byte(EventKind::kTone, c) + period / 256; }

}  // namespace logtoevt
