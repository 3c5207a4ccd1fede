// Sifting: a sifted log converts to the same events and tables as the whole
// log, whether it is sifted in order chunk by chunk or block by block ahead
// of knowing where each block's first record starts.
#include "driver/log_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "generated_logs.h"
#include "test_support.h"

namespace logtoevt {
namespace {

using bench::LogKind;
using testing::Bytes;
using testing::expect_same_tables;
using testing::generated;
using testing::random_cuts;
using testing::VectorSink;

// A whole conversion of `log` on one path, tables kept.
struct Converted {
  explicit Converted(const Bytes& log) {
    LogReader reader(FramePath::kPlain);
    reader.feed(log, *conv, out);
    out.flush();
  }
  std::unique_ptr<Conversion> conv = std::make_unique<Conversion>();
  VectorSink sink;
  EventWriter out{sink};
};

// The log sifted in order, in the pieces that `cut_seed` picks.
Bytes sifted_in_order(const Bytes& log, std::uint64_t cut_seed, LogFilter& filter) {
  Bytes sifted;
  std::size_t at = 0;
  for (const std::size_t n : random_cuts(log.size(), cut_seed)) {
    Bytes out(n + kSiftSlack);
    out.resize(filter.sift(std::span<const std::uint8_t>(log.data() + at, n), out.data()));
    sifted.insert(sifted.end(), out.begin(), out.end());
    at += n;
  }
  return sifted;
}

// The log sifted ahead block by block, each in place, then taken in order;
// blocks of only 0 bytes are taken as ticks without sifting, as the
// conversion on threads takes them.
Bytes sifted_ahead(const Bytes& log, std::uint64_t cut_seed, LogFilter& filter) {
  Bytes sifted;
  std::size_t at = 0;
  auto ahead = std::make_unique<AheadSift>();
  for (const std::size_t n : random_cuts(log.size(), cut_seed)) {
    Bytes block(log.begin() + static_cast<std::ptrdiff_t>(at), log.begin() + static_cast<std::ptrdiff_t>(at + n));
    SiftedPieces pieces;
    if (std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; })) {
      pieces = filter.take_tick_block(block);
    } else {
      sift_ahead(block, *ahead);
      pieces = filter.take_block(block, *ahead);
    }
    for (const auto piece : {pieces.finished, pieces.lead, pieces.body})
      sifted.insert(sifted.end(), piece.begin(), piece.end());
    sifted.insert(sifted.end(), pieces.ticks, 0);
    at += n;
  }
  return sifted;
}

// Only ticks, writes other than DAC data, and key register applications.
void expect_only_kept_records(const Bytes& sifted, const std::string& what) {
  for (std::size_t i = 0; i < sifted.size();) {
    const std::uint8_t kind = sifted[i];
    ASSERT_TRUE(kind <= 2 || kind == 40) << what << ": kind " << int{kind} << " at " << i;
    if (kind == 0 || kind == 40) {
      ++i;
      continue;
    }
    ASSERT_LE(i + 3, sifted.size()) << what << ": a cut write";
    ASSERT_FALSE(kind == 1 && sifted[i + 1] == 0x2A) << what << ": DAC data at " << i;
    i += 3;
  }
}

// Sifted both ways, the log converts as it did whole.
void expect_sifting_keeps_the_stream(const Bytes& log, std::uint64_t cut_seed, const std::string& what) {
  const Converted whole(log);
  LogFilter in_order(Conversion{}.shadow);
  const Bytes sifted = sifted_in_order(log, cut_seed, in_order);
  expect_only_kept_records(sifted, what);
  const Converted from_sifted(sifted);
  in_order.copy_unread_registers(from_sifted.conv->shadow);
  EXPECT_EQ(from_sifted.sink.data, whole.sink.data) << what;
  expect_same_tables(*from_sifted.conv, *whole.conv, what);

  LogFilter ahead(Conversion{}.shadow);
  EXPECT_EQ(sifted_ahead(log, cut_seed, ahead), sifted) << what << ", sifted ahead";
  Conversion a;
  Conversion b;
  ahead.copy_unread_registers(a.shadow);
  in_order.copy_unread_registers(b.shadow);
  EXPECT_EQ(a.shadow.port0_regs, b.shadow.port0_regs) << what;
}

TEST(LogFilter, GeneratedLogsSiftedInOrderAndAhead) {
  const LogKind kinds[] = {LogKind::kMusic, LogKind::kTicks, LogKind::kRandom};
  for (const LogKind kind : kinds)
    for (std::uint64_t seed = 1; seed <= 12; ++seed)
      expect_sifting_keeps_the_stream(generated(kind, seed, 96 << 10), seed * 31,
                                      "kind " + std::to_string(static_cast<int>(kind)) + " seed " +
                                          std::to_string(seed));
}

// How many 4096-byte blocks of `log` there are, and how many of them the
// three ways of reading meet in.
std::pair<std::size_t, std::size_t> blocks_that_meet(const Bytes& log) {
  auto ahead = std::make_unique<AheadSift>();
  std::size_t blocks = 0;
  std::size_t met = 0;
  for (std::size_t at = 0; at + 4096 <= log.size(); at += 4096, ++blocks) {
    Bytes block(log.begin() + static_cast<std::ptrdiff_t>(at), log.begin() + static_cast<std::ptrdiff_t>(at + 4096));
    sift_ahead(block, *ahead);
    met += ahead->met ? 1 : 0;
  }
  return {blocks, met};
}

// In a real log the three ways of reading a block meet within its first
// bytes: blocks sifted ahead need no second sifting.
TEST(LogFilter, WaysMeetInRealLogs) {
  const auto [blocks, met] = blocks_that_meet(generated(LogKind::kMusic, 5, 1 << 20));
  EXPECT_EQ(met, blocks);
}

// Logs in which the ways of reading never meet, or meet late: a block whose
// ways do not meet is sifted anew once its start is known.
TEST(LogFilter, WaysThatDoNotMeet) {
  struct Case {
    const char* what;
    Bytes log;
    bool meet;  // in blocks of 4096 bytes
  };
  auto repeated = [](Bytes unit, std::size_t bytes) {
    Bytes log;
    while (log.size() < bytes) log.insert(log.end(), unit.begin(), unit.end());
    return log;
  };
  const Case cases[] = {
      {"writes of 1 to register 1, read three ways for ever", Bytes(9000, 1), false},
      {"PSG bytes of 3: two ways meet, the third never", Bytes(9000, 3), false},
      {"writes of 2 to register 2", Bytes(9000, 2), false},
      {"DAC writes whose data is 1", repeated({1, 0x2A, 1}, 9000), false},
      {"writes between ticks, the ways meeting at a tick", repeated({1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}, 9000), true},
  };
  for (const Case& c : cases) {
    const auto [blocks, met] = blocks_that_meet(c.log);
    EXPECT_EQ(met, c.meet ? blocks : 0) << c.what;
    for (std::uint64_t cut_seed = 1; cut_seed <= 8; ++cut_seed) expect_sifting_keeps_the_stream(c.log, cut_seed, c.what);
  }
}

}  // namespace
}  // namespace logtoevt
