// Converts a short register log in one piece, a byte at a time and through
// the converter with its report, and says whether all give the expected
// event stream and the report the expected figures; and that a sink that
// fails once ends its conversion.
#include <logtoevt/logtoevt.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Fails at its first write, as a disk with a moment's trouble, and would
// take every later one.
class OnceFailingSink final : public logtoevt::ByteSink {
 public:
  void write_bytes(std::span<const std::uint8_t> bytes) override {
    if (writes++ == 0) throw std::runtime_error("the disk had a moment's trouble");
    taken += bytes.size();
  }
  int writes = 0;
  std::size_t taken = 0;
};

// True when every call after the sink's failure throws std::logic_error.
template <typename Call>
bool refused(Call call) {
  try {
    call();
  } catch (const std::logic_error&) {
    return true;
  } catch (...) {
  }
  return false;
}

// The sink fails at the flush of the first piece; the converter then
// refuses to go on, hands nothing more on, and its report says it failed.
bool sink_failure_ends_the_conversion(const std::vector<std::uint8_t>& log) {
  OnceFailingSink sink;
  logtoevt::Converter converter(sink);
  converter.feed(log);
  try {
    converter.flush();
    return false;
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()) != "the disk had a moment's trouble") return false;
  }
  return converter.report().failed && refused([&] { converter.feed(log); }) && refused([&] { converter.flush(); }) &&
         refused([&] { converter.finish(); }) && sink.writes == 1 && sink.taken == 0;
}

}  // namespace

int main() {
  const std::vector<std::uint8_t> log = {1, 0xA4, 0x22, 1, 0xA0, 0x69, 1, 0x28, 0xF0, 0, 0, 0, 1, 0x28, 0x00, 0};
  const std::vector<std::uint8_t> expected = {32, 130, 213, 0, 31, 20, 32, 25, 8,  65, 1, 31, 21, 32, 26, 8, 2,  31,
                                              22, 32,  27,  8, 3,  31, 23, 32, 28, 8,  4, 31, 24, 32, 29, 8, 34, 64};
  const std::vector<std::uint8_t> whole = logtoevt::convert(log);
  logtoevt::StreamConverter converter;
  std::vector<std::uint8_t> pieces;
  for (const std::uint8_t byte : log) converter.feed(std::span<const std::uint8_t>(&byte, 1), pieces);

  // the converter with its report, the events read back
  logtoevt::Converter reported;
  reported.feed(log);
  const logtoevt::Report report = reported.report();
  struct Keys final : logtoevt::StreamVisitor {
    void on_event(const logtoevt::StreamEvent& event) override { keys += event.kind == logtoevt::EventKind::kKey; }
    void on_fault(logtoevt::StreamFault, std::uint64_t, std::uint8_t) override { ++faults; }
    int keys = 0;
    int faults = 0;
  } keys;
  logtoevt::EventStreamReader reader;
  reader.feed(reported.events(), keys);
  reader.finish(keys);
  const std::string json = logtoevt::report_json({"song.log", "song.evt", "converted", {}}, report);

  const bool ok = whole == expected && pieces == expected && reported.events() == expected && keys.keys == 2 &&
                  keys.faults == 0 && report.frame_ticks() == 4u && report.warnings.empty() &&
                  report.stream->largest_frame_bytes == 34 &&
                  report.stream->events_of(1, logtoevt::EventKind::kTone) == 1 &&
                  json.find("\"duration\":\"0:00.07\"") != std::string::npos && !report.failed &&
                  sink_failure_ends_the_conversion(log);
  std::printf("logtoevt %.*s: %zu event bytes, %s, %s, %s\n", static_cast<int>(logtoevt::version().size()),
              logtoevt::version().data(), whole.size(), logtoevt::duration_text(*report.frame_ticks()).c_str(),
              ok ? "as expected" : "WRONG", json.substr(0, 40).c_str());
  return ok ? 0 : 1;
}
