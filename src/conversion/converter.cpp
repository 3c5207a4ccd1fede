// The converter of the public interface: the record loop over one
// conversion's tables, its events through one writer to the caller's sink,
// counted for the budget on the way when asked.
#include "logtoevt/converter.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/failure.h"
#include "conversion/conversion_report.h"
#include "conversion/record_loop.h"
#include "evaluator/voice_model.h"
#include "log/channel_map.h"
#include "stream/stream_loop.h"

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

// The first frame of a loop given by frame, refused unless 1 or more.
LoopChoice checked_loop(const ConverterOptions& options) {
  if (options.loop.mode == LoopMode::kFrame && options.loop.first_frame == 0)
    throw std::invalid_argument("logtoevt: a loop's first frame is 1 or later");
  return options.loop;
}

}  // namespace

ConversionError::ConversionError(std::string_view message, std::uint32_t address)
    : std::runtime_error(failure_line(message, address)), message_(message), address_(address) {}

struct Converter::State {
  State(ByteSink* sink, const ConverterOptions& options)
      : handing_on(sink != nullptr ? *sink : own, options.count_events, options.max_frame_bytes),
        loop_choice(checked_loop(options)),
        writer(loops() ? static_cast<ByteSink&>(held_back) : static_cast<ByteSink&>(handing_on)),
        buffered(sink == nullptr),
        keep_end(options.keep_end),
        limits{options.max_frame_bytes, options.max_bytes},
        watcher(options.watcher) {
    conv.routing = routing_for(checked_channels(options));
    loop.watch(watcher);
    // a stream that loops ends on the beat by itself; without a loop found
    // the end is kept at finish()
    conv.keep_end = options.keep_end && !loops();
  }

  bool loops() const { return loop_choice.mode != LoopMode::kNone; }

  // At the end of a stream asked to loop: the stream cut after the loop's
  // first pass, found or given, or the warning why there is none.
  void hand_on_held_back() {
    writer.flush();
    const std::span<const std::uint8_t> stream = held;
    const auto trailing = static_cast<std::uint64_t>(conv.idle_frames);
    std::optional<FoundLoop> found;
    bool too_long = false;
    if (loop_choice.mode == LoopMode::kAuto) {
      found = write_loop_found(stream, trailing, handing_on, too_long);
    } else {
      const std::uint64_t frame_ticks = stream_frames(stream) + trailing;
      if (loop_choice.first_frame > frame_ticks) throw LoopPastEnd(loop_choice.first_frame, frame_ticks);
      const LoopPlace place{loop_choice.first_frame, frame_ticks - loop_choice.first_frame + 1};
      found = FoundLoop{place, write_looped_stream(stream, place, handing_on)};
    }
    if (found) {
      loop_report = LoopReport{found->place.first_frame, found->place.frames, found->cut.offset, found->cut.bytes_cut};
      bytes_out = found->cut.bytes;
      conv.idle_frames = 0;  // the last delay event carries them
    } else {
      loop_warning = {"no_loop", too_long ? "no loop searched: the log is longer than the search takes (" +
                                                duration_text(kMaxLoopSearchFrames) + "), so the stream does not loop"
                                          : "no loop found: nothing repeats to the end of the log with a note in "
                                            "each pass, so the stream does not loop"};
      conv.keep_end = keep_end;
      finish_conversion(conv, writer);
      writer.flush();
      hand_on_as_it_is();
    }
    std::vector<std::uint8_t>().swap(held);
  }

  // The stream held back, unchanged: a failed conversion's, or one without
  // a loop.
  void hand_on_as_it_is() {
    writer.flush();
    bytes_out = held.size();
    if (!held.empty()) handing_on.write_bytes(held);
    held.clear();
  }

  Conversion conv;
  RecordLoop loop;
  std::vector<std::uint8_t> events;  // the events(), without a sink of the caller's
  VectorSink own{events};
  HandingOnSink handing_on;
  LoopChoice loop_choice;
  std::vector<std::uint8_t> held;  // the whole stream, when it is to loop
  VectorSink held_back{held};
  EventWriter writer;
  std::optional<LoopReport> loop_report;
  std::optional<Warning> loop_warning;
  std::optional<std::uint64_t> bytes_out;  // handed on at the end, when held back
  bool buffered;
  bool keep_end;
  StreamLimits limits;
  std::uint64_t bytes_in = 0;
  std::optional<ConversionError> failed;
  bool finished = false;
  ChipWatcher* watcher;

  void refuse_after_sink_failure() const;
};

LoopPastEnd::LoopPastEnd(std::uint64_t first_frame, std::uint64_t last_frame)
    : std::out_of_range("the loop's first frame " + std::to_string(first_frame) + " is past the log's last frame, " +
                        std::to_string(last_frame)),
      first_frame_(first_frame),
      last_frame_(last_frame) {}

std::string channels_problem(const std::array<int, kVoices>& channels) { return voice_channels_problem(channels); }
std::string channels_text(const std::array<int, kVoices>& channels) { return voice_channels_text(channels); }
int carrier_volume(const std::array<std::uint8_t, 256>& port_registers, int port_channel) {
  return registers_volume(port_registers, port_channel);
}

int carrier_volume(const ChipRegisters& chip, int channel) {
  // the registers that the volume reads: the algorithm and the four total levels
  std::array<std::uint8_t, 256> port;
  const int p = (channel - 1) % 3;
  const auto at = static_cast<std::size_t>(p);
  port[0xB0 + at] = chip.of_channel(channel, 0xB0);
  for (std::size_t s = 0; s <= 12; s += 4) port[0x40 + s + at] = chip.of_channel(channel, 0x40 + static_cast<int>(s));
  return registers_volume(port, p);
}

std::string parse_channels_text(std::string_view text, std::array<int, kVoices>& channels) {
  std::string quoted(1, '\'');
  quoted.append(text).push_back('\'');
  std::array<int, kVoices> parsed{};
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = text.substr(start, comma - start);
    if (item.size() != 1 || item[0] < '0' || item[0] > '9')
      return quoted + " is not a list of channels (five of 1 to 6, such as 1,2,3,4,6)";
    if (count == parsed.size()) return quoted + " names more than five channels, one for each voice";
    parsed[count++] = item[0] - '0';
    if (comma == text.size()) break;
    start = comma + 1;
  }
  if (count != parsed.size())
    return quoted + " names " + std::to_string(count) + " of the five channels, one for each voice";
  if (const std::string problem = voice_channels_problem(parsed); !problem.empty()) return quoted + ": " + problem;
  channels = parsed;
  return {};
}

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
    // the bytes made before the failure are in the buffer; with a sink of
    // the caller's they go on at flush()
    if (s.buffered && s.loops()) {
      s.hand_on_as_it_is();
    } else if (s.buffered) {
      s.writer.flush();
    }
    throw *s.failed;
  }
  if (s.buffered && !s.loops()) s.writer.flush();
}

void Converter::flush() {
  State& s = *state_;
  s.refuse_after_sink_failure();
  // a stream that is to loop is held back until finish(), or until the
  // conversion failed, when it goes on as it is
  if (!s.loops()) {
    s.writer.flush();
  } else if (s.failed) {
    s.hand_on_as_it_is();
  }
}

void Converter::finish() {
  State& s = *state_;
  s.refuse_after_sink_failure();
  if (s.failed) throw *s.failed;
  const bool was_finished = s.finished;
  s.finished = true;
  if (!was_finished) {
    if (s.watcher != nullptr) s.watcher->log_ended(s.conv.counts.frame_ticks);
    if (s.loops()) {
      s.hand_on_held_back();
    } else {
      finish_conversion(s.conv, s.writer);
    }
  }
  if (!s.loops()) s.writer.flush();
}

std::vector<std::uint8_t>& Converter::events() { return state_->events; }

bool Converter::inside_record() const { return state_->loop.inside_record(); }

std::uint64_t Converter::bytes_in() const { return state_->bytes_in; }

std::uint64_t Converter::bytes_out() const {
  const State& s = *state_;
  return s.bytes_out ? *s.bytes_out : s.writer.bytes_written();
}

bool Converter::failed() const { return state_->failed.has_value() || state_->handing_on.sink_threw; }

Report Converter::report() const {
  const State& s = *state_;
  std::optional<StreamBudget> stream;
  if (s.handing_on.counter) stream = s.handing_on.counter->budget();
  Report report = public_report(report_of(s.conv, s.bytes_in, bytes_out(), stream), s.limits);
  report.failed = failed();
  report.loop = s.loop_report;
  if (s.loop_warning) report.warnings.insert(report.warnings.begin(), *s.loop_warning);
  return report;
}

}  // namespace logtoevt
