// The simplest public interface, over the converter: the log in, the event
// bytes into the caller's vector.
#include "logtoevt/logtoevt.h"

namespace logtoevt {

std::string_view version() { return LOGTOEVT_VERSION_STRING; }

// The options without the counting of the stream, which no caller here reads.
ConverterOptions uncounted(ConverterOptions options) {
  options.count_events = false;
  return options;
}

struct StreamConverter::State {
  explicit State(const ConverterOptions& options) : converter{sink, uncounted(options)} {}
  // The event bytes go to whichever vector the current call gives; to this
  // one before the first.
  std::vector<std::uint8_t> before_any_call;
  VectorSink sink{before_any_call};
  Converter converter;
};

StreamConverter::StreamConverter() : state_(std::make_unique<State>(ConverterOptions{})) {}
StreamConverter::StreamConverter(const ConverterOptions& options) : state_(std::make_unique<State>(options)) {}
StreamConverter::~StreamConverter() = default;
StreamConverter::StreamConverter(StreamConverter&&) noexcept = default;
StreamConverter& StreamConverter::operator=(StreamConverter&&) noexcept = default;

void StreamConverter::feed(std::span<const std::uint8_t> log, std::vector<std::uint8_t>& events) {
  State& s = *state_;
  s.sink.append_to(events);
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

void StreamConverter::finish(std::vector<std::uint8_t>& events) {
  State& s = *state_;
  s.sink.append_to(events);
  s.converter.finish();
}

bool StreamConverter::inside_record() const { return state_->converter.inside_record(); }

std::vector<std::uint8_t> convert(std::span<const std::uint8_t> log) { return StreamConverter().feed(log); }

std::vector<std::uint8_t> convert(std::span<const std::uint8_t> log, const ConverterOptions& options) {
  StreamConverter converter(options);
  std::vector<std::uint8_t> events = converter.feed(log);
  converter.finish(events);
  return events;
}

}  // namespace logtoevt
