#include "evaluator/register_decoding.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_support.h"

namespace logtoevt {
namespace {

using testing::with_writes;
using testing::Write;

// A conversion whose shadows hold the given writes, decoded once.
Conversion decoded(const std::vector<Write>& writes) {
  Conversion conv = with_writes(writes);
  decode_registers(conv);
  return conv;
}

TEST(RegisterDecoding, NothingWrittenGivesZeroFieldsAndLoudestLevels) {
  const Conversion conv = decoded({});
  for (int c = 1; c <= 6; ++c) {
    EXPECT_EQ(conv.channels.fnum[c], 0);
    EXPECT_EQ(conv.channels.octave[c], 0);
    EXPECT_EQ(conv.channels.algorithm[c], 0);
  }
  for (std::size_t k = 0; k < 16; ++k) {
    const float expected = k % 4 == 3 ? 0.0f : 127.0f;  // 3, 7, 11, 15 belong to no channel
    EXPECT_EQ(conv.levels.op_level0[k], expected) << k;
    EXPECT_EQ(conv.levels.op_level1[k], expected) << k;
  }
}

// F-number, block and algorithm of each channel from its port's registers.
TEST(RegisterDecoding, ChannelFields) {
  struct Case {
    const char* what;
    std::vector<Write> writes;
    int channel, fnum, block, algorithm;
  };
  const Case cases[] = {
      {"all bits of the pair", {{0, 0xA4, 0xFF}, {0, 0xA0, 0xFF}}, 1, 2047, 7, 0},
      {"bits 6 and 7 of 0xA4 ignored", {{0, 0xA4, 0xC0}}, 1, 0, 0, 0},
      {"block and high bits apart", {{0, 0xA5, 0x22}, {0, 0xA1, 0x69}}, 2, 617, 4, 0},
      {"channel 3", {{0, 0xA6, 0x1F}, {0, 0xA2, 0x01}, {0, 0xB2, 0x07}}, 3, 0x701, 3, 7},
      {"port 1 is channels 4 to 6", {{1, 0xA4, 0x0D}, {1, 0xA0, 0x80}, {1, 0xB0, 0x04}}, 4, 0x580, 1, 4},
      {"feedback bits dropped", {{1, 0xB1, 0x3E}}, 5, 0, 0, 6},
      {"channel 6 decoded too", {{1, 0xA6, 0x2B}, {1, 0xA2, 0x10}, {1, 0xB2, 0xFD}}, 6, 0x310, 5, 5},
      {"port 0 registers are not channel 4's", {{0, 0xA4, 0x3F}, {0, 0xA0, 0xFF}, {0, 0xB0, 7}}, 4, 0, 0, 0},
      {"extra frequency and panning registers",
       {{0, 0xA8, 0xFF}, {0, 0xAC, 0xFF}, {0, 0xAE, 0xFF}, {0, 0xB4, 0xFF}},
       3,
       0,
       0,
       0},
  };
  for (const Case& c : cases) {
    const Conversion conv = decoded(c.writes);
    EXPECT_EQ(conv.channels.fnum[c.channel], c.fnum) << c.what;
    EXPECT_EQ(conv.channels.octave[c.channel], c.block) << c.what;
    EXPECT_EQ(conv.channels.algorithm[c.channel], c.algorithm) << c.what;
  }
}

// The level of an operator is 127 minus the low seven bits of its total level.
TEST(RegisterDecoding, OperatorLevels) {
  struct Case {
    int port, reg, value;
    std::size_t k;
    float level;
  };
  const Case cases[] = {
      {0, 0x40, 0x80, 0, 127.0f}, {0, 0x44, 0x7F, 4, 0.0f},    {0, 0x4E, 0xFF, 14, 0.0f},
      {1, 0x49, 0x01, 9, 126.0f}, {1, 0x4C, 0x95, 12, 106.0f}, {1, 0x42, 0x7E, 2, 1.0f},
  };
  for (const Case& c : cases) {
    const Conversion conv = decoded({{c.port, c.reg, c.value}});
    const auto& levels = c.port == 0 ? conv.levels.op_level0 : conv.levels.op_level1;
    const auto& other = c.port == 0 ? conv.levels.op_level1 : conv.levels.op_level0;
    EXPECT_EQ(levels[c.k], c.level) << std::hex << c.reg;
    EXPECT_EQ(other[c.k], 127.0f) << std::hex << c.reg;
  }
  // Registers 0x43, 0x47, 0x4B and 0x4F are no operator's.
  const Conversion conv = decoded({{0, 0x43, 0}, {0, 0x47, 0}, {0, 0x4B, 0}, {0, 0x4F, 0}});
  for (std::size_t k = 3; k < 16; k += 4) EXPECT_EQ(conv.levels.op_level0[k], 0.0f);
}

// The rate registers 0x50 + n + p (n = 0, 4, ..., 40) keep five bits after a
// tick; the d2r of slot +12 (0x7C..0x7E) and every other register keep eight.
TEST(RegisterDecoding, RateMasking) {
  struct Case {
    int reg, value, after;
  };
  const Case cases[] = {
      {0x50, 0xDF, 31},   {0x52, 0xFF, 31},   {0x54, 0xC5, 5},    {0x5C, 0xDF, 31},   {0x5E, 0xE0, 0},
      {0x60, 0x9F, 31},   {0x66, 0x81, 1},    {0x6C, 0xFF, 31},   {0x6E, 0x3F, 31},   {0x70, 0x3F, 31},
      {0x74, 0xFF, 31},   {0x78, 0xE5, 5},    {0x7A, 0xFF, 31},   {0x7C, 0xE5, 0xE5}, {0x7D, 0x3F, 0x3F},
      {0x7E, 0xFF, 0xFF}, {0x53, 0xFF, 0xFF}, {0x6F, 0xFF, 0xFF}, {0x7B, 0xFF, 0xFF}, {0x4F, 0xFF, 0xFF},
      {0x80, 0xFF, 0xFF}, {0x8E, 0xFF, 0xFF}, {0x28, 0xFF, 0xFF}, {0xB0, 0xFF, 0xFF},
  };
  for (const Case& c : cases) {
    for (int port = 0; port <= 1; ++port) {
      const Conversion conv = decoded({{port, c.reg, c.value}});
      const auto& regs = port == 0 ? conv.shadow.port0_regs : conv.shadow.port1_regs;
      EXPECT_EQ(regs[static_cast<std::size_t>(c.reg)], c.after) << "port " << port << " reg " << std::hex << c.reg;
    }
  }
}

// A masked register stays masked until it is written again, and the next
// tick masks the new byte.
TEST(RegisterDecoding, MaskedRegisterStaysMaskedUntilWritten) {
  Conversion conv = decoded({{0, 0x5C, 0xDF}});
  decode_registers(conv);
  EXPECT_EQ(conv.shadow.port0_regs[0x5C], 31);
  conv.shadow.port0_regs[0x5C] = 0xDF;
  decode_registers(conv);
  EXPECT_EQ(conv.shadow.port0_regs[0x5C], 31);
}

}  // namespace
}  // namespace logtoevt
