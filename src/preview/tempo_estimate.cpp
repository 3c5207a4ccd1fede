#include "preview/tempo_estimate.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace logtoevt {

namespace {

constexpr double kMaxRate = 600;
constexpr std::uint64_t kFewestOnsets = 8;
// The longest histogram made of several moduli, in frames.
constexpr std::uint64_t kLongestHistogram = 4096;

// The bpm of a sixteenth of `half_frames` half frames.
double bpm_of(int half_frames, double ticks_per_second) { return 60.0 / (4.0 * half_frames / 2.0 / ticks_per_second); }

}  // namespace

TempoEstimate::TempoEstimate(double ticks_per_second) : ticks_per_second_(ticks_per_second) {
  if (!(ticks_per_second > 0 && ticks_per_second <= kMaxRate)) return;
  // bpm = 60 / (4 x sixteenth in seconds): the sixteenth from 15 / 200 to
  // 15 / 60 seconds
  const int shortest = static_cast<int>(std::ceil(2 * 15 / kMaxBpm * ticks_per_second - 1e-9));
  const int longest = static_cast<int>(std::floor(2 * 15 / kMinBpm * ticks_per_second + 1e-9));
  for (int h = std::max(shortest, 2); h <= longest; ++h) candidates_.push_back({h, 0});
  // The half-frame phase of frame f, 2 (f - 1) modulo h, follows from
  // f - 1 modulo h, or h / 2 for an even h: the frames' modulus m. Each
  // goes to the first histogram whose length it divides, or can be made to
  // by a length still small; the longest moduli placed first.
  auto modulus = [](int h) { return static_cast<std::uint64_t>(h % 2 == 0 ? h / 2 : h); };
  std::vector<std::size_t> order(candidates_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return modulus(candidates_[a].half_frames) > modulus(candidates_[b].half_frames);
  });
  for (const std::size_t i : order) {
    const std::uint64_t m = modulus(candidates_[i].half_frames);
    std::size_t at = 0;
    while (at < histograms_.size() && histograms_[at].length % m != 0 &&
           std::lcm(histograms_[at].length, m) > kLongestHistogram)
      ++at;
    if (at == histograms_.size()) histograms_.push_back({m, 0, {}});
    histograms_[at].length = std::lcm(histograms_[at].length, m);
    candidates_[i].histogram = at;
  }
  for (Histogram& h : histograms_) h.count.assign(h.length, 0);
}

void TempoEstimate::onset(std::uint64_t frame) {
  ++onsets_;
  const std::uint64_t f = frame == 0 ? 0 : frame - 1;
  const std::uint64_t step = f - last_;
  const bool near = f >= last_;
  last_ = f;
  for (Histogram& h : histograms_) {
    if (near && step < h.length) {
      h.phase += step;
      if (h.phase >= h.length) h.phase -= h.length;
    } else {
      h.phase = f % h.length;
    }
    ++h.count[h.phase];
  }
}

// The onsets at each half-frame phase of the candidate's sixteenth: its
// histogram folded onto the frames' modulus, then spread onto the even
// phases.
std::vector<std::uint64_t> TempoEstimate::phase_counts(const Candidate& c) const {
  const Histogram& h = histograms_[c.histogram];
  const auto half_frames = static_cast<std::size_t>(c.half_frames);
  const std::size_t m = half_frames % 2 == 0 ? half_frames / 2 : half_frames;
  std::vector<std::uint64_t> folded(m, 0);
  for (std::size_t at = 0; at < h.count.size(); at += m)
    for (std::size_t r = 0; r < m; ++r) folded[r] += h.count[at + r];
  std::vector<std::uint64_t> count(half_frames, 0);
  for (std::size_t r = 0; r < m; ++r) count[2 * r % half_frames] += folded[r];
  return count;
}

double TempoEstimate::bpm() const {
  if (onsets_ < kFewestOnsets || candidates_.empty()) return kDefaultBpm;
  double best_bpm = kDefaultBpm;
  std::uint64_t best = 0;
  double best_distance = 0;
  for (const Candidate& c : candidates_) {
    // Grid lines at every phase of a half frame: the onsets on the line
    // and half a frame to either side.
    const std::vector<std::uint64_t> count = phase_counts(c);
    const std::size_t n = count.size();
    std::uint64_t most = 0;
    for (std::size_t phase = 0; phase < n; ++phase) {
      const std::uint64_t hits = count[phase] + count[(phase + 1) % n] * (n > 1) + count[(phase + n - 1) % n] * (n > 2);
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
