// evtdump: reads an event stream, prints one line per event (or CSV, or an
// SVG picture of the whole song) and checks its framing. Exit status 0 for
// a well-formed stream, 1 when it is not or cannot be read, 2 for wrong
// usage.
#include <CLI/CLI.hpp>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "stream/event_stream.h"
#include "program/command_line.h"
#include "evtdump/listing.h"
#include "logtoevt/logtoevt.h"
#include "platform/file_system.h"
#include "preview/piano_roll.h"

namespace evtdump {

namespace {

using logtoevt::StreamFault;

constexpr int kExitNotWellFormed = 1;
constexpr std::string_view kStandardStream = "-";

struct Arguments {
  std::string input = std::string(kStandardStream);
  bool csv = false;
  std::string svg;  // empty: no picture
};

// Hands each event to the listing or the picture and reports each fault.
class Dump final : public logtoevt::StreamVisitor {
 public:
  Dump(std::string_view name, Listing* listing, logtoevt::PianoRoll* picture) : name_(name), listing_(listing), picture_(picture) {}

  void on_event(const logtoevt::StreamEvent& event) override {
    if (listing_ != nullptr) listing_->add(event);
    if (picture_ != nullptr) picture_->add(event);
  }

  void on_fault(StreamFault fault, std::uint64_t offset, std::uint8_t byte) override {
    well_formed_ = false;
    const auto at = static_cast<unsigned long long>(offset);
    const std::string_view kind = logtoevt::event_kind_name(logtoevt::describe_command(byte).kind);
    const int name_size = static_cast<int>(name_.size());
    switch (fault) {
      case StreamFault::kNoLeadingDelay:
        std::fprintf(stderr,
                     "evtdump: %.*s: byte offset %llu: the stream does not begin with a delay event (byte %d)\n",
                     name_size, name_.data(), at, byte);
        break;
      case StreamFault::kNeverWritten:
        std::fprintf(stderr,
                     "evtdump: %.*s: byte offset %llu: command byte %d is never written; the rest is not read\n",
                     name_size, name_.data(), at, byte);
        break;
      case StreamFault::kCutShort:
        std::fprintf(stderr, "evtdump: %.*s: byte offset %llu: %.*s event (command byte %d) cut short at the end\n",
                     name_size, name_.data(), at, static_cast<int>(kind.size()), kind.data(), byte);
        break;
    }
  }

  bool well_formed() const { return well_formed_; }

 private:
  std::string_view name_;
  Listing* listing_;
  logtoevt::PianoRoll* picture_;
  bool well_formed_ = true;
};

// The arguments, or the exit status when the program ends while parsing
// them.
std::optional<Arguments> parse_arguments(int argc, char** argv, int& status) {
  CLI::App app{
      "Lists the events of an event stream, one line each, and checks its framing.\n"
      "Frames are counted from 1: an event's frame is the frame tick of the register log that wrote it.\n",
      "evtdump"};
  Arguments args;
  app.add_option("INPUT", args.input, "The event stream; - or nothing reads standard input")->type_name("");
  app.add_flag("--csv", args.csv, "Print CSV with a header row instead of aligned columns");
  app.add_option("--svg", args.svg,
                 "Draw the stream as an SVG picture into FILE (- for standard output) "
                 "instead of listing it")
      ->type_name("FILE");
  app.set_version_flag("--version", "evtdump " + std::string(logtoevt::version()));
  app.footer("Exit status: 0 well-formed, 1 not well-formed or not readable, 2 wrong usage.\n");
  if (const std::optional<int> end =
          logtoevt::parse_or_exit(app, argc, argv, "Usage: evtdump [--csv] [--svg FILE] [INPUT]\n")) {
    status = *end;
    return std::nullopt;
  }
  return args;
}

// The named stream, or standard input; null with errno's message printed.
std::unique_ptr<logtoevt::FileHandle> open_input(const std::string& name) {
  if (name == kStandardStream) return logtoevt::adopt_descriptor(0);
  logtoevt::OpenResult opened = logtoevt::posix_file_system().open(name, logtoevt::Access::kReadOnly, false);
  if (!opened.file) std::fprintf(stderr, "evtdump: %s: %s\n", name.c_str(), std::strerror(opened.error));
  return std::move(opened.file);
}

// Reads the whole stream block by block; false when reading fails.
bool read_stream(logtoevt::FileHandle& in, const std::string& name, logtoevt::EventStreamReader& reader, Dump& dump) {
  std::array<std::uint8_t, std::size_t{64} * 1024> block;
  while (true) {
    const logtoevt::IoResult r = in.read(block);
    if (r.error == EINTR) continue;
    if (r.error != 0) {
      std::fprintf(stderr, "evtdump: %s: %s\n", name.c_str(), std::strerror(r.error));
      return false;
    }
    if (r.count == 0) break;
    reader.feed(std::span<const std::uint8_t>(block.data(), r.count), dump);
  }
  reader.finish(dump);
  return true;
}

// Writes the picture to a file or standard output; false on failure.
bool write_picture(const std::string& name, const std::string& svg) {
  const bool to_stdout = name == kStandardStream;
  std::FILE* out = to_stdout ? stdout : std::fopen(name.c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "evtdump: %s: %s\n", name.c_str(), std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(svg.data(), 1, svg.size(), out) == svg.size();
  const bool closed = to_stdout ? std::fflush(out) == 0 : std::fclose(out) == 0;
  if (written && closed) return true;
  std::fprintf(stderr, "evtdump: %s: %s\n", name.c_str(), std::strerror(errno));
  return false;
}

// A listing that could not all be written is a failure too.
bool finish_stdout() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  std::fprintf(stderr, "evtdump: standard output: %s\n", std::strerror(errno));
  return false;
}

// Reads, lists or draws, and tells whether the stream was well-formed.
int run(int argc, char** argv) {
  int status = 0;
  const std::optional<Arguments> args = parse_arguments(argc, argv, status);
  if (!args) return status;
  std::unique_ptr<logtoevt::FileHandle> in = open_input(args->input);
  if (!in) return kExitNotWellFormed;
  const std::string shown = args->input == kStandardStream ? "standard input" : args->input;
  std::optional<Listing> listing;
  std::optional<logtoevt::PianoRoll> picture;
  if (args->svg.empty()) {
    listing.emplace(stdout, args->csv);
  } else {
    picture.emplace();
  }
  Dump dump(shown, listing ? &*listing : nullptr, picture ? &*picture : nullptr);
  logtoevt::EventStreamReader reader;
  bool ok = read_stream(*in, shown, reader, dump);
  if (ok && picture) ok = write_picture(args->svg, picture->svg(shown, reader.frame()));
  ok = finish_stdout() && ok;
  return ok && dump.well_formed() ? 0 : kExitNotWellFormed;
}

}  // namespace

}  // namespace evtdump

int main(int argc, char** argv) {
  try {
    return evtdump::run(argc, argv);
  } catch (const std::exception& e) {  // out of memory for the picture of a huge stream
    std::fprintf(stderr, "evtdump: %s\n", e.what());
    return 1;
  }
}
