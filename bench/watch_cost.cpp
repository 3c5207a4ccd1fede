// watch_cost none|null|notes FILE: converts FILE, read in blocks of 128 KiB,
// into a stream that is thrown away, in one of three ways: with no watcher
// (the conversion as ever), with a watcher that does nothing (what the
// watched record loop costs by itself), or with the log's own notes
// watching, their MIDI file made and thrown away too (the notes' cost
// without any file's). Prints the stream's and the MIDI file's bytes.
// bench/midi.sh runs it in pairs.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

#include "logtoevt/converter.h"
#include "preview/log_midi.h"

namespace {

using namespace logtoevt;

class CountingSink final : public ByteSink {
 public:
  void write_bytes(std::span<const std::uint8_t> bytes) override { count += bytes.size(); }
  std::uint64_t count = 0;
};

// Told everything, does nothing.
class NullWatcher final : public ChipWatcher {
 public:
  void key_register_applied(std::uint64_t, const ChipRegisters&) override {}
  void dac_enable_changed(std::uint64_t, const ChipRegisters&) override {}
  bool frame_ended(std::uint64_t, const FrameWrites&, const ChipRegisters&) override { return false; }
  void log_ended(std::uint64_t) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 ||
      (std::strcmp(argv[1], "none") != 0 && std::strcmp(argv[1], "null") != 0 && std::strcmp(argv[1], "notes") != 0)) {
    std::fputs("usage: watch_cost none|null|notes FILE\n", stderr);
    return 2;
  }
  const int fd = open(argv[2], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[2]);
    return 1;
  }
  NullWatcher null_watcher;
  std::optional<LogMidi> notes;
  ConverterOptions options;
  if (std::strcmp(argv[1], "null") == 0) options.watcher = &null_watcher;
  if (std::strcmp(argv[1], "notes") == 0) options.watcher = &notes.emplace(LogMidiSettings{});
  CountingSink stream;
  Converter converter(stream, options);
  static std::array<std::uint8_t, 128 * 1024> block;
  for (ssize_t n; (n = read(fd, block.data(), block.size())) > 0;)
    converter.feed(std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(n)));
  converter.finish();
  close(fd);
  CountingSink midi;
  if (notes) notes->finish(midi);
  std::printf("%llu stream bytes, %llu MIDI bytes\n", static_cast<unsigned long long>(stream.count),
              static_cast<unsigned long long>(midi.count));
}
