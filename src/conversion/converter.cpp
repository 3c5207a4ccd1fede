// The converter of the public interface: the record loop over one
// conversion's tables, its events through one writer to the caller's sink,
// counted for the budget on the way when asked.
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/failure.h"
#include "conversion/conversion_report.h"
#include "conversion/record_loop.h"
#include "log/channel_map.h"
#include "logtoevt/converter.h"

namespace logtoevt {

namespace {

// "MESSAGE in module LOGTOEVT at address SSSS:OOOO"
std::string failure_line(std::string_view message, std::uint32_t address) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04X:%04X", static_cast<unsigned>(address >> 16),
                static_cast<unsigned>(address & 0xFFFF));
  std::string line(message);
  line += " in module LOGTOEVT at address ";
  line += digits;
  return line;
}

// Passes the event bytes on to the caller's sink and counts them for the
// budget once they are taken. Notes whether the sink threw: what it throws
// reaches the caller as it is, and the conversion ends there, since the
// rest of the piece it was handed was never made.
class HandingOnSink final : public ByteSink {
 public:
  HandingOnSink(ByteSink& next, bool count, std::uint64_t frame_limit) : next_(&next) {
    if (count) counter.emplace(frame_limit);
  }
  void write_bytes(std::span<const std::uint8_t> bytes) override {
    try {
      next_->write_bytes(bytes);
    } catch (...) {
      sink_threw = true;
      throw;
    }
    if (counter) counter->feed(bytes);
  }

  std::optional<BudgetCounter> counter;
  bool sink_threw = false;

 private:
  ByteSink* next_;
};

// The channels of the options, refused unless five distinct ones from 1 to 6.
VoiceChannels checked_channels(const ConverterOptions& options) {
  const VoiceChannels channels = options.channels;
  if (const std::string problem = voice_channels_problem(channels); !problem.empty())
    throw std::invalid_argument("logtoevt: channels " + voice_channels_text(channels) + ": " + problem);
  return channels;
}

}  // namespace

ConversionError::ConversionError(std::string_view message, std::uint32_t address)
    : std::runtime_error(failure_line(message, address)), message_(message), address_(address) {}

struct Converter::State {
  State(ByteSink* sink, const ConverterOptions& options)
      : handing_on(sink != nullptr ? *sink : own, options.count_events, options.max_frame_bytes),
        buffered(sink == nullptr),
        limits{options.max_frame_bytes, options.max_bytes} {
    conv.routing = routing_for(checked_channels(options));
    conv.keep_end = options.keep_end;
  }

  Conversion conv;
  RecordLoop loop;
  std::vector<std::uint8_t> events;  // the events(), without a sink of the caller's
  VectorSink own{events};
  HandingOnSink handing_on;
  EventWriter writer{handing_on};
  bool buffered;
  StreamLimits limits;
  std::uint64_t bytes_in = 0;
  std::optional<ConversionError> failed;
  bool finished = false;

  void refuse_after_sink_failure() const;
};

std::string channels_problem(const std::array<int, kVoices>& channels) { return voice_channels_problem(channels); }
std::string channels_text(const std::array<int, kVoices>& channels) { return voice_channels_text(channels); }

Converter::Converter(ConverterOptions options) : state_(std::make_unique<State>(nullptr, options)) {}
Converter::Converter(ByteSink& sink, ConverterOptions options) : state_(std::make_unique<State>(&sink, options)) {}
Converter::~Converter() = default;
Converter::Converter(Converter&&) noexcept = default;
Converter& Converter::operator=(Converter&&) noexcept = default;

// Refuses to go on after the sink failed: the events of the rest of the
// piece it was handed were never made.
void Converter::State::refuse_after_sink_failure() const {
  if (handing_on.sink_threw) throw std::logic_error("logtoevt: the sink failed, and the conversion with it");
}

void Converter::feed(std::span<const std::uint8_t> log) {
  State& s = *state_;
  s.refuse_after_sink_failure();
  if (s.failed) throw *s.failed;
  if (s.finished) throw std::logic_error("logtoevt: a finished conversion was fed");
  s.bytes_in += log.size();
  try {
    s.loop.feed(log, s.conv, s.writer);
  } catch (const ConversionFailure& failure) {
    s.failed.emplace(failure.message, failure.address());
    // the bytes made before the failure are in the buffer
    if (s.buffered) s.writer.flush();
    throw *s.failed;
  }
  if (s.buffered) s.writer.flush();
}

void Converter::flush() {
  state_->refuse_after_sink_failure();
  state_->writer.flush();
}

void Converter::finish() {
  State& s = *state_;
  s.refuse_after_sink_failure();
  if (s.failed) throw *s.failed;
  if (!s.finished) finish_conversion(s.conv, s.writer);
  s.finished = true;
  s.writer.flush();
}

std::vector<std::uint8_t>& Converter::events() { return state_->events; }

bool Converter::inside_record() const { return state_->loop.inside_record(); }

std::uint64_t Converter::bytes_in() const { return state_->bytes_in; }

std::uint64_t Converter::bytes_out() const { return state_->writer.bytes_written(); }

bool Converter::failed() const { return state_->failed.has_value() || state_->handing_on.sink_threw; }

Report Converter::report() const {
  const State& s = *state_;
  std::optional<StreamBudget> stream;
  if (s.handing_on.counter) stream = s.handing_on.counter->budget();
  Report report = public_report(report_of(s.conv, s.bytes_in, s.writer.bytes_written(), stream), s.limits);
  report.failed = failed();
  return report;
}

}  // namespace logtoevt
