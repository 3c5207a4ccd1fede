#include "web/web_session.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/failure.h"
#include "conversion/conversion_report.h"

namespace logtoevt::web {

namespace {

// The kinds of a voice's events, in the order of the program's budget report.
constexpr std::array<EventKind, 8> kVoiceKinds = {EventKind::kTone,    EventKind::kVolume, EventKind::kAttack,
                                                  EventKind::kDecay1,  EventKind::kDecay2, EventKind::kSustain,
                                                  EventKind::kRelease, EventKind::kKey};

// Opening failures carry the file number in their address; the log is file 1.
constexpr std::uint32_t kInputFile = 1;

// "REASON (REPORT LINE)", as the program's failure line has it after the
// file's name.
std::string worded(std::string_view reason, const Failure& f) {
  return std::string(reason) + " (" + failure_report_line(f) + ")";
}

// Text as a JSON string.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

void append_json_number(std::string& out, std::string_view name, std::uint64_t value) {
  out += ",\"";
  out += name;
  out += "\":";
  out += std::to_string(value);
}

}  // namespace

void Session::Sink::write_bytes(std::span<const std::uint8_t> bytes) {
  into_->insert(into_->end(), bytes.begin(), bytes.end());
}

Session::Session() : conv_(std::make_unique<Conversion>()) {}

std::uint8_t* Session::input(std::size_t size) {
  if (input_.size() < size) input_.resize(size);
  return input_.data();
}

bool Session::feed(std::size_t size) {
  if (failure_) return false;
  const std::size_t before = events_.size();
  bytes_in_ += size;
  try {
    loop_.feed(std::span(input_.data(), size), *conv_, writer_);
    writer_.flush();
  } catch (const Failure& f) {
    // the bytes written before a failure still count, as in the program
    writer_.flush();
    failure_ = worded("cannot be converted", f);
  }
  count(before);
  return !failure_;
}

void Session::read_failed(bool missing) {
  if (failure_) return;
  // in the words of the system that the program runs on
  failure_ = missing ? worded("No such file or directory",
                              Failure(messages::kFileNotFound,
                                      kInputFile + static_cast<std::uint32_t>(FailureSite::kOpenInputMissing)))
                     : worded("Input/output error", Failure(messages::kDeviceIo, FailureSite::kReadLog));
}

void Session::input_is_folder() {
  if (failure_) return;
  failure_ = worded("Is a directory",
                    Failure(messages::kPathFileAccess,
                            kInputFile + static_cast<std::uint32_t>(FailureSite::kOpenRefused)));
}

void Session::count(std::size_t before) {
  const std::span<const std::uint8_t> fresh(events_.data() + before, events_.size() - before);
  budget_.feed(fresh);
  previews_reader_.feed(fresh, previews_);
  bytes_out_ += fresh.size();
}

const std::string& Session::report_json() {
  previews_reader_.finish(previews_);
  const StreamBudget stream = budget_.budget();
  const ConversionReport figures = report_of(*conv_, bytes_in_, bytes_out_, stream);
  std::string& text = text_;
  text = "{\"failure\":";
  if (failure_) {
    append_json_string(text, *failure_);
  } else {
    text += "null";
  }
  text += ",\"warning\":";
  append_json_string(text, warning_text(find_warnings(figures)));
  const std::uint64_t ticks = figures.frame_ticks().value_or(0);
  text += ",\"duration\":";
  append_json_string(text, duration_text(ticks));
  append_json_number(text, "frame_ticks", ticks);
  append_json_number(text, "bytes_in", bytes_in_);
  append_json_number(text, "bytes_out", bytes_out_);
  // with one decimal, as the program prints it
  char rate[48];
  std::snprintf(rate, sizeof rate, "%.1f", bytes_per_second(bytes_out_, ticks));
  text += ",\"bytes_per_second\":";
  append_json_string(text, rate);
  append_json_number(text, "changed_frames", stream.changed_frames);
  append_json_number(text, "long_delays", stream.long_delays);
  append_json_number(text, "largest_frame_bytes", stream.largest_frame_bytes);
  append_json_number(text, "largest_frame", stream.largest_frame);
  // events per voice and kind, the kinds in the order of the program's table
  text += ",\"kinds\":[";
  for (std::size_t k = 0; k < kVoiceKinds.size(); ++k) {
    if (k > 0) text += ',';
    append_json_string(text, event_kind_name(kVoiceKinds[k]));
  }
  text += "],\"voices\":[";
  for (int v = 1; v <= kOutputChannels; ++v) {
    text += v > 1 ? ",[" : "[";
    for (std::size_t k = 0; k < kVoiceKinds.size(); ++k) {
      if (k > 0) text += ',';
      text += std::to_string(stream.events[static_cast<std::size_t>(v)][static_cast<std::size_t>(kVoiceKinds[k])]);
    }
    text += ']';
  }
  text += "]}";
  return text;
}

const std::string& Session::picture_svg(std::string_view title) {
  text_ = previews_.roll.svg(title, previews_reader_.frame());
  return text_;
}

const std::vector<std::uint8_t>& Session::midi_file() {
  if (!midi_) {
    midi_.emplace();
    previews_.midi.finish(previews_reader_.frame(), *midi_);
  }
  return *midi_;
}

Preview::Preview(const PreviewSettings& settings, std::uint64_t frame_ticks)
    : renderer_(settings), frame_ticks_(frame_ticks) {}

std::uint8_t* Preview::input(std::size_t size) {
  if (input_.size() < size) input_.resize(size);
  return input_.data();
}

void Preview::feed(std::size_t size) { reader_.feed(std::span(input_.data(), size), rendering_); }

void Preview::finish() {
  reader_.finish(rendering_);
  renderer_.finish(std::max(frame_ticks_, reader_.frame()), sink_);
}

}  // namespace logtoevt::web
