#include "stream/stream_budget.h"

#include "stream/frame_events.h"

namespace logtoevt {

std::uint64_t StreamBudget::events_of(EventKind kind) const {
  std::uint64_t n = 0;
  for (const auto& voice : events) n += voice[static_cast<std::size_t>(kind)];
  return n;
}

std::uint64_t StreamBudget::events_of_voice(int channel) const {
  std::uint64_t n = 0;
  for (const std::uint64_t count : events[static_cast<std::size_t>(channel)]) n += count;
  return n;
}

void add_budget(StreamBudget& total, const StreamBudget& one) {
  for (std::size_t v = 0; v < total.events.size(); ++v)
    for (std::size_t k = 0; k < total.events[v].size(); ++k) total.events[v][k] += one.events[v][k];
  total.changed_frames += one.changed_frames;
  total.long_delays += one.long_delays;
  total.frames += one.frames;
  total.bytes += one.bytes;
  if (one.largest_frame_bytes > total.largest_frame_bytes) {
    total.largest_frame_bytes = one.largest_frame_bytes;
    total.largest_frame = one.largest_frame;
  }
}

void BudgetCounter::close_frame(std::uint64_t offset, StreamBudget& budget) const {
  if (!frame_open_) return;
  const std::uint64_t size = offset - frame_start_;
  if (size > budget.largest_frame_bytes) {
    budget.largest_frame_bytes = size;
    budget.largest_frame = frame_number_;
  }
}

void BudgetCounter::on_event(const StreamEvent& event) {
  ++budget_.events[event.channel][static_cast<std::size_t>(event.kind)];
  if (event.kind != EventKind::kDelay) return;
  // every delay event ends the frame before it; a 63 opens none
  close_frame(event.offset, budget_);
  frame_open_ = event.command != kLongDelay;
  if (frame_open_) {
    ++budget_.changed_frames;
    frame_start_ = event.offset;
    frame_number_ = event.frame;
  } else {
    ++budget_.long_delays;
  }
}

StreamBudget BudgetCounter::budget() const {
  StreamBudget budget = budget_;
  budget.bytes = reader_.bytes_read();
  budget.frames = reader_.frame();
  close_frame(budget.bytes, budget);
  return budget;
}

}  // namespace logtoevt
