// The public interface over the conversion core: the log goes through the
// record loop, the event bytes into the caller's vector.
#include <optional>
#include <string>

#include "conversion/record_loop.h"
#include "logtoevt/logtoevt.h"

namespace logtoevt {

namespace {

// Appends event bytes to whichever vector the current call gave.
class AppendingSink final : public ByteSink {
 public:
  void write_bytes(std::span<const std::uint8_t> bytes) override {
    into->insert(into->end(), bytes.begin(), bytes.end());
  }
  std::vector<std::uint8_t>* into = nullptr;
};

}  // namespace

std::string_view version() { return LOGTOEVT_VERSION_STRING; }

struct StreamConverter::State {
  Conversion conv;
  RecordLoop loop;
  AppendingSink sink;
  EventWriter writer{sink};
  std::optional<std::string> failed;  // the report line of a failure
};

StreamConverter::StreamConverter() : state_(std::make_unique<State>()) {}
StreamConverter::~StreamConverter() = default;
StreamConverter::StreamConverter(StreamConverter&&) noexcept = default;
StreamConverter& StreamConverter::operator=(StreamConverter&&) noexcept = default;

void StreamConverter::feed(std::span<const std::uint8_t> log, std::vector<std::uint8_t>& events) {
  State& s = *state_;
  if (s.failed) throw ConversionError(*s.failed);
  s.sink.into = &events;
  try {
    s.loop.feed(log, s.conv, s.writer);
    s.writer.flush();
  } catch (const Failure& failure) {
    // the bytes written before the failure still reach the caller
    s.writer.flush();
    s.failed = failure_report_line(failure);
    throw ConversionError(*s.failed);
  }
}

std::vector<std::uint8_t> StreamConverter::feed(std::span<const std::uint8_t> log) {
  std::vector<std::uint8_t> events;
  feed(log, events);
  return events;
}

bool StreamConverter::inside_record() const { return state_->loop.inside_record(); }

std::vector<std::uint8_t> convert(std::span<const std::uint8_t> log) { return StreamConverter().feed(log); }

}  // namespace logtoevt
