// Sifting: a sifted log converts to the same events and tables as the whole
// log, whether it is sifted in order chunk by chunk or block by block ahead
// of knowing where each block's first record starts.
#include "driver/log_filter.h"

#include <gtest/gtest.h>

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

// The log sifted ahead block by block, each in place, then taken in order.
Bytes sifted_ahead(const Bytes& log, std::uint64_t cut_seed, LogFilter& filter, std::size_t& blocks_met) {
  Bytes sifted;
  std::size_t at = 0;
  auto ahead = std::make_unique<AheadSift>();
  for (const std::size_t n : random_cuts(log.size(), cut_seed)) {
    Bytes block(log.begin() + static_cast<std::ptrdiff_t>(at), log.begin() + static_cast<std::ptrdiff_t>(at + n));
    sift_ahead(block, *ahead);
    blocks_met += ahead->met ? 1 : 0;
    const SiftedPieces pieces = filter.take_block(block, *ahead);
    for (const auto piece : {pieces.finished, pieces.lead, pieces.body})
      sifted.insert(sifted.end(), piece.begin(), piece.end());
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

// Sifted both ways, the log converts as it did whole. Returns how many
// blocks were sifted ahead and how many of them met.
std::pair<std::size_t, std::size_t> expect_sifting_keeps_the_stream(const Bytes& log, std::uint64_t cut_seed,
                                                                    const std::string& what) {
  const Converted whole(log);
  LogFilter in_order(Conversion{}.shadow);
  const Bytes sifted = sifted_in_order(log, cut_seed, in_order);
  expect_only_kept_records(sifted, what);
  const Converted from_sifted(sifted);
  in_order.copy_unread_registers(from_sifted.conv->shadow);
  EXPECT_EQ(from_sifted.sink.data, whole.sink.data) << what;
  expect_same_tables(*from_sifted.conv, *whole.conv, what);

  LogFilter ahead(Conversion{}.shadow);
  std::size_t blocks_met = 0;
  EXPECT_EQ(sifted_ahead(log, cut_seed, ahead, blocks_met), sifted) << what << ", sifted ahead";
  Conversion a;
  Conversion b;
  ahead.copy_unread_registers(a.shadow);
  in_order.copy_unread_registers(b.shadow);
  EXPECT_EQ(a.shadow.port0_regs, b.shadow.port0_regs) << what;
  return {random_cuts(log.size(), cut_seed).size(), blocks_met};
}

TEST(LogFilter, GeneratedLogsSiftedInOrderAndAhead) {
  const LogKind kinds[] = {LogKind::kMusic, LogKind::kTicks, LogKind::kRandom};
  for (const LogKind kind : kinds)
    for (std::uint64_t seed = 1; seed <= 12; ++seed)
      expect_sifting_keeps_the_stream(generated(kind, seed, 96 << 10), seed * 31,
                                      "kind " + std::to_string(static_cast<int>(kind)) + " seed " +
                                          std::to_string(seed));
}

// In a real log the three ways of reading a block meet within its first
// bytes: blocks sifted ahead need no second sifting.
TEST(LogFilter, WaysMeetInRealLogs) {
  const Bytes log = generated(LogKind::kMusic, 5, 1 << 20);
  LogFilter filter(Conversion{}.shadow);
  std::size_t blocks = 0;
  std::size_t met = 0;
  std::size_t at = 0;
  auto ahead = std::make_unique<AheadSift>();
  for (; at + 4096 <= log.size(); at += 4096, ++blocks) {
    Bytes block(log.begin() + static_cast<std::ptrdiff_t>(at), log.begin() + static_cast<std::ptrdiff_t>(at + 4096));
    sift_ahead(block, *ahead);
    met += ahead->met ? 1 : 0;
  }
  EXPECT_EQ(met, blocks);
}

// Logs in which the ways of reading never meet, or meet late, or blocks too
// short to meet: each such block is sifted anew once its start is known.
TEST(LogFilter, WaysThatDoNotMeet) {
  struct Case {
    const char* what;
    Bytes log;
  };
  auto repeated = [](Bytes unit, std::size_t times) {
    Bytes log;
    for (std::size_t n = 0; n < times; ++n) log.insert(log.end(), unit.begin(), unit.end());
    return log;
  };
  const Case cases[] = {
      {"writes of 1 to register 1, read three ways for ever", Bytes(3000, 1)},
      {"PSG bytes of 3", Bytes(3000, 3)},
      {"writes of 2 to register 2, then ticks", repeated({2}, 2000)},
      {"DAC writes whose data is 1", repeated({1, 0x2A, 1}, 1000)},
      {"writes that read as writes from every byte", repeated({1, 2, 1, 2, 2, 1}, 600)},
      {"a tick now and then", repeated({1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}, 300)},
  };
  for (const Case& c : cases) {
    std::size_t blocks = 0;
    std::size_t met = 0;
    for (std::uint64_t cut_seed = 1; cut_seed <= 8; ++cut_seed) {
      const auto [b, m] = expect_sifting_keeps_the_stream(c.log, cut_seed, c.what);
      blocks += b;
      met += m;
    }
    EXPECT_LT(met, blocks) << c.what << ": every block met";
  }
}

}  // namespace
}  // namespace logtoevt
