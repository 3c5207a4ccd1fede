// Any bytes as an event stream or a register log, through the two MIDI
// writers: every file they write must be one that the strictest readers
// take (testing/midi_reader.h: four-byte delta times at most, whole
// messages, one end per track), whatever the rate, the tempo and the part,
// and the log's file must not depend on how the log is cut.
//
// Input: one byte chooses the writer and the frame ticks per second (among
// them the slowest rate, whose frames are hours of MIDI ticks), one the
// tempo, one the part, one where the input is cut; the rest is the input.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "midi_reader.h"
#include "preview/log_midi.h"
#include "preview/midi_file.h"

namespace {

[[noreturn]] void broken(const std::string& rule) {
  std::fprintf(stderr, "MIDI broken: %s\n", rule.c_str());
  std::abort();
}

void check(const std::vector<std::uint8_t>& file, const char* writer) {
  const logtoevt::testing::MidiRead read = logtoevt::testing::read_midi_strictly(file);
  if (!read.fault.empty()) broken(std::string(writer) + ": " + read.fault);
  if (read.tracks.empty()) broken(std::string(writer) + ": no tempo track");
}

std::vector<std::uint8_t> log_midi(double bpm, std::span<const std::uint8_t> log, std::size_t cut) {
  logtoevt::LogMidi midi({bpm, nullptr});
  midi.feed(log.first(cut));
  midi.feed(log.subspan(cut));
  std::vector<std::uint8_t> bytes;
  logtoevt::VectorSink sink(bytes);
  midi.finish(sink);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  static constexpr double kRates[] = {0.001, 0.01, 1, 50, 60, 1000, 100000, 60};
  const double bpm = data[1] < 16 ? 0 : 20 + (data[1] - 16) * 979.0 / 239.0;
  const std::span<const std::uint8_t> input(data + 4, size - 4);
  const std::size_t cut = input.empty() ? 0 : data[3] % (input.size() + 1);
  if ((data[0] & 1) != 0) {
    const std::vector<std::uint8_t> whole = log_midi(bpm, input, input.size());
    check(whole, "the log's notes");
    if (log_midi(bpm, input, cut) != whole) broken("the log's notes depend on where the log is cut");
    return 0;
  }
  logtoevt::MidiSettings settings;
  settings.ticks_per_second = kRates[(data[0] >> 1) & 7];
  settings.voices = (data[0] >> 4) & 0x1F;
  settings.bpm = bpm;
  settings.from_seconds = (data[2] & 15) * 0.25 / settings.ticks_per_second;
  settings.to_seconds = (data[2] & 0x80) != 0 ? -1 : settings.from_seconds + ((data[2] >> 4) + 1) * 100.0;
  logtoevt::MidiFile midi(settings);
  midi.feed(input.first(cut));
  midi.feed(input.subspan(cut));
  std::vector<std::uint8_t> bytes;
  logtoevt::VectorSink sink(bytes);
  midi.finish(sink);
  check(bytes, "the stream's notes");
  return 0;
}
