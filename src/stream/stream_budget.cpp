#include "stream/stream_budget.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "logtoevt/event_format.h"
#include "stream/command_bytes.h"

namespace logtoevt {

namespace {

// True when all kChunk bytes are `byte`.
bool all_one_byte(const std::uint8_t* chunk, std::uint8_t byte) {
  const std::uint64_t all = byte * std::uint64_t{0x0101010101010101};
  std::uint64_t differ = 0;
  for (std::size_t i = 0; i < kChunk; i += sizeof all) {
    std::uint64_t word = 0;
    std::memcpy(&word, chunk + i, sizeof word);
    differ |= word ^ all;
  }
  return differ == 0;
}

}  // namespace

std::uint64_t StreamBudget::events_of(EventKind kind) const {
  std::uint64_t n = 0;
  for (const auto& voice : events) n += voice[static_cast<std::size_t>(kind)];
  return n;
}

std::uint64_t StreamBudget::events_of_voice(int voice) const {
  std::uint64_t n = 0;
  for (const std::uint64_t count : events[static_cast<std::size_t>(voice)]) n += count;
  return n;
}

void add_budget(StreamBudget& total, const StreamBudget& one) {
  for (std::size_t v = 0; v < total.events.size(); ++v)
    for (std::size_t k = 0; k < total.events[v].size(); ++k) total.events[v][k] += one.events[v][k];
  total.changed_frames += one.changed_frames;
  total.frames_over_limit += one.frames_over_limit;
  total.long_delays += one.long_delays;
  total.frames += one.frames;
  total.bytes += one.bytes;
  if (one.largest_frame_bytes > total.largest_frame_bytes) {
    total.largest_frame_bytes = one.largest_frame_bytes;
    total.largest_frame = one.largest_frame;
  }
}

void BudgetCounter::close_frame(const Clock& clock, std::uint64_t offset, ClosedFrames& closed) const {
  if (!clock.open) return;
  // the frame clock has not moved since the frame's delay event
  const std::uint64_t size = offset - clock.start;
  if (size > closed.largest_bytes) {
    closed.largest_bytes = size;
    closed.largest_frame = clock.frame;
  }
  if (frame_limit_ != 0 && size > frame_limit_ && closed.over_limit++ == 0) closed.first_over_limit = clock.frame;
}

std::uint64_t BudgetCounter::notable_size() const {
  if (frame_limit_ == 0) return closed_.largest_bytes;
  return std::min(closed_.largest_bytes, frame_limit_);
}

std::uint64_t BudgetCounter::close_notable_frame(const Clock& clock, std::uint64_t offset) {
  close_frame(clock, offset, closed_);
  return notable_size();
}

inline void BudgetCounter::on_delay(Clock& clock, std::uint8_t command, std::uint64_t offset) {
  // Every delay event ends the frame before it; a 63 opens none. Most
  // frames are neither the largest so far nor over the limit: one test.
  if (clock.open && offset - clock.start > clock.notable) clock.notable = close_notable_frame(clock, offset);
  clock.open = command != kLongDelay;
  clock.changed_frames += clock.open ? 1 : 0;
  clock.long_delays += clock.open ? 0 : 1;
  // 32 + n stands for n idle ticks and this one, 63 for 31 idle ticks
  clock.frame += static_cast<std::uint64_t>(command - (kDelayBase - 1) - (clock.open ? 0 : 1));
  clock.start = offset;
}

void BudgetCounter::run_of_delays(Clock& clock, std::uint8_t command, std::uint64_t count, std::uint64_t offset) {
  on_delay(clock, command, offset);  // the first one closes the frame before the run
  const std::uint64_t rest = count - 1;
  if (command == kLongDelay) {
    clock.long_delays += rest;
    clock.frame += rest * static_cast<std::uint64_t>(kMaxIdle);
    return;
  }
  // Each later one closes a frame of the lone delay byte before it: one
  // byte, which is over no limit (a limit is at least one byte).
  if (rest != 0 && closed_.largest_bytes == 0) {
    closed_.largest_bytes = 1;
    closed_.largest_frame = clock.frame;
    clock.notable = notable_size();
  }
  clock.changed_frames += rest;
  clock.frame += rest * static_cast<std::uint64_t>(command - (kDelayBase - 1));
  clock.start = offset + rest;
}

// The run of one delay byte from `chunk` on, in whole chunks: their count.
std::size_t BudgetCounter::chunks_of_one_delay(const std::uint8_t* chunk, std::size_t size) {
  std::size_t n = 0;
  while (n + kChunk <= size && all_one_byte(chunk + n, chunk[0])) n += kChunk;
  return n;
}

void BudgetCounter::feed(std::span<const std::uint8_t> bytes) {
  const std::uint64_t base = offset_;
  offset_ += bytes.size();
  if (lost_) return;
  // the clock in a local, which the counts' stores cannot be taken to touch
  Clock clock = clock_;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min(kChunk, bytes.size() - at);
    const std::uint8_t* const chunk = bytes.data() + at;
    const CommandClasses classes = classify_command_bytes(chunk, n);
    // frame ticks with nothing else: whole chunks of one delay byte
    if (!value_next_ && n == kChunk && classes.delay == ~std::uint64_t{0}) {
      if (const std::size_t run = chunks_of_one_delay(chunk, bytes.size() - at); run != 0) {
        run_of_delays(clock, chunk[0], run, base + at);
        at += run;
        continue;
      }
    }
    std::uint64_t commands = command_positions(classes.two_bytes, value_next_);
    if (n < kChunk) commands &= (std::uint64_t{1} << n) - 1;
    // a byte that no event uses ends what can be read
    if (const std::uint64_t unused = commands & ~(classes.two_bytes | classes.one_byte); unused != 0) {
      commands &= (unused & (~unused + 1)) - 1;
      lost_ = true;
    }
    // Delay events are counted where their frames are, the others one by
    // one in four tables, so that the same event twice in a row does not wait
    // for its own count.
    const std::uint64_t delays = commands & classes.delay;
    std::uint64_t events = commands & ~delays;
    for (; events != 0; events &= events - 1) {
      ++commands_[0][chunk[std::countr_zero(events)]];
      events &= events - 1;
      if (events == 0) break;
      ++commands_[1][chunk[std::countr_zero(events)]];
      events &= events - 1;
      if (events == 0) break;
      ++commands_[2][chunk[std::countr_zero(events)]];
      events &= events - 1;
      if (events == 0) break;
      ++commands_[3][chunk[std::countr_zero(events)]];
    }
    for (std::uint64_t left = delays; left != 0; left &= left - 1) {
      const int j = std::countr_zero(left);
      on_delay(clock, chunk[j], base + at + static_cast<std::uint64_t>(j));
    }
    if (lost_) break;
    value_next_ = ((commands & classes.two_bytes) >> (n - 1) & 1) != 0;
    at += n;
  }
  clock_ = clock;
}

StreamBudget BudgetCounter::budget() const {
  StreamBudget budget;
  for (int b = 0; b < 256; ++b) {
    std::uint64_t n = 0;
    for (const auto& table : commands_) n += table[static_cast<std::size_t>(b)];
    if (n == 0) continue;
    const CommandInfo info = describe_command(static_cast<std::uint8_t>(b));
    budget.events[info.channel][static_cast<std::size_t>(info.kind)] += n;
  }
  budget.changed_frames = clock_.changed_frames;
  budget.long_delays = clock_.long_delays;
  budget.events[0][static_cast<std::size_t>(EventKind::kDelay)] = clock_.changed_frames + clock_.long_delays;
  budget.bytes = offset_;
  budget.frames = clock_.frame;
  // the frame at the end is closed by the end of what was fed
  ClosedFrames closed = closed_;
  close_frame(clock_, offset_, closed);
  budget.largest_frame_bytes = closed.largest_bytes;
  budget.largest_frame = closed.largest_frame;
  budget.frame_limit = frame_limit_;
  budget.frames_over_limit = closed.over_limit;
  budget.first_frame_over_limit = closed.first_over_limit;
  return budget;
}

}  // namespace logtoevt
