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

void BudgetCounter::close_frame(std::uint64_t offset, ClosedFrames& closed) const {
  if (!frame_open_) return;
  const std::uint64_t size = offset - frame_start_;
  if (size > closed.largest_bytes) {
    closed.largest_bytes = size;
    closed.largest_frame = frame_number_;
  }
  if (frame_limit_ != 0 && size > frame_limit_ && closed.over_limit++ == 0) closed.first_over_limit = frame_number_;
}

std::uint64_t BudgetCounter::notable_size() const {
  if (frame_limit_ == 0) return closed_.largest_bytes;
  return std::min(closed_.largest_bytes, frame_limit_);
}

void BudgetCounter::on_delay(std::uint8_t command, std::uint64_t offset) {
  // Every delay event ends the frame before it; a 63 opens none. Most
  // frames are neither the largest so far nor over the limit: one test.
  if (frame_open_ && offset - frame_start_ > notable_size_) {
    close_frame(offset, closed_);
    notable_size_ = notable_size();
  }
  frame_open_ = command != kLongDelay;
  changed_frames_ += frame_open_ ? 1 : 0;
  long_delays_ += frame_open_ ? 0 : 1;
  // 32 + n stands for n idle ticks and this one, 63 for 31 idle ticks
  frame_ += static_cast<std::uint64_t>(command - (kDelayBase - 1) - (frame_open_ ? 0 : 1));
  frame_start_ = offset;
  frame_number_ = frame_;
}

void BudgetCounter::run_of_delays(std::uint8_t command, std::uint64_t count, std::uint64_t offset) {
  on_delay(command, offset);  // the first one closes the frame before the run
  const std::uint64_t rest = count - 1;
  (command == kLongDelay ? long_delays_ : changed_frames_) += rest;
  if (command == kLongDelay) {
    frame_ += rest * static_cast<std::uint64_t>(kMaxIdle);
    return;
  }
  // Each later one closes a frame of the lone delay byte before it: one
  // byte, which is over no limit (a limit is at least one byte).
  if (rest != 0 && closed_.largest_bytes == 0) {
    closed_.largest_bytes = 1;
    closed_.largest_frame = frame_number_;
    notable_size_ = notable_size();
  }
  frame_ += rest * static_cast<std::uint64_t>(command - (kDelayBase - 1));
  frame_start_ = offset + rest;
  frame_number_ = frame_;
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
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min(kChunk, bytes.size() - at);
    const std::uint8_t* const chunk = bytes.data() + at;
    const CommandClasses classes = classify_command_bytes(chunk, n);
    // frame ticks with nothing else: whole chunks of one delay byte
    if (!value_next_ && n == kChunk && classes.delay == ~std::uint64_t{0}) {
      if (const std::size_t run = chunks_of_one_delay(chunk, bytes.size() - at); run != 0) {
        run_of_delays(chunk[0], run, base + at);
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
    // one in two tables, so that the same event twice in a row does not wait
    // for its own count.
    const std::uint64_t delays = commands & classes.delay;
    std::uint64_t events = commands & ~delays;
    for (; events != 0; events &= events - 1) {
      ++commands_[0][chunk[std::countr_zero(events)]];
      events &= events - 1;
      if (events == 0) break;
      ++commands_[1][chunk[std::countr_zero(events)]];
    }
    for (std::uint64_t left = delays; left != 0; left &= left - 1) {
      const int j = std::countr_zero(left);
      on_delay(chunk[j], base + at + static_cast<std::uint64_t>(j));
    }
    if (lost_) return;
    value_next_ = ((commands & classes.two_bytes) >> (n - 1) & 1) != 0;
    at += n;
  }
}

StreamBudget BudgetCounter::budget() const {
  StreamBudget budget;
  for (int b = 0; b < 256; ++b) {
    const std::uint64_t n = commands_[0][static_cast<std::size_t>(b)] + commands_[1][static_cast<std::size_t>(b)];
    if (n == 0) continue;
    const CommandInfo info = describe_command(static_cast<std::uint8_t>(b));
    budget.events[info.channel][static_cast<std::size_t>(info.kind)] += n;
  }
  budget.changed_frames = changed_frames_;
  budget.long_delays = long_delays_;
  budget.events[0][static_cast<std::size_t>(EventKind::kDelay)] = changed_frames_ + long_delays_;
  budget.bytes = offset_;
  budget.frames = frame_;
  // the frame at the end is closed by the end of what was fed
  ClosedFrames closed = closed_;
  close_frame(offset_, closed);
  budget.largest_frame_bytes = closed.largest_bytes;
  budget.largest_frame = closed.largest_frame;
  budget.frame_limit = frame_limit_;
  budget.frames_over_limit = closed.over_limit;
  budget.first_frame_over_limit = closed.first_over_limit;
  return budget;
}

}  // namespace logtoevt
