// The simplest public interface, over the converter: the log in, the event
// bytes into the caller's vector.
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
  AppendingSink sink;
  Converter converter{sink, ConverterOptions{.count_events = false}};
};

StreamConverter::StreamConverter() : state_(std::make_unique<State>()) {}
StreamConverter::~StreamConverter() = default;
StreamConverter::StreamConverter(StreamConverter&&) noexcept = default;
StreamConverter& StreamConverter::operator=(StreamConverter&&) noexcept = default;

void StreamConverter::feed(std::span<const std::uint8_t> log, std::vector<std::uint8_t>& events) {
  State& s = *state_;
  s.sink.into = &events;
  try {
    s.converter.feed(log);
  } catch (const ConversionError&) {
    // the bytes written before the failure still reach the caller
    s.converter.flush();
    throw;
  }
  s.converter.flush();
}

std::vector<std::uint8_t> StreamConverter::feed(std::span<const std::uint8_t> log) {
  std::vector<std::uint8_t> events;
  feed(log, events);
  return events;
}

bool StreamConverter::inside_record() const { return state_->converter.inside_record(); }

std::vector<std::uint8_t> convert(std::span<const std::uint8_t> log) { return StreamConverter().feed(log); }

}  // namespace logtoevt
