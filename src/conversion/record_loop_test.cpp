#include "conversion/record_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "generated_logs.h"
#include "test_support.h"

namespace logtoevt {
namespace {

using testing::all_zero_first_frame;
using testing::Bytes;
using testing::convert_log;

Bytes concat(Bytes a, const Bytes& b);

const Bytes kWorkedExample = {1, 0xA4, 0x22, 1, 0xA0, 0x69, 1, 0x28, 0xF0, 0, 0, 0, 1, 0x28, 0x00, 0};

TEST(RecordLoop, WorkedExampleGivesItsThirtySixBytes) {
  const Bytes expected = {32, 130, 213, 0, 31, 20, 32, 25, 8,  65, 1, 31, 21, 32, 26, 8, 2,  31,
                          22, 32,  27,  8, 3,  31, 23, 32, 28, 8,  4, 31, 24, 32, 29, 8, 34, 64};
  EXPECT_EQ(convert_log(kWorkedExample), expected);
}

TEST(RecordLoop, SameOutputForEveryBlockSize) {
  const Bytes whole = convert_log(kWorkedExample);
  for (std::size_t block = 1; block <= kWorkedExample.size(); ++block)
    EXPECT_EQ(convert_log(kWorkedExample, block), whole) << "block " << block;
}

// Record lengths and what counts as a frame tick.
TEST(RecordLoop, RecordsAndFrameTicks) {
  struct Case {
    const char* what;
    Bytes log;
    Bytes expected;
  };
  const Bytes first = all_zero_first_frame();
  const Case cases[] = {
      {"empty log", {}, {}},
      {"unassigned records around a tick", {5, 0, 200}, first},
      {"PSG data byte 0 is not a tick", {3, 0, 0}, first},
      {"no tick, no output", {1, 0x28, 0xF0, 2, 0x40, 0}, {}},
      {"cut port write dropped", {0, 1, 0x28}, first},
      {"cut PSG write dropped", {0, 3}, first},
      {"writes after the last tick never show", {0, 1, 0x28, 0xF0, 1, 0xA4, 0x22}, first},
  };
  for (const Case& c : cases) EXPECT_EQ(convert_log(c.log), c.expected) << c.what;
}

TEST(RecordLoop, EveryZeroByteIsOneTick) {
  // 1 changed frame, then 61 idle ones: 63 at the 31st idle, 30 left over.
  Bytes log(62, 0);
  Bytes expected = all_zero_first_frame();
  expected.push_back(63);
  EXPECT_EQ(convert_log(log), expected);
  log.push_back(0);  // the 62nd idle frame completes a second 63
  expected.push_back(63);
  EXPECT_EQ(convert_log(log), expected);
}

// Key register: which channel each write keys, as seen at the next tick.
TEST(RecordLoop, KeyRegisterChannelField) {
  struct Case {
    std::uint8_t value;
    Bytes events;  // after the first frame's delay byte
  };
  const Case cases[] = {
      {0xF0, {65}}, {0x02, {}}, {0x13, {71}}, {0x14, {71}}, {0x15, {73}},
      {0x16, {}},   {0x17, {}}, {0x10, {65}}, {0x80, {65}}, {0x08, {}},
  };
  for (const Case& c : cases) {
    const Bytes out = convert_log({0, 1, 0x28, c.value, 0});
    const Bytes expected =
        c.events.empty() ? all_zero_first_frame() : concat(all_zero_first_frame(), concat({32}, c.events));
    EXPECT_EQ(out, expected) << std::hex << int(c.value);
  }
}

// The all-zero first frame with key-on events for the given channels.
Bytes first_frame_keyed(std::initializer_list<int> channels) {
  Bytes out = all_zero_first_frame();
  for (auto it = std::rbegin(channels); it != std::rend(channels); ++it)
    out.insert(out.begin() + 1 + 6 * *it, static_cast<std::uint8_t>(63 + 2 * *it));
  return out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RecordLoop, KeyRegisterReappliedFromPort0) {
  struct Case {
    const char* what;
    Bytes log;
    Bytes expected;
  };
  const Case cases[] = {
      {"port-1 write to 0x28 keys channel 2 on again",
       {1, 0x28, 0xF1, 0, 2, 0x28, 0x00, 0},
       concat(first_frame_keyed({2}), {32, 67})},
      {"unassigned kind 40 does the same", {1, 0x28, 0xF1, 0, 40, 0}, concat(first_frame_keyed({2}), {32, 67})},
      {"register 0x40 written with 0x28 is no key write", {1, 0x28, 0xF1, 0, 1, 0x40, 0x28, 0}, first_frame_keyed({2})},
      {"port-1 write before any port-0 write keys channel 1 off", {2, 0x28, 0xF0, 0}, all_zero_first_frame()},
      {"key-on then key-off before one tick writes nothing",
       {0, 1, 0x28, 0xF2, 1, 0x28, 0x02, 0},
       all_zero_first_frame()},
      {"key-on of a keyed-on channel writes key-on again",
       {1, 0x28, 0xF2, 0, 1, 0x28, 0xF2, 0},
       concat(first_frame_keyed({3}), {32, 69})},
      {"key-off after key-on", {1, 0x28, 0xF2, 0, 1, 0x28, 0x02, 0}, concat(first_frame_keyed({3}), {32, 68})},
      {"cut key write keeps the key state", {1, 0x28, 0xF0, 0, 1, 0x28}, first_frame_keyed({1})},
      {"key events follow each channel's events", {1, 0x28, 0xF2, 1, 0x28, 0xF5, 0}, first_frame_keyed({3, 5})},
  };
  for (const Case& c : cases) EXPECT_EQ(convert_log(c.log), c.expected) << c.what;
}

// Serves a log in reads of the lengths that `cut_seed` picks, as a file or a
// pipe would. Once `limit` bytes have been read, a read fails, or, given
// `stop`, sets it as an interrupt would and ends the input (or, with
// `keep_reading`, goes on serving bytes, as a regular file does).
class CutSource final : public testing::ByteSource {
 public:
  CutSource(const Bytes& log, std::vector<std::size_t> reads) : log_(log), reads_(std::move(reads)) {}
  std::size_t read_bytes(std::span<std::uint8_t> into) override {
    if (served_ >= limit) {
      if (stop == nullptr) throw testing::InjectedFailure{testing::FailedAt::kRead};
      stop->store(true);
      if (!keep_reading) return 0;
    }
    if (served_ == log_.size()) return 0;
    std::size_t& piece = reads_[next_];
    const std::size_t n = std::min({into.size(), piece, served_ < limit ? limit - served_ : piece});
    std::copy_n(log_.begin() + static_cast<std::ptrdiff_t>(served_), n, into.begin());
    served_ += n;
    piece -= n;
    if (piece == 0) ++next_;
    return n;
  }
  std::size_t served() const { return served_; }

  std::size_t limit = SIZE_MAX;
  std::atomic<bool>* stop = nullptr;
  bool keep_reading = false;

 private:
  const Bytes& log_;
  std::vector<std::size_t> reads_;
  std::size_t next_ = 0;
  std::size_t served_ = 0;
};

// Keeps the bytes; fails once it would hold more than `limit`.
class FillingSink final : public ByteSink {
 public:
  void write_bytes(std::span<const std::uint8_t> bytes) override {
    if (data.size() + bytes.size() > limit) throw testing::InjectedFailure{testing::FailedAt::kWrite};
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  Bytes data;
  std::size_t limit = SIZE_MAX;
};

struct RunSetup {
  std::uint64_t cut_seed = 1;
  std::size_t read_limit = SIZE_MAX;
  bool stop_at_limit = false;
  bool keep_reading = false;
  std::size_t write_limit = SIZE_MAX;
};

// How a run went: the events that reached the sink (flushed after a
// failure, as the failure path does), how it ended or where it failed, and
// how many log bytes it read.
struct RunResult {
  Bytes events;
  std::optional<testing::ConversionEnd> end;
  std::optional<testing::FailedAt> failure;
  std::size_t read = 0;
};

RunResult run(const Bytes& log, const RunSetup& setup) {
  RunResult r;
  CutSource in(log, testing::random_cuts(log.size(), setup.cut_seed));
  in.limit = setup.read_limit;
  std::atomic<bool> stop{false};
  if (setup.stop_at_limit) in.stop = &stop;
  in.keep_reading = setup.keep_reading;
  FillingSink sink;
  sink.limit = setup.write_limit;
  EventWriter out(sink);
  const auto conv = std::make_unique<Conversion>();
  try {
    r.end = testing::run_conversion(*conv, in, out, setup.stop_at_limit ? &stop : nullptr);
    out.flush();
  } catch (const testing::InjectedFailure& f) {
    r.failure = f.at;
    try {
      out.flush();
    } catch (const testing::InjectedFailure&) {
    }
  }
  r.events = std::move(sink.data);
  r.read = in.served();
  return r;
}

// The events of a log fed whole to the plain path.
Bytes plain_events(const Bytes& log) {
  const auto conv = std::make_unique<Conversion>();
  Bytes sink_bytes;
  VectorSink sink(sink_bytes);
  EventWriter out(sink);
  RecordLoop(FramePath::kPlain).feed(log, *conv, out);
  out.flush();
  return sink_bytes;
}

// Reads of any lengths, as a pipe delivers them, give the bytes of the
// whole log fed at once (the cuts of RecordLoop::feed itself are the fast
// path's tests).
TEST(RunConversion, ReadsOfAnyLengthGiveTheSameBytes) {
  using testing::LogKind;
  const LogKind kinds[] = {LogKind::kMusic, LogKind::kTicks, LogKind::kRandom};
  for (const LogKind kind : kinds)
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      const Bytes log = testing::generated(kind, seed, 300 << 10);
      const RunResult r = run(log, {.cut_seed = seed});
      EXPECT_EQ(r.end, testing::ConversionEnd::kEndOfInput);
      EXPECT_EQ(r.events, plain_events(log)) << "kind " << static_cast<int>(kind) << " seed " << seed;
    }
  EXPECT_EQ(run({}, {}).events, Bytes{});
}

// Whatever fails or stops, and wherever: the first failure is reported, and
// the events of exactly the bytes read reach the sink, or, when the disk
// fills, the whole blocks of events before.
TEST(RunConversion, FailuresAndInterrupts) {
  const Bytes log = testing::generated(testing::LogKind::kMusic, 9, 12 << 20);  // about 140 KiB of events
  const Bytes whole = plain_events(log);
  struct Case {
    const char* what;
    RunSetup setup;
    std::optional<testing::FailedAt> failure;  // none: the run ends interrupted
  };
  const Case cases[] = {
      {"a read that fails at once", {.read_limit = 0}, testing::FailedAt::kRead},
      {"a read that fails in the middle", {.cut_seed = 2, .read_limit = 1234567}, testing::FailedAt::kRead},
      {"an interrupt in the middle", {.cut_seed = 3, .read_limit = 2000001, .stop_at_limit = true}, {}},
      {"an interrupt at once", {.read_limit = 0, .stop_at_limit = true}, {}},
      {"an interrupt while the reads go on",
       {.cut_seed = 8, .read_limit = 1500000, .stop_at_limit = true, .keep_reading = true},
       {}},
      {"a full disk at the first block of events", {.cut_seed = 4, .write_limit = 10}, testing::FailedAt::kWrite},
      {"a full disk at the last flush, after the conversion",
       {.cut_seed = 5, .write_limit = whole.size() - 1},
       testing::FailedAt::kWrite},
      {"a full disk before a failing read",
       {.cut_seed = 6, .read_limit = 12000000, .write_limit = 1000},
       testing::FailedAt::kWrite},
      {"a failing read before a full disk",
       {.cut_seed = 7, .read_limit = 100000, .write_limit = 1000},
       testing::FailedAt::kRead},
  };
  for (const Case& c : cases) {
    const RunResult r = run(log, c.setup);
    EXPECT_EQ(r.failure, c.failure) << c.what;
    if (!c.failure) {
      EXPECT_EQ(r.end, testing::ConversionEnd::kInterrupted) << c.what;
    }
    if (c.setup.write_limit != SIZE_MAX) {
      EXPECT_EQ(r.events.size() % EventWriter::kBlockSize, 0u) << c.what;
      EXPECT_TRUE(std::equal(r.events.begin(), r.events.end(), whole.begin())) << c.what;
    } else {
      EXPECT_EQ(r.events, plain_events(Bytes(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(r.read))))
          << c.what;
    }
  }
}

}  // namespace
}  // namespace logtoevt
