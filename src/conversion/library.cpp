// The public interface over the conversion core: the log goes through the
// record loop, the event bytes into the caller's vector.
#include <optional>
#include <stdexcept>
#include <string>

#include "conversion/record_loop.h"
#include "log/channel_map.h"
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
  bool finished = false;
};

StreamConverter::StreamConverter() : state_(std::make_unique<State>()) {}

StreamConverter::StreamConverter(const ConversionOptions& options) : StreamConverter() {
  const VoiceChannels channels = options.channels;
  if (const std::string problem = voice_channels_problem(channels); !problem.empty())
    throw std::invalid_argument("logtoevt: channels " + voice_channels_text(channels) + ": " + problem);
  state_->conv.routing = routing_for(channels);
  state_->conv.keep_end = options.keep_end;
}
StreamConverter::~StreamConverter() = default;
StreamConverter::StreamConverter(StreamConverter&&) noexcept = default;
StreamConverter& StreamConverter::operator=(StreamConverter&&) noexcept = default;

void StreamConverter::feed(std::span<const std::uint8_t> log, std::vector<std::uint8_t>& events) {
  State& s = *state_;
  if (s.failed) throw ConversionError(*s.failed);
  if (s.finished) throw std::logic_error("logtoevt: a finished conversion was fed");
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

void StreamConverter::finish(std::vector<std::uint8_t>& events) {
  State& s = *state_;
  if (s.failed) throw ConversionError(*s.failed);
  if (s.finished) return;
  s.finished = true;
  s.sink.into = &events;
  finish_conversion(s.conv, s.writer);
  s.writer.flush();
}

bool StreamConverter::inside_record() const { return state_->loop.inside_record(); }

std::vector<std::uint8_t> convert(std::span<const std::uint8_t> log) { return StreamConverter().feed(log); }

std::vector<std::uint8_t> convert(std::span<const std::uint8_t> log, const ConversionOptions& options) {
  StreamConverter converter(options);
  std::vector<std::uint8_t> events = converter.feed(log);
  converter.finish(events);
  return events;
}

}  // namespace logtoevt
