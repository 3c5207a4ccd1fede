/*
 * Counts the events, frames and frame sizes of an event stream that arrives in chunks. feed walks
 * the bytes and counts commands by byte value, while delay events close one frame and open the
 * next. budget sorts those counts by voice and kind, and add_budget adds one stream's result to a
 * running total. The position in a split event and the open frame carry over between chunks.
 */
#include "stream/stream_budget.h"

#include "logtoevt/event_format.h"

namespace logtoevt {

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
  // On a tie the total keeps the frame it already has.
  if (one.largest_frame_bytes > total.largest_frame_bytes) {
    total.largest_frame_bytes = one.largest_frame_bytes;
    total.largest_frame = one.largest_frame;
  }
}

void BudgetCounter::close_frame(std::uint64_t offset, ClosedFrames& closed) const {
  if (!frame_open_) return;
  // The size includes the delay event that opened the frame.
  const std::uint64_t size = offset - frame_start_;
  if (size > closed.largest_bytes) {
    closed.largest_bytes = size;
    closed.largest_frame = frame_number_;
  }
  // A frame of exactly the limit is not over it. The count is compared before it goes up, so only
  // the first such frame sets the number.
  if (frame_limit_ != 0 && size > frame_limit_ && closed.over_limit++ == 0) closed.first_over_limit = frame_number_;
}

void BudgetCounter::on_delay(std::uint8_t command, std::uint64_t offset) {
  // every delay event ends the frame before it; a 63 opens none
  close_frame(offset, closed_);
  frame_open_ = command != kLongDelay;
  // Command 32 moves the clock by 1 and 34 by 3; a 63 moves it by kMaxIdle.
  frame_ += static_cast<std::uint64_t>(frame_open_ ? command - (kDelayBase - 1) : kMaxIdle);
  frame_start_ = offset;
  frame_number_ = frame_;
}

void BudgetCounter::feed(std::span<const std::uint8_t> bytes) {
  // lengths by command byte: 1, 2, or 0 for a byte that no event uses
  static const std::array<std::uint8_t, 256> kLengths = [] {
    std::array<std::uint8_t, 256> lengths{};
    for (int b = 0; b < 256; ++b) lengths[static_cast<std::size_t>(b)] = describe_command(static_cast<std::uint8_t>(b)).length;
    return lengths;
  }();
  const std::uint64_t base = offset_;
  // Advances even when the stream is lost, so the byte total covers everything fed.
  offset_ += bytes.size();
  if (lost_) return;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A value can look like a command: a sustain value of 32 equals a delay byte and must not open
    // a frame.
    if (value_next_) {
      value_next_ = false;
      continue;
    }
    const std::uint8_t b = bytes[i];
    const std::uint8_t length = kLengths[b];
    if (length == 0) {
      lost_ = true;
      return;
    }
    ++commands_[b];
    value_next_ = length == 2;
    if (b >= kDelayBase && b <= kLongDelay) on_delay(b, base + i);
  }
}

StreamBudget BudgetCounter::budget() const {
  StreamBudget budget;
  for (int b = 0; b < 256; ++b) {
    const std::uint64_t n = commands_[static_cast<std::size_t>(b)];
    if (n == 0) continue;
    const CommandInfo info = describe_command(static_cast<std::uint8_t>(b));
    budget.events[info.channel][static_cast<std::size_t>(info.kind)] += n;
    if (b == kLongDelay) {
      budget.long_delays += n;
    } else if (info.kind == EventKind::kDelay) {
      budget.changed_frames += n;
    }
  }
  budget.bytes = offset_;
  budget.frames = frame_;
  // the frame at the end is closed by the end of what was fed
  ClosedFrames closed = closed_;
  // Works on a copy, so budget can be called mid-stream and feeding can go on.
  close_frame(offset_, closed);
  budget.largest_frame_bytes = closed.largest_bytes;
  budget.largest_frame = closed.largest_frame;
  budget.frame_limit = frame_limit_;
  budget.frames_over_limit = closed.over_limit;
  budget.first_frame_over_limit = closed.first_over_limit;
  return budget;
}

}  // namespace logtoevt
