#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "logtoevt/chip_watcher.h"
#include "logtoevt/converter.h"

namespace logtoevt {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes down every call, with what the chip's registers of channels 5
// and 6 read at it, in the chip's numbering.
class Recorder final : public ChipWatcher {
 public:
  void key_register_applied(std::uint64_t frame, const ChipRegisters& chip) override {
    calls.push_back("key " + std::to_string(frame) + " " + std::to_string(chip(0, 0x28)));
  }
  void dac_enable_changed(std::uint64_t frame, const ChipRegisters& chip) override {
    calls.push_back("dac " + std::to_string(frame) + " " + std::to_string(chip(0, 0x2B)));
  }
  bool frame_ended(std::uint64_t frame, const FrameWrites& writes, const ChipRegisters& chip) override {
    calls.push_back("tick " + std::to_string(frame) + " pitch " + std::to_string(writes.pitch) + " voice " +
                    std::to_string(writes.voice) + (writes.samples ? " samples" : "") + " fnum5 " +
                    std::to_string(chip.of_channel(5, 0xA0)) + " fnum6 " + std::to_string(chip.of_channel(6, 0xA0)));
    return frame == asks_at;
  }
  void log_ended(std::uint64_t frame_ticks) override { calls.push_back("end " + std::to_string(frame_ticks)); }

  std::vector<std::string> calls;
  std::uint64_t asks_at = 0;  // the frame whose next tick it asks for
};

std::vector<std::string> watched(const Bytes& log, const std::array<int, 5>& channels, std::size_t piece) {
  Recorder recorder;
  recorder.asks_at = 4;
  ConverterOptions options;
  options.channels = channels;
  options.watcher = &recorder;
  Bytes stream;
  VectorSink sink(stream);
  Converter converter(sink, options);
  for (std::size_t at = 0; at < log.size(); at += piece)
    converter.feed(std::span<const std::uint8_t>(log).subspan(at, std::min(piece, log.size() - at)));
  converter.finish();
  return recorder.calls;
}

TEST(ChipWatcher, ToldEveryKeyAndTheTicksThatFollowWritesInTheChipsNumbering) {
  Bytes log;
  auto add = [&](std::initializer_list<std::uint8_t> bytes) { log.insert(log.end(), bytes); };
  add({0});                             // frame 1: the first tick, everything marked
  add({2, 0xA6, 0x22, 2, 0xA2, 0x61});  // channel 6: block 4, fnum 0x261
  add({1, 0x28, 0xF6});                 // channel 6 keyed on: no voice carries it
  add({0});                             // frame 2
  add({2, 0xA1, 0x44, 0});              // frame 3: channel 5's fnum
  add({1, 0x2A, 0x80, 0});              // frame 4: a sample byte; its next tick asked for
  add({0, 0, 0, 0, 0, 0, 0, 0});        // frames 5 (asked) to 12: told once, then idle
  add({1, 0x28, 0x06, 0x28});           // channel 6 keyed off, and the key register applied again
  add({1, 0x2B, 0x80, 1, 0x2B, 0x80});  // the DAC enabled: told once
  add({0, 0});                          // frame 13 told, 14 not
  const std::vector<std::string> expected = {
      "tick 1 pitch 63 voice 63 fnum5 0 fnum6 0",
      "key 2 246",
      "tick 2 pitch 32 voice 0 fnum5 0 fnum6 97",
      "tick 3 pitch 16 voice 0 fnum5 68 fnum6 97",
      "tick 4 pitch 0 voice 0 samples fnum5 68 fnum6 97",
      "tick 5 pitch 0 voice 0 fnum5 68 fnum6 97",
      "key 13 6",
      "key 13 6",
      "dac 13 128",
      "tick 13 pitch 0 voice 0 fnum5 68 fnum6 97",
      "end 14",
  };
  // whatever channels the voices carry, and however the log is cut
  for (const std::array<int, 5> channels : {std::array{1, 2, 3, 4, 5}, {1, 2, 3, 4, 6}, {6, 5, 4, 3, 2}})
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, log.size()})
      EXPECT_EQ(watched(log, channels, piece), expected) << channels[4] << " " << piece;
}

TEST(ChipWatcher, AWatchedConversionWritesTheBytesOfOneWithout) {
  Bytes log;
  for (int frame = 0; frame < 300; ++frame) {
    const auto c = static_cast<std::uint8_t>(frame % 7);
    log.insert(log.end(), {1, 0xA0, static_cast<std::uint8_t>(frame), 1, 0xA4, 0x22, 1, 0x28,
                           static_cast<std::uint8_t>((frame % 3 == 0 ? 0xF0 : 0) | c), 1, 0x2A, c, 0});
  }
  for (const std::array<int, 5> channels : {std::array{1, 2, 3, 4, 5}, {1, 2, 3, 4, 6}}) {
    ConverterOptions options;
    options.channels = channels;
    const Bytes plain = [&] {
      Converter converter(options);
      converter.feed(log);
      converter.finish();
      return converter.events();
    }();
    Recorder recorder;
    options.watcher = &recorder;
    Converter converter(options);
    converter.feed(log);
    converter.finish();
    EXPECT_EQ(converter.events(), plain);
    EXPECT_GT(recorder.calls.size(), 300u);
  }
}

}  // namespace
}  // namespace logtoevt
