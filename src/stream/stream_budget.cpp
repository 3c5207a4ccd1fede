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
  // On a tie the total keeps the frame it already has.
  if (one.largest_frame_bytes > total.largest_frame_bytes) {
    total.largest_frame_bytes = one.largest_frame_bytes;
    total.largest_frame = one.largest_frame;
  }
}

// Delay events: command bytes kDelayBase..kLongDelay. A frame ends at each
// of them, and each moves the frame clock: 32 + n by n idle ticks and its own
// one, 63 by 31 idle ticks.
constexpr std::uint64_t frame_ticks_of(int command) {
  return static_cast<std::uint64_t>(command - (kDelayBase - 1) - (command == kLongDelay ? 1 : 0));
}

std::uint64_t BudgetCounter::counted(int b) const {
  if (!counting_) return 0;
  const auto at = static_cast<std::size_t>(b);
  std::uint64_t n = folded_ ? (*folded_)[at] : 0;
  for (const auto& table : commands_) n += table[at];
  return n;
}

void BudgetCounter::fold_counts() {
  if (!folded_) folded_ = std::make_unique<std::array<std::uint64_t, 256>>();
  for (auto& table : commands_) {
    for (std::size_t b = 0; b < table.size(); ++b) (*folded_)[b] += table[b];
    table.fill(0);
  }
  unfolded_bytes_ = 0;
}

namespace {

// The delay events of a chunk, bits of `delays`: their count, the 63s among
// them and the frame ticks they stand for. Where the processor adds sixteen
// bytes at once, the delay bytes are summed as they are and each taken to 62
// at most: a 63 is the one byte that the cap lowers, by one, and 32 + n
// less 31 is n + 1 ticks, 63 capped at 62 less 31 its 31.
DelayCount count_delays(const std::uint8_t* chunk, std::size_t n, std::uint64_t delays) {
#if defined(__SSE2__)
  if (n == kChunk) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    const __m128i cap = _mm_set1_epi8(kLongDelay - 1);
    __m128i count = zero;
    __m128i whole = zero;
    __m128i capped = zero;
    for (unsigned i = 0; i < kChunk; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + i));
      const __m128i delay = bytes_of_bits(static_cast<unsigned>(delays >> i) & 0xFFFF);
      const __m128i picked = _mm_and_si128(bytes, delay);
      count = _mm_add_epi64(count, _mm_sad_epu8(_mm_and_si128(delay, one), zero));
      whole = _mm_add_epi64(whole, _mm_sad_epu8(picked, zero));
      capped = _mm_add_epi64(capped, _mm_sad_epu8(_mm_min_epu8(picked, cap), zero));
    }
    const auto sum = [](__m128i halves) {
      return static_cast<std::uint64_t>(_mm_cvtsi128_si64(halves)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
    };
    const std::uint64_t events = sum(count);
    const std::uint64_t capped_sum = sum(capped);
    return {events, sum(whole) - capped_sum, capped_sum - static_cast<std::uint64_t>(kDelayBase - 1) * events};
  }
#endif
  (void)n;
  DelayCount count{static_cast<std::uint64_t>(std::popcount(delays)), 0, 0};
  for (; delays != 0; delays &= delays - 1) {
    const std::uint8_t command = chunk[std::countr_zero(delays)];
    count.long_delays += command == kLongDelay ? 1 : 0;
    count.frame_ticks += frame_ticks_of(command);
  }
  return count;
}

}  // namespace

void BudgetCounter::add_delays(const DelayCount& count) {
  delays_.events += count.events;
  delays_.long_delays += count.long_delays;
  delays_.frame_ticks += count.frame_ticks;
}

std::uint64_t BudgetCounter::frames_counted() const { return delays_.frame_ticks; }

template <class FrameNumber>
void BudgetCounter::close_frame(std::uint64_t size, FrameNumber frame, ClosedFrames& closed) const {
  if (size > closed.largest_bytes) {
    closed.largest_bytes = size;
    closed.largest_frame = frame();
  }
  if (frame_limit_ != 0 && size > frame_limit_ && closed.over_limit++ == 0) closed.first_over_limit = frame();
}

std::uint64_t BudgetCounter::notable_size() const {
  if (frame_limit_ == 0) return closed_.largest_bytes;
  return std::min(closed_.largest_bytes, frame_limit_);
}

namespace {

// True when `bits` has a run of `length` (1 or more) set bits: each step
// keeps the bits that start a run twice as long, until the length is reached.
bool has_run(std::uint64_t bits, std::uint64_t length) {
  for (std::uint64_t run = 1; run < length && bits != 0;) {
    const std::uint64_t step = std::min(run, length - run);
    bits &= bits >> step;
    run += step;
  }
  return bits != 0;
}

}  // namespace

bool BudgetCounter::may_close_notable(const Clock& clock, std::uint64_t delays, std::uint64_t offset) {
  // the frame open before the chunk, ended by its first delay event
  if (clock.open && offset + static_cast<std::uint64_t>(std::countr_zero(delays)) - clock.start > clock.notable)
    return true;
  // A frame between two delay events of the chunk is as long as their
  // distance, and leaves one byte fewer between them without a delay event.
  // (A gap after a 63 is no frame: taking it for one only costs the walk.)
  if (clock.notable >= kChunk - 1) return false;
  const std::uint64_t lowest = delays & (~delays + 1);
  const std::uint64_t highest = std::uint64_t{1} << (63 - std::countl_zero(delays));
  if (clock.notable == 0) return lowest != highest;
  const std::uint64_t between = (highest - 1) & ~(lowest | (lowest - 1));
  return has_run(between & ~delays, clock.notable);
}

void BudgetCounter::walk_delays(Clock& clock, const std::uint8_t* chunk, std::uint64_t delays, std::uint64_t offset) {
  const std::uint64_t before = frames_counted();  // the frame clock before the chunk
  std::uint64_t ticks = 0;                        // those of the chunk's delay events so far
  for (; delays != 0; delays &= delays - 1) {
    const int j = std::countr_zero(delays);
    const std::uint64_t at = offset + static_cast<std::uint64_t>(j);
    // Every delay event ends the frame before it; a 63 opens none. Most
    // frames are neither the largest so far nor over the limit: one test.
    if (clock.open && at - clock.start > clock.notable) {
      close_frame(
          at - clock.start, [&] { return before + ticks; }, closed_);
      clock.notable = notable_size();
    }
    clock.open = chunk[j] != kLongDelay;
    ticks += frame_ticks_of(chunk[j]);
    clock.start = at;
  }
}

void BudgetCounter::run_of_delays(Clock& clock, std::uint8_t command, std::uint64_t count, std::uint64_t offset) {
  // the first one ends the frame before the run
  if (clock.open && offset - clock.start > clock.notable) {
    close_frame(
        offset - clock.start, [&] { return frames_counted(); }, closed_);
    clock.notable = notable_size();
  }
  // Each later one ends a frame of the lone delay byte before it: one
  // byte, which is over no limit (a limit is at least one byte).
  if (command != kLongDelay && count > 1 && closed_.largest_bytes == 0) {
    closed_.largest_bytes = 1;
    closed_.largest_frame = frames_counted() + frame_ticks_of(command);
    clock.notable = notable_size();
  }
  add_delays({count, command == kLongDelay ? count : 0, count * frame_ticks_of(command)});
  clock.open = command != kLongDelay;
  clock.start = offset + count - 1;
}

// The run of one delay byte from `chunk` on, in whole chunks: their count.
std::size_t BudgetCounter::chunks_of_one_delay(const std::uint8_t* chunk, std::size_t size) {
  std::size_t n = 0;
  while (n + kChunk <= size && all_one_byte(chunk + n, chunk[0])) n += kChunk;
  return n;
}

void BudgetCounter::count_commands(const std::uint8_t* chunk, std::uint64_t commands) {
  for (; commands != 0; commands &= commands - 1) {
    ++commands_[0][chunk[std::countr_zero(commands)]];
    commands &= commands - 1;
    if (commands == 0) break;
    ++commands_[1][chunk[std::countr_zero(commands)]];
    commands &= commands - 1;
    if (commands == 0) break;
    ++commands_[2][chunk[std::countr_zero(commands)]];
    commands &= commands - 1;
    if (commands == 0) break;
    ++commands_[3][chunk[std::countr_zero(commands)]];
  }
}

void BudgetCounter::feed(std::span<const std::uint8_t> bytes) {
  if (!counting_) {
    for (auto& table : commands_) table.fill(0);
    counting_ = true;
  }
  while (!bytes.empty()) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), kFoldBytes));
    if (unfolded_bytes_ + n > kFoldBytes) fold_counts();
    unfolded_bytes_ += n;
    feed_piece(bytes.first(n));
    bytes = bytes.subspan(n);
  }
}

void BudgetCounter::feed_piece(std::span<const std::uint8_t> bytes) {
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
    const std::uint64_t delays = commands & classes.delay;
    if (delays != 0) {
      if (may_close_notable(clock, delays, base + at)) {
        walk_delays(clock, chunk, delays, base + at);
      } else {
        const int last = 63 - std::countl_zero(delays);
        clock.open = chunk[last] != kLongDelay;
        clock.start = base + at + static_cast<std::uint64_t>(last);
      }
      add_delays(count_delays(chunk, n, delays));
    }
    count_commands(chunk, commands & ~delays);
    if (lost_) break;
    value_next_ = ((commands & classes.two_bytes) >> (n - 1) & 1) != 0;
    at += n;
  }
  clock_ = clock;
}

StreamBudget BudgetCounter::budget() const {
  StreamBudget budget;
  // each kind's command bytes, channel by channel; the delay events apart
  for (const CommandRange& range : kCommandRanges) {
    if (range.kind == EventKind::kDelay) continue;
    const auto kind = static_cast<std::size_t>(range.kind);
    for (int b = range.first; b <= range.last; ++b) {
      const int channel = 1 + (b - range.first) / range.per_channel;
      budget.events[static_cast<std::size_t>(channel)][kind] += counted(b);
    }
  }
  budget.events[0][static_cast<std::size_t>(EventKind::kDelay)] = delays_.events;
  budget.long_delays = delays_.long_delays;
  budget.changed_frames = delays_.events - delays_.long_delays;
  budget.bytes = offset_;
  budget.frames = frames_counted();
  // the frame at the end is closed by the end of what was fed
  ClosedFrames closed = closed_;
  if (clock_.open)
    close_frame(
        offset_ - clock_.start, [&] { return budget.frames; }, closed);
  budget.largest_frame_bytes = closed.largest_bytes;
  budget.largest_frame = closed.largest_frame;
  budget.frame_limit = frame_limit_;
  budget.frames_over_limit = closed.over_limit;
  budget.first_frame_over_limit = closed.first_over_limit;
  return budget;
}

}  // namespace logtoevt
