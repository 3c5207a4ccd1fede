// The conversion on several threads against the one on one thread: the same
// events, tables, failures and interrupts, for every kind of log, any way
// the reads cut it and any number of sifting threads.
#include "driver/log_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "generated_logs.h"
#include "test_support.h"

// Memory that runs out, for the test below: while set, every allocation of
// at least this many bytes fails. The sanitizers bring operator new of
// their own, so it is replaced only in plain builds.
#if defined(__SANITIZE_ADDRESS__)
#define LOGTOEVT_REPLACES_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LOGTOEVT_REPLACES_NEW 0
#endif
#endif
#ifndef LOGTOEVT_REPLACES_NEW
#define LOGTOEVT_REPLACES_NEW 1
#endif

namespace {
std::atomic<std::size_t> refuse_allocations_from{SIZE_MAX};
}  // namespace

#if LOGTOEVT_REPLACES_NEW
void* operator new(std::size_t size) {
  if (size >= refuse_allocations_from.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;  // the library's delete frees it
  throw std::bad_alloc();
}
#endif

namespace logtoevt {
namespace {

using bench::LogKind;
using testing::Bytes;
using testing::expect_same_tables;
using testing::generated;
using testing::random_cuts;

// Serves a log in reads of the lengths that `cut_seed` picks, as a regular
// file would; fails, or sets `stop` as an interrupt would, once `limit`
// bytes have been read.
class TestSource final : public ByteSource {
 public:
  TestSource(const Bytes& log, std::uint64_t cut_seed) : TestSource(log, random_cuts(log.size(), cut_seed)) {}
  TestSource(const Bytes& log, std::vector<std::size_t> reads) : log_(log), reads_(std::move(reads)) {}
  std::size_t read_bytes(std::span<std::uint8_t> into) override {
    if (at_ >= limit) {
      if (stop == nullptr) throw Failure(messages::kDeviceIo, FailureSite::kReadLog);
      stop->store(true);
      if (!keep_reading) return 0;
    }
    if (at_ == log_.size()) return 0;
    std::size_t& piece = reads_[next_];
    const std::size_t n = std::min({into.size(), piece, at_ < limit ? limit - at_ : piece});
    std::copy_n(log_.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
    at_ += n;
    piece -= n;
    if (piece == 0) ++next_;
    return n;
  }
  bool reads_without_waiting() const override { return true; }

  std::size_t limit = SIZE_MAX;
  std::atomic<bool>* stop = nullptr;
  bool keep_reading = false;  // reads go on after `stop` is set, as a file's do

 private:
  const Bytes& log_;
  std::vector<std::size_t> reads_;
  std::size_t next_ = 0;
  std::size_t at_ = 0;
};

// Keeps the bytes; fails once it holds `limit` bytes.
class TestSink final : public ByteSink {
 public:
  void write_bytes(std::span<const std::uint8_t> bytes) override {
    if (data.size() + bytes.size() > limit) throw Failure(messages::kDiskFull, FailureSite::kWriteEvent);
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  Bytes data;
  std::size_t limit = SIZE_MAX;
};

// How a run went: its events (flushed, as the failure path does), its
// tables, and its end or the address of its failure.
struct RunResult {
  std::unique_ptr<Conversion> conv = std::make_unique<Conversion>();
  Bytes events;
  std::optional<ConversionEnd> end;
  std::optional<std::uint32_t> failure;
};

struct RunSetup {
  std::uint64_t cut_seed = 1;
  std::size_t read_limit = SIZE_MAX;
  bool stop_at_limit = false;
  bool keep_reading = false;
  std::size_t write_limit = SIZE_MAX;
};

// One conversion: on one thread when `sifting` is 0.
RunResult run(const Bytes& log, const RunSetup& setup, unsigned sifting) {
  RunResult r;
  TestSource in(log, setup.cut_seed);
  in.limit = setup.read_limit;
  std::atomic<bool> stop{false};
  if (setup.stop_at_limit) in.stop = &stop;
  in.keep_reading = setup.keep_reading;
  TestSink sink;
  sink.limit = setup.write_limit;
  EventWriter out(sink);
  const std::atomic<bool>* stopping = setup.stop_at_limit ? &stop : nullptr;
  try {
    r.end = sifting == 0 ? run_conversion_on_one_thread(*r.conv, in, out, stopping)
                         : run_conversion_on_threads(*r.conv, in, out, stopping, sifting);
    out.flush();
  } catch (const Failure& f) {
    r.failure = f.address;
    try {
      out.flush();
    } catch (const Failure&) {
    }
  }
  r.events = sink.data;
  return r;
}

void expect_same_runs(const RunResult& threads, const RunResult& one, const std::string& what) {
  EXPECT_EQ(threads.events, one.events) << what;
  EXPECT_EQ(threads.end, one.end) << what;
  EXPECT_EQ(threads.failure, one.failure) << what;
  // A failure ends the conversion where it is: its tables are never used.
  if (!one.failure) expect_same_tables(*threads.conv, *one.conv, what);
}

void expect_threads_agree(const Bytes& log, const RunSetup& setup, const std::string& what) {
  const RunResult one = run(log, setup, 0);
  for (unsigned sifting = 1; sifting <= 4; sifting += 3)
    expect_same_runs(run(log, setup, sifting), one, what + ", " + std::to_string(sifting) + " sifting");
}

TEST(Pipeline, GeneratedLogsReadInAnyPieces) {
  const LogKind kinds[] = {LogKind::kMusic, LogKind::kTicks, LogKind::kRandom};
  for (const LogKind kind : kinds)
    for (std::uint64_t seed = 1; seed <= 8; ++seed)
      expect_threads_agree(generated(kind, seed, 400 << 10), {.cut_seed = seed},
                           "kind " + std::to_string(static_cast<int>(kind)) + " seed " + std::to_string(seed));
  // Reads of nothing but ticks between reads that need sifting: they pass
  // the sifting threads by.
  Bytes spliced;
  for (std::uint64_t piece = 1; piece <= 8; ++piece) {
    const Bytes part = generated(piece % 2 == 0 ? LogKind::kTicks : LogKind::kMusic, piece, (piece % 4 + 1) * 150000);
    spliced.insert(spliced.end(), part.begin(), part.end());
  }
  for (std::uint64_t cut_seed = 1; cut_seed <= 4; ++cut_seed)
    expect_threads_agree(spliced, {.cut_seed = cut_seed}, "music and ticks, cuts " + std::to_string(cut_seed));
  expect_threads_agree({}, {}, "an empty log");
  expect_threads_agree(Bytes(200000, 1), {}, "a log whose blocks never meet");
}

// Reads of nothing but 0 bytes are ticks, or complete a write that the
// read before cut, or both.
TEST(Pipeline, ReadsOfOnlyZeroBytes) {
  const Bytes log = {1, 0xA4, 0x22, 1, 0xA0, 0, 0, 0, 0, 1, 0x40, 0, 0, 0, 1, 0x28, 0xF0, 0, 0, 0, 1, 0x4C};
  const std::vector<std::vector<std::size_t>> reads = {
      {5, 4, 13}, {6, 3, 6, 1, 6}, {5, 1, 1, 1, 1, 13}, {11, 1, 2, 8}, {22}, {19, 3},
  };
  Conversion plain;
  testing::VectorSink expected;
  {
    EventWriter out(expected);
    LogReader(FramePath::kPlain).feed(log, plain, out);
    out.flush();
  }
  for (const auto& r : reads) {
    Conversion conv;
    TestSource in(log, r);
    TestSink sink;
    EventWriter out(sink);
    EXPECT_EQ(run_conversion_on_threads(conv, in, out, nullptr, 2), ConversionEnd::kEndOfInput);
    out.flush();
    EXPECT_EQ(sink.data, expected.data) << "reads of " << ::testing::PrintToString(r);
    expect_same_tables(conv, plain, ::testing::PrintToString(r));
  }
}

// Whatever fails or stops, and wherever: the same events reach the sink
// and the same failure is reported. The converting thread's failure comes
// first when it meets it before the read fails.
TEST(Pipeline, FailuresAndInterrupts) {
  const Bytes log = generated(LogKind::kMusic, 9, 3 << 20);
  struct Case {
    const char* what;
    RunSetup setup;
    std::optional<FailureSite> failure;  // none: the run ends interrupted
  };
  const Case cases[] = {
      {"a read that fails at once", {.read_limit = 0}, FailureSite::kReadLog},
      {"a read that fails in the middle", {.cut_seed = 2, .read_limit = 1234567}, FailureSite::kReadLog},
      {"an interrupt in the middle", {.cut_seed = 3, .read_limit = 2000001, .stop_at_limit = true}, {}},
      {"an interrupt at once", {.read_limit = 0, .stop_at_limit = true}, {}},
      {"an interrupt while the reads go on",
       {.cut_seed = 8, .read_limit = 1500000, .stop_at_limit = true, .keep_reading = true},
       {}},
      // about 72 KiB of events; the writer hands over 64 KiB at a time
      {"a full disk at the first block of events", {.cut_seed = 4, .write_limit = 10}, FailureSite::kWriteEvent},
      {"a full disk at the last flush, after the conversion", {.cut_seed = 5, .write_limit = 70000},
       FailureSite::kWriteEvent},
      {"a full disk before a failing read", {.cut_seed = 6, .read_limit = 3000000, .write_limit = 1000},
       FailureSite::kWriteEvent},
      {"a failing read before a full disk", {.cut_seed = 7, .read_limit = 100000, .write_limit = 1000},
       FailureSite::kReadLog},
  };
  for (const Case& c : cases) {
    const RunResult one = run(log, c.setup, 0);
    if (c.failure) {
      EXPECT_EQ(one.failure, static_cast<std::uint32_t>(*c.failure)) << c.what;
    } else {
      EXPECT_EQ(one.end, ConversionEnd::kInterrupted) << c.what;
    }
    expect_threads_agree(log, c.setup, c.what);
  }
}

// Without the memory for the ring of blocks the conversion runs on one
// thread, with the same events.
TEST(Pipeline, WithoutMemoryForTheBlocks) {
  if (!LOGTOEVT_REPLACES_NEW) GTEST_SKIP() << "operator new belongs to the sanitizer";
  const Bytes log = generated(LogKind::kMusic, 11, 1 << 20);
  const RunResult one = run(log, {}, 0);
  refuse_allocations_from = 256 * 1024;
  RunResult threads;
  EXPECT_NO_THROW(threads = run(log, {}, 2));
  refuse_allocations_from = SIZE_MAX;
  expect_same_runs(threads, one, "without memory for the blocks");
}

// No state outside a conversion: conversions on threads of their own, all
// at once, each give what it gives alone.
TEST(Pipeline, ConversionsSideBySide) {
  std::vector<Bytes> logs;
  std::vector<Bytes> expected;
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    logs.push_back(generated(LogKind::kMusic, seed, 1 << 20));
    expected.push_back(run(logs.back(), {.cut_seed = seed}, 0).events);
  }
  std::vector<Bytes> got(logs.size());
  std::vector<std::thread> threads;
  for (std::size_t n = 0; n < logs.size(); ++n)
    threads.emplace_back([&, n] { got[n] = run(logs[n], {.cut_seed = n + 1}, 2).events; });
  for (std::thread& t : threads) t.join();
  for (std::size_t n = 0; n < logs.size(); ++n) EXPECT_EQ(got[n], expected[n]) << "log " << n;
}

}  // namespace
}  // namespace logtoevt
