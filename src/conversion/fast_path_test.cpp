// The fast reading path against the plain one (every tick evaluated in full):
// the same event bytes and the same tables, over generated logs of every kind
// and many seeds, fed whole or in pieces cut at random points.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "conversion/record_loop.h"
#include "evaluator/pitch.h"
#include "generated_logs.h"
#include "test_support.h"

namespace logtoevt {
namespace {

using testing::Bytes;
using testing::expect_same_tables;
using testing::generated;
using testing::LogKind;
using testing::Random;
using testing::random_cuts;

// One conversion fed piece by piece.
struct FedConversion {
  explicit FedConversion(FramePath path) : loop(path) {}
  void feed(const std::uint8_t* bytes, std::size_t n) { loop.feed(std::span<const std::uint8_t>(bytes, n), conv, out); }
  Bytes events() {
    out.flush();
    return made;
  }

  Conversion conv;
  Bytes made;
  VectorSink sink{made};
  EventWriter out{sink};
  RecordLoop loop;
};

// Both paths fed the same pieces, compared after each; then the plain path
// fed the whole log at once.
void expect_paths_agree(const Bytes& log, std::uint64_t cut_seed, const std::string& what) {
  auto fast = std::make_unique<FedConversion>(FramePath::kFast);
  auto plain = std::make_unique<FedConversion>(FramePath::kPlain);
  std::size_t at = 0;
  for (const std::size_t n : random_cuts(log.size(), cut_seed)) {
    fast->feed(log.data() + at, n);
    plain->feed(log.data() + at, n);
    at += n;
    ASSERT_EQ(fast->out.bytes_written(), plain->out.bytes_written()) << what << " after " << at << " bytes";
    ASSERT_EQ(fast->loop.inside_record(), plain->loop.inside_record()) << what;
  }
  expect_same_tables(fast->conv, plain->conv, what);
  auto whole = std::make_unique<FedConversion>(FramePath::kPlain);
  whole->feed(log.data(), log.size());
  const Bytes events = fast->events();
  EXPECT_EQ(events, plain->events()) << what;
  EXPECT_EQ(events, whole->events()) << what;
}

TEST(FastPath, GeneratedLogsOfEveryKindAndManySeeds) {
  struct Kind {
    const char* name;
    LogKind kind;
    std::size_t size;
  };
  const Kind kinds[] = {
      {"music", LogKind::kMusic, 192 << 10},
      {"fm", LogKind::kFm, 192 << 10},
      {"ticks", LogKind::kTicks, 16 << 10},
      {"random", LogKind::kRandom, 192 << 10},
  };
  for (const Kind& k : kinds)
    for (std::uint64_t seed = 1; seed <= 24; ++seed)
      expect_paths_agree(generated(k.kind, seed, k.size), seed * 7919,
                         std::string(k.name) + " seed " + std::to_string(seed));
}

// Pieces of different kinds back to back: random bytes leave wild values in
// every register, a rest of ticks follows a patch change, and so on.
TEST(FastPath, SplicedLogs) {
  const LogKind order[] = {LogKind::kMusic, LogKind::kRandom, LogKind::kTicks};
  for (std::uint64_t seed = 1; seed <= 16; ++seed) {
    Random random(seed);
    Bytes log;
    for (int piece = 0; piece < 12; ++piece) {
      const LogKind kind = order[random.below(3)];
      const Bytes part = generated(kind, seed * 100 + static_cast<std::uint64_t>(piece),
                                   static_cast<std::size_t>(random.between(1, kind == LogKind::kTicks ? 200 : 20000)));
      log.insert(log.end(), part.begin(), part.end());
    }
    expect_paths_agree(log, seed, "spliced seed " + std::to_string(seed));
  }
}

// Runs of DAC data writes of every length from 1 to 100 (up to six blocks
// of 16), ended by a tick, a key write, a write of another register or a
// port-1 write to 0x2A.
Bytes dac_runs() {
  Bytes log = {1, 0x28, 0xF0};
  const Bytes ends[] = {{0}, {1, 0x28, 0xF1}, {1, 0xA0, 0x40, 0}, {2, 0x2A, 7}};
  for (int n = 1; n <= 100; ++n) {
    for (int i = 0; i < n; ++i) log.insert(log.end(), {1, 0x2A, static_cast<std::uint8_t>(n * 7 + i)});
    const Bytes& end = ends[static_cast<std::size_t>(n) % std::size(ends)];
    log.insert(log.end(), end.begin(), end.end());
  }
  log.push_back(0);
  return log;
}

// Logs written by hand for the cases the fast path treats on its own.
TEST(FastPath, HandWrittenCases) {
  const Bytes rest(100, 0);
  auto with_rest = [&rest](Bytes log) {
    log.insert(log.end(), rest.begin(), rest.end());
    return log;
  };
  struct Case {
    const char* what;
    Bytes log;
  };
  const Case cases[] = {
      // decay2 of channel 1 (algorithm 0) from register 0x7C: 255, clamped to 44
      {"decay2 above 44 through a rest", with_rest({1, 0x7C, 0xFF, 0, 0, 1, 0x28, 0xF0, 0})},
      {"decay2 back to 44 and below", with_rest(with_rest({1, 0x7C, 0xFF, 0, 1, 0x7C, 44, 0, 1, 0x7C, 3, 0}))},
      {"decay2 above 44 on two channels", with_rest({1, 0x7C, 0x40, 2, 0x7D, 0x80, 0, 0, 1, 0x7C, 0})},
      {"key writes alone between ticks", with_rest({0, 1, 0x28, 0xF1, 0, 1, 0x28, 0x01, 0, 40, 0, 2, 0x28, 0, 0})},
      {"key writes for channel 6 and field 7", with_rest({0, 1, 0x28, 0xF6, 0, 1, 0x28, 0xF7, 0, 40, 0})},
      {"channel 6 writes alone", with_rest({0, 2, 0xA2, 0x40, 2, 0xA6, 0x22, 2, 0x4E, 0, 2, 0x5E, 0xDF, 0})},
      {"the same value written again",
       with_rest({1, 0xA0, 0x69, 1, 0xA4, 0x22, 0, 1, 0xA0, 0x69, 0, 1, 0x50, 0xDF, 0, 1, 0x50, 0xDF, 0})},
      {"a slide held by the hysteresis",
       {1, 0xA4, 0x22, 1, 0xA0, 0x69, 0, 1, 0xA0, 0x6A, 0, 1, 0xA0, 0x6C, 0, 1, 0xA0, 0x70, 0, 1, 0xA0, 0x74, 0, 0}},
      {"levels only, then the algorithm",
       with_rest({0, 1, 0x4C, 0x10, 0, 1, 0x44, 0x7F, 0, 1, 0xB0, 0x04, 0, 1, 0x4C, 0x7F, 0, 1, 0xB0, 0x07, 0})},
      {"unassigned bytes and PSG bytes between ticks", with_rest({0, 5, 200, 3, 0, 0, 41, 39, 3, 40, 0, 255, 0})},
      {"a write cut by the end", {0, 1, 0xA0, 0x69, 0, 1, 0x28}},
      {"DAC runs of every length from 1 to 100, each before a tick, a key write or a port-1 0x2A write", dac_runs()},
  };
  for (const Case& c : cases)
    for (std::uint64_t cut_seed = 1; cut_seed <= 20; ++cut_seed) expect_paths_agree(c.log, cut_seed, c.what);
}

// A small log cut once at every byte.
TEST(FastPath, EveryCutOfASmallLog) {
  const Bytes log = generated(LogKind::kMusic, 3, 1500);
  FedConversion whole(FramePath::kPlain);
  whole.feed(log.data(), log.size());
  const Bytes expected = whole.events();
  for (std::size_t cut = 0; cut <= log.size(); ++cut) {
    FedConversion fast(FramePath::kFast);
    fast.feed(log.data(), cut);
    fast.feed(log.data() + cut, log.size() - cut);
    ASSERT_EQ(fast.events(), expected) << "cut at " << cut;
  }
}

// The fast path looks periods up in a table: it must hold the same value as
// the arithmetic for every F-number and block.
TEST(FastPath, PeriodTableEqualsArithmeticForEveryInput) {
  const std::int32_t multipliers[] = {0, 4, 8, 16, 32, 64};
  for (const std::int32_t multiplier : multipliers)
    for (std::int32_t fnum = 0; fnum < 2048; ++fnum)
      ASSERT_EQ(period_by_table(fnum, multiplier), period_for(fnum, multiplier)) << fnum << " x" << multiplier;
}

}  // namespace
}  // namespace logtoevt
