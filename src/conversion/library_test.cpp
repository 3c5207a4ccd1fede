#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "logtoevt/logtoevt.h"
#include "test_support.h"

namespace logtoevt {
namespace {

using testing::Bytes;

// A random log of the records a song uses: frame ticks, pitch, level,
// envelope and key writes to both ports, PSG bytes and unassigned kinds.
Bytes random_log(std::uint32_t seed, std::size_t records) {
  std::mt19937 random(seed);
  constexpr std::uint8_t kRegisters[] = {0xA0, 0xA1, 0xA2, 0xA4, 0xA5, 0xA6, 0x40, 0x44, 0x48, 0x4C, 0x4D,
                                         0x50, 0x60, 0x70, 0x72, 0x80, 0x8C, 0xB0, 0xB1, 0xB2, 0x28};
  Bytes log;
  for (std::size_t i = 0; i < records; ++i) {
    const unsigned pick = random() % 10;
    if (pick < 3) {
      log.push_back(0);
    } else if (pick < 8) {
      log.push_back(static_cast<std::uint8_t>(1 + random() % 2));
      log.push_back(kRegisters[random() % std::size(kRegisters)]);
      log.push_back(static_cast<std::uint8_t>(random()));
    } else if (pick == 8) {
      log.push_back(3);
      log.push_back(static_cast<std::uint8_t>(random()));
    } else {
      log.push_back(static_cast<std::uint8_t>(4 + random() % 252));
    }
  }
  return log;
}

TEST(Library, OneShotGivesTheProgramsBytes) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    const Bytes log = random_log(seed, 3000);
    EXPECT_EQ(convert(log), testing::convert_log(log)) << "seed " << seed;
  }
}

TEST(Library, EverySplitGivesTheOneShotBytes) {
  std::mt19937 random(11);
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    const Bytes log = random_log(seed, 2000);
    const Bytes whole = convert(log);
    StreamConverter converter;
    Bytes chunked;
    std::size_t at = 0;
    while (at < log.size()) {
      // mostly short chunks, so that records are cut at every place; some empty
      const std::size_t n = std::min<std::size_t>(log.size() - at, random() % 8 == 0 ? random() % 4000 : random() % 5);
      converter.feed(std::span<const std::uint8_t>(log.data() + at, n), chunked);
      at += n;
    }
    EXPECT_EQ(chunked, whole) << "seed " << seed;
  }
}

TEST(Library, EventsComeBackAtEachFrameTick) {
  StreamConverter converter;
  EXPECT_TRUE(converter.feed(Bytes{1, 0xA4}).empty());
  EXPECT_TRUE(converter.inside_record());
  EXPECT_TRUE(converter.feed(Bytes{0x22, 1, 0xA0, 0x69, 1, 0x28, 0xF0}).empty());
  EXPECT_FALSE(converter.inside_record());
  const Bytes first = converter.feed(Bytes{0});
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front(), 32);
  EXPECT_EQ(first[1], 130);
  EXPECT_TRUE(converter.feed(Bytes{0, 0, 1, 0x28, 0x00}).empty());
  EXPECT_EQ(converter.feed(Bytes{0}), (Bytes{34, 64}));
}

TEST(Library, MovedConverterCarriesOn) {
  StreamConverter a;
  a.feed(Bytes{1, 0x28, 0xF0});
  StreamConverter b = std::move(a);
  EXPECT_EQ(b.feed(Bytes{0}), convert(Bytes{1, 0x28, 0xF0, 0}));  // with the key-on fed before the move
}

// The options: the chip's order gives the bytes of the plain call; other
// channels are a different stream; the end carries the last idle ticks;
// channels that are no five distinct ones are refused.
TEST(Library, ConverterOptions) {
  // the worked example's note on channel 6, then 40 idle ticks
  Bytes log = {2, 0xA6, 0x22, 2, 0xA2, 0x69, 1, 0x28, 0xF6, 0, 0, 0, 1, 0x28, 0x06, 0};
  log.resize(log.size() + 40, 0);
  const Bytes plain = convert(log);
  EXPECT_EQ(convert(log, ConverterOptions{}), plain);
  ConverterOptions options;
  options.channels = {1, 2, 3, 4, 6};
  const Bytes six = convert(log, options);
  EXPECT_NE(six, plain);
  EXPECT_EQ(std::count(six.begin(), six.end(), 146), 1);  // voice 5's tone event, period 725
  options.keep_end = true;
  Bytes kept = six;
  kept.push_back(31 + 9);  // 31 of the 40 idle ticks are a delay event 63, 9 were left out
  EXPECT_EQ(convert(log, options), kept);
  // fed in pieces, finished at the end
  StreamConverter converter(options);
  Bytes events;
  for (std::size_t at = 0; at < log.size(); at += 7)
    converter.feed(std::span(log).subspan(at, std::min<std::size_t>(7, log.size() - at)), events);
  converter.finish(events);
  EXPECT_EQ(events, kept);
  EXPECT_THROW(converter.feed(std::span(log).first(1), events), std::logic_error);
  for (const std::array<int, 5> wrong :
       {std::array{1, 2, 3, 4, 4}, std::array{0, 1, 2, 3, 4}, std::array{1, 2, 3, 4, 7}}) {
    options.channels = wrong;
    EXPECT_THROW(StreamConverter{options}, std::invalid_argument);
  }
}

}  // namespace
}  // namespace logtoevt
