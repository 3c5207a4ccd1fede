#include "log/channel_map.h"

#include <gtest/gtest.h>

#include <memory>

#include "generated_logs.h"
#include "log/records.h"

namespace logtoevt {
namespace {

using testing::Bytes;

constexpr std::size_t entry(int port, int r) { return static_cast<std::size_t>(256 * port + r); }

TEST(ChannelMap, ChipOrderIsTheDefaultRouting) {
  const ChannelRouting chip = routing_for(kChipOrder);
  const ChannelRouting plain;
  EXPECT_EQ(chip.shadow_entry, plain.shadow_entry);
  EXPECT_EQ(chip.key_channel, plain.key_channel);
  EXPECT_EQ(chip.voice_channel, plain.voice_channel);
  EXPECT_TRUE(chip.chip_order);
  EXPECT_EQ(voice_channels_of(chip), kChipOrder);
  EXPECT_EQ(uncarried_channel(kChipOrder), 6);
}

TEST(ChannelMap, ChannelSixForVoiceFive) {
  const ChannelRouting r = routing_for({1, 2, 3, 4, 6});
  EXPECT_FALSE(r.chip_order);
  // channel 6 (port 1, port channel 2) is held where voice 5 is, and back
  EXPECT_EQ(r.shadow_entry[entry(1, 0xA2)], entry(1, 0xA1));
  EXPECT_EQ(r.shadow_entry[entry(1, 0xA6)], entry(1, 0xA5));
  EXPECT_EQ(r.shadow_entry[entry(1, 0xB2)], entry(1, 0xB1));
  EXPECT_EQ(r.shadow_entry[entry(1, 0x4E)], entry(1, 0x4D));
  EXPECT_EQ(r.shadow_entry[entry(1, 0x32)], entry(1, 0x31));
  EXPECT_EQ(r.shadow_entry[entry(1, 0x9E)], entry(1, 0x9D));
  EXPECT_EQ(r.shadow_entry[entry(1, 0xA1)], entry(1, 0xA2));
  EXPECT_EQ(r.shadow_entry[entry(1, 0x8D)], entry(1, 0x8E));
  // the other channels stay
  for (const int reg : {0xA0, 0xA4, 0x40, 0x8C})
    for (const int port : {0, 1}) EXPECT_EQ(r.shadow_entry[entry(port, reg)], entry(port, reg)) << port << " " << reg;
  EXPECT_EQ(r.shadow_entry[entry(0, 0xA2)], entry(0, 0xA2));
  // key field 6 sets voice 5's key state, field 5 the channel left out
  EXPECT_EQ(r.key_channel[6], 5);
  EXPECT_EQ(r.key_channel[5], 6);
  EXPECT_EQ(r.key_channel[3], 4);
  EXPECT_EQ(r.key_channel[4], 4);
  EXPECT_EQ(r.key_channel[7], 0);
  EXPECT_EQ(voice_channels_of(r), (VoiceChannels{1, 2, 3, 4, 6}));
  EXPECT_EQ(r.voice_channel[6], 5);
}

TEST(ChannelMap, ChannelsMoveAcrossPorts) {
  // voice 1 from channel 6, voice 4 from channel 2, and channel 1 left out
  const ChannelRouting r = routing_for({6, 3, 5, 2, 4});
  EXPECT_EQ(uncarried_channel({6, 3, 5, 2, 4}), 1);
  EXPECT_EQ(r.shadow_entry[entry(1, 0xA2)], entry(0, 0xA0));  // channel 6 to voice 1
  EXPECT_EQ(r.shadow_entry[entry(0, 0x45)], entry(1, 0x44));  // channel 2 to voice 4
  EXPECT_EQ(r.shadow_entry[entry(0, 0xA4)], entry(1, 0xA6));  // channel 1 to the place left out
  EXPECT_EQ(r.shadow_entry[entry(1, 0xB0)], entry(1, 0xB1));  // channel 4 to voice 5
  EXPECT_EQ(r.key_channel[0], 6);
  EXPECT_EQ(r.key_channel[1], 4);
  EXPECT_EQ(r.key_channel[6], 1);
}

TEST(ChannelMap, RegistersOfNoChannelStayWhereTheyAre) {
  const ChannelRouting r = routing_for({6, 5, 4, 3, 2});
  // the key register, the DAC, the timers, channel 3's extra frequencies,
  // the fourth port channel that no channel has, and registers past 0xB6
  for (const int reg : {0x22, 0x27, 0x28, 0x2A, 0x2B, 0xA8, 0xA9, 0xAC, 0xAE, 0x33, 0x4F, 0xA3, 0xB7, 0xFF})
    for (const int port : {0, 1}) EXPECT_EQ(r.shadow_entry[entry(port, reg)], entry(port, reg)) << port << " " << reg;
}

TEST(ChannelMap, EveryChoiceIsAPermutationOfTheRegisters) {
  const VoiceChannels choices[] = {{1, 2, 3, 4, 6}, {2, 1, 3, 4, 5}, {6, 5, 4, 3, 2}, {3, 1, 6, 2, 5}};
  for (const VoiceChannels& choice : choices) {
    const ChannelRouting r = routing_for(choice);
    std::array<int, 512> taken{};
    for (const std::uint16_t to : r.shadow_entry) ++taken[to];
    for (std::size_t i = 0; i < taken.size(); ++i) ASSERT_EQ(taken[i], 1) << voice_channels_text(choice) << " " << i;
  }
}

TEST(ChannelMap, ProblemsOfAChoice) {
  struct Case {
    VoiceChannels channels;
    const char* problem;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, ""},
      {{2, 3, 4, 5, 6}, ""},
      {{1, 2, 3, 4, 4}, "channel 4 twice"},
      {{6, 1, 6, 2, 3}, "channel 6 twice"},
      {{0, 1, 2, 3, 4}, "channel 0 is not one of the chip's channels 1 to 6"},
      {{1, 2, 3, 4, 7}, "channel 7 is not one of the chip's channels 1 to 6"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(voice_channels_problem(c.channels), c.problem) << voice_channels_text(c.channels);
}

// The log with each channel's writes and key fields moved to where the
// routing holds it, as a driver would have written them for the chip's order.
Bytes moved_log(const Bytes& log, const VoiceChannels& channels) {
  const ChannelRouting r = routing_for(channels);
  // key register channel field of each tables' channel 1..6
  constexpr std::array<int, 7> kFieldOf = {7, 0, 1, 2, 4, 5, 6};
  Bytes out;
  for (std::size_t i = 0; i < log.size();) {
    const std::uint8_t kind = log[i];
    const int length = records::record_length(kind);
    if (i + static_cast<std::size_t>(length) > log.size()) break;
    if (kind == records::kPort0Write || kind == records::kPort1Write) {
      const std::size_t to = r.shadow_entry[entry(kind - 1, log[i + 1])];
      std::uint8_t value = log[i + 2];
      if (kind == records::kPort0Write && log[i + 1] == kKeyRegister && (value & 7) != 7)
        value = static_cast<std::uint8_t>((value & 0xF8) | kFieldOf[r.key_channel[value & 7]]);
      out.insert(out.end(), {static_cast<std::uint8_t>(1 + to / 256), static_cast<std::uint8_t>(to % 256), value});
    } else {
      out.insert(out.end(), log.begin() + static_cast<std::ptrdiff_t>(i),
                 log.begin() + static_cast<std::ptrdiff_t>(i) + length);
    }
    i += static_cast<std::size_t>(length);
  }
  return out;
}

// A routed conversion, on either path, fed in pieces of `block` bytes.
Bytes routed_events(const Bytes& log, const VoiceChannels& channels, FramePath path, std::size_t block) {
  auto conv = std::make_unique<Conversion>();
  conv->routing = routing_for(channels);
  RecordLoop loop(path);
  Bytes sink_bytes;
  VectorSink sink(sink_bytes);
  EventWriter out(sink);
  for (std::size_t at = 0; at < log.size(); at += block)
    loop.feed(std::span(log).subspan(at, std::min(block, log.size() - at)), *conv, out);
  out.flush();
  return sink_bytes;
}

TEST(ChannelMap, RoutedConversionIsThatOfTheMovedLog) {
  const VoiceChannels choices[] = {{1, 2, 3, 4, 6}, {6, 5, 4, 3, 2}, {3, 1, 6, 2, 5}};
  for (const VoiceChannels& choice : choices) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
      const Bytes log =
          testing::generated(seed % 2 == 0 ? testing::LogKind::kMusic : testing::LogKind::kRandom, seed, 300000);
      const Bytes expected = testing::convert_log(moved_log(log, choice));
      const std::string what = voice_channels_text(choice) + " seed " + std::to_string(seed);
      EXPECT_EQ(routed_events(log, choice, FramePath::kFast, 1 << 20), expected) << what;
      EXPECT_EQ(routed_events(log, choice, FramePath::kFast, 4099), expected) << what << " in pieces";
      EXPECT_EQ(routed_events(log, choice, FramePath::kPlain, 1 << 20), expected) << what << " plain";
    }
  }
}

}  // namespace
}  // namespace logtoevt
