#include "preview/tempo_estimate.h"

#include <cmath>

namespace logtoevt {

namespace {

constexpr double kMaxRate = 600;
constexpr std::uint64_t kFewestOnsets = 8;

// The bpm of a sixteenth of `half_frames` half frames.
double bpm_of(int half_frames, double ticks_per_second) { return 60.0 / (4.0 * half_frames / 2.0 / ticks_per_second); }

}  // namespace

TempoEstimate::TempoEstimate(double ticks_per_second) : ticks_per_second_(ticks_per_second) {
  if (!(ticks_per_second > 0 && ticks_per_second <= kMaxRate)) return;
  // bpm = 60 / (4 x sixteenth in seconds): the sixteenth from 15 / 200 to
  // 15 / 60 seconds
  const int shortest = static_cast<int>(std::ceil(2 * 15 / kMaxBpm * ticks_per_second - 1e-9));
  const int longest = static_cast<int>(std::floor(2 * 15 / kMinBpm * ticks_per_second + 1e-9));
  for (int h = std::max(shortest, 2); h <= longest; ++h)
    candidates_.push_back({h, std::vector<std::uint32_t>(static_cast<std::size_t>(h), 0)});
}

void TempoEstimate::onset(std::uint64_t frame) {
  ++onsets_;
  const std::uint64_t half = 2 * (frame == 0 ? 0 : frame - 1);
  for (Candidate& c : candidates_)
    ++c.count[static_cast<std::size_t>(half % static_cast<std::uint64_t>(c.half_frames))];
}

double TempoEstimate::bpm() const {
  if (onsets_ < kFewestOnsets || candidates_.empty()) return kDefaultBpm;
  double best_bpm = kDefaultBpm;
  std::uint64_t best = 0;
  double best_distance = 0;
  for (const Candidate& c : candidates_) {
    // Grid lines at every phase of a half frame: the onsets on the line
    // and half a frame to either side.
    const std::size_t n = c.count.size();
    std::uint64_t most = 0;
    for (std::size_t phase = 0; phase < n; ++phase) {
      const std::uint64_t hits =
          std::uint64_t{c.count[phase]} + c.count[(phase + 1) % n] * (n > 1) + c.count[(phase + n - 1) % n] * (n > 2);
      most = std::max(most, hits);
    }
    const double bpm = bpm_of(c.half_frames, ticks_per_second_);
    const double distance = std::abs(std::log(bpm / kDefaultBpm));
    if (most > best || (most == best && distance < best_distance)) {
      best = most;
      best_bpm = bpm;
      best_distance = distance;
    }
  }
  return best_bpm;
}

}  // namespace logtoevt
