// The functions that the web page calls, in plain C so that the page's
// script reaches them by name. Two kinds of object, each fed in chunks that
// the page copies into its input room:
//
//   lte_session   converts one register log; the page takes the event bytes
//                 out after every chunk; at the end, the report (failure,
//                 warnings, budget) as JSON and the piano roll as SVG
//   lte_preview   the sound of a stream with some voices muted
//
// Neither keeps the log or the stream: memory is bounded whatever their
// length (the piano roll's by its width).
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "conversion/conversion_report.h"
#include "conversion/record_loop.h"
#include "preview/audio_renderer.h"
#include "preview/piano_roll.h"
#include "state/tables.h"
#include "stream/event_stream.h"
#include "stream/event_writer.h"
#include "stream/stream_budget.h"

namespace {

using logtoevt::EventKind;

// The kinds of a voice's events, in the order of the program's budget report.
constexpr std::array<EventKind, 8> kVoiceKinds = {EventKind::kTone,  EventKind::kVolume, EventKind::kAttack,
                                                  EventKind::kDecay1, EventKind::kDecay2, EventKind::kSustain,
                                                  EventKind::kRelease, EventKind::kKey};

// Opening failures carry the file number in their address; the log is file 1.
constexpr std::uint32_t kInputFile = 1;

// Event bytes go into the session's vector until the page takes them.
class AppendingSink final : public logtoevt::ByteSink {
 public:
  explicit AppendingSink(std::vector<std::uint8_t>& into) : into_(&into) {}
  void write_bytes(std::span<const std::uint8_t> bytes) override { into_->insert(into_->end(), bytes.begin(), bytes.end()); }

 private:
  std::vector<std::uint8_t>* into_;
};

// The events that the stream reader finds, for the piano roll.
class Drawing final : public logtoevt::StreamVisitor {
 public:
  void on_event(const logtoevt::StreamEvent& event) override { roll.add(event); }
  void on_fault(logtoevt::StreamFault, std::uint64_t, std::uint8_t) override {}

  logtoevt::PianoRoll roll;
  logtoevt::EventStreamReader reader;
};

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

// One conversion of one log, from its first chunk to its report: the same
// record loop and writer as the command line's, the budget counted and the
// piano roll drawn from the event bytes as they leave.
struct lte_session {
  std::unique_ptr<logtoevt::Conversion> conv = std::make_unique<logtoevt::Conversion>();
  logtoevt::RecordLoop loop;
  std::vector<std::uint8_t> events;
  AppendingSink sink{events};
  logtoevt::EventWriter writer{sink};
  logtoevt::BudgetCounter budget;
  Drawing drawing;
  std::vector<std::uint8_t> input;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  std::optional<std::string> failure;  // its reason and report line
  std::string text;                    // the last string handed out

  // Converts the chunk that the page copied into `input`.
  bool feed(std::size_t size) {
    if (failure) return false;
    const std::size_t before = events.size();
    bytes_in += size;
    try {
      loop.feed(std::span(input.data(), size), *conv, writer);
      writer.flush();
    } catch (const logtoevt::Failure& f) {
      // the bytes written before a failure still count, as in the program
      writer.flush();
      failure = worded("cannot be converted", f);
    }
    count(before);
    return !failure;
  }

  // A chunk that the browser could not read ends the conversion as a failed
  // read of the input does in the program, in the words of the system the
  // program runs on.
  void read_failed(bool missing) {
    if (failure) return;
    using logtoevt::Failure;
    failure = missing ? worded("No such file or directory",
                               Failure(logtoevt::messages::kFileNotFound,
                                       kInputFile + static_cast<std::uint32_t>(logtoevt::FailureSite::kOpenInputMissing)))
                      : worded("Input/output error",
                               Failure(logtoevt::messages::kDeviceIo, logtoevt::FailureSite::kReadLog));
  }

  // "REASON (REPORT LINE)", as the program's failure line has it after the
  // file's name.
  static std::string worded(std::string_view reason, const logtoevt::Failure& f) {
    return std::string(reason) + " (" + logtoevt::failure_report_line(f) + ")";
  }

  // The event bytes from `before` on count for the budget and the picture.
  void count(std::size_t before) {
    const std::span<const std::uint8_t> fresh(events.data() + before, events.size() - before);
    budget.feed(fresh);
    drawing.reader.feed(fresh, drawing);
    bytes_out += fresh.size();
  }

  // The report as JSON: the failure, the warnings in the program's words,
  // the budget.
  const std::string& report() {
    drawing.reader.finish(drawing);
    const logtoevt::StreamBudget stream = budget.budget();
    const logtoevt::ConversionReport figures = logtoevt::report_of(*conv, bytes_in, bytes_out, stream);
    text = "{\"failure\":";
    if (failure) {
      append_json_string(text, *failure);
    } else {
      text += "null";
    }
    text += ",\"warning\":";
    append_json_string(text, logtoevt::warning_text(logtoevt::find_warnings(figures)));
    const std::uint64_t ticks = figures.frame_ticks().value_or(0);
    text += ",\"duration\":";
    append_json_string(text, logtoevt::duration_text(ticks));
    append_json_number(text, "frame_ticks", ticks);
    append_json_number(text, "bytes_in", bytes_in);
    append_json_number(text, "bytes_out", bytes_out);
    // with one decimal, as the program prints it
    char rate[48];
    std::snprintf(rate, sizeof rate, "%.1f", logtoevt::bytes_per_second(bytes_out, ticks));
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
      append_json_string(text, logtoevt::event_kind_name(kVoiceKinds[k]));
    }
    text += "],\"voices\":[";
    for (int v = 1; v <= logtoevt::kOutputChannels; ++v) {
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
};

extern "C" {

// A new conversion.
EMSCRIPTEN_KEEPALIVE lte_session* lte_open() { return new lte_session; }

// The end of a conversion and of all it holds.
EMSCRIPTEN_KEEPALIVE void lte_close(lte_session* session) { delete session; }

// Room for the next chunk of `size` bytes, valid until the next call.
EMSCRIPTEN_KEEPALIVE std::uint8_t* lte_input(lte_session* session, std::uint32_t size) {
  if (session->input.size() < size) session->input.resize(size);
  return session->input.data();
}

// The next chunk could not be read: the file is gone (`missing`) or the
// read failed.
EMSCRIPTEN_KEEPALIVE void lte_read_failed(lte_session* session, int missing) { session->read_failed(missing != 0); }

// Converts the chunk of `size` bytes in the input room: 1 when it went
// well, 0 when the conversion failed (lte_report tells why).
EMSCRIPTEN_KEEPALIVE int lte_feed(lte_session* session, std::uint32_t size) { return session->feed(size) ? 1 : 0; }

// The event bytes not yet taken.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* lte_events(lte_session* session) { return session->events.data(); }
EMSCRIPTEN_KEEPALIVE std::uint32_t lte_events_size(lte_session* session) {
  return static_cast<std::uint32_t>(session->events.size());
}

// The page took the event bytes.
EMSCRIPTEN_KEEPALIVE void lte_events_taken(lte_session* session) { session->events.clear(); }

// After the last chunk: the report as a JSON object.
EMSCRIPTEN_KEEPALIVE const char* lte_report(lte_session* session) { return session->report().c_str(); }

// After the report: the piano roll as an SVG document titled `title`, up
// to the stream's last frame, as evtdump draws it.
EMSCRIPTEN_KEEPALIVE const char* lte_picture(lte_session* session, const char* title) {
  session->text = session->drawing.roll.svg(title, session->drawing.reader.frame());
  return session->text.c_str();
}

}  // extern "C"

namespace {

// Samples gather in the preview's vector until the page takes them.
class SampleVector final : public logtoevt::SampleSink {
 public:
  void write(std::span<const float> samples) override { out.insert(out.end(), samples.begin(), samples.end()); }
  std::vector<float> out;
};

// Decoded events go on to the renderer.
class Rendering final : public logtoevt::StreamVisitor {
 public:
  Rendering(logtoevt::AudioRenderer& renderer, SampleVector& sink) : renderer_(&renderer), sink_(&sink) {}
  void on_event(const logtoevt::StreamEvent& event) override { renderer_->add(event, *sink_); }
  void on_fault(logtoevt::StreamFault, std::uint64_t, std::uint8_t) override {}

 private:
  logtoevt::AudioRenderer* renderer_;
  SampleVector* sink_;
};

}  // namespace

// The sound of one stream with some voices muted, rendered up to the last
// frame tick of the log (the idle ticks after the stream's last delay event
// sound too), in chunks as the page reads the stream back.
struct lte_preview {
  lte_preview(const logtoevt::PreviewSettings& settings, std::uint64_t frames)
      : renderer(settings), last_frame(frames) {}

  logtoevt::AudioRenderer renderer;
  SampleVector samples;
  Rendering rendering{renderer, samples};
  logtoevt::EventStreamReader reader;
  std::vector<std::uint8_t> input;
  std::uint64_t last_frame;
};

extern "C" {

// A preview at `sample_rate` of the voices in `voices` (bit v - 1 for voice
// v) of a log with `frame_ticks` ticks, up to `to_seconds` (below 0: to the
// end); null for settings out of range.
EMSCRIPTEN_KEEPALIVE lte_preview* lte_preview_open(int sample_rate, unsigned voices, double frame_ticks,
                                                   double to_seconds) {
  logtoevt::PreviewSettings settings;
  settings.sample_rate = sample_rate;
  settings.voices = voices;
  settings.to_seconds = to_seconds;
  try {
    return new lte_preview(settings, static_cast<std::uint64_t>(frame_ticks));
  } catch (const std::invalid_argument&) {
    return nullptr;
  }
}

EMSCRIPTEN_KEEPALIVE void lte_preview_close(lte_preview* preview) { delete preview; }

// Room for the next chunk of the stream.
EMSCRIPTEN_KEEPALIVE std::uint8_t* lte_preview_input(lte_preview* preview, std::uint32_t size) {
  if (preview->input.size() < size) preview->input.resize(size);
  return preview->input.data();
}

// Renders what the chunk of `size` bytes in the input room describes.
EMSCRIPTEN_KEEPALIVE void lte_preview_feed(lte_preview* preview, std::uint32_t size) {
  preview->reader.feed(std::span(preview->input.data(), size), preview->rendering);
}

// 1 once the part asked for is rendered: the rest of the stream need not
// be read.
EMSCRIPTEN_KEEPALIVE int lte_preview_done(lte_preview* preview) { return preview->renderer.done() ? 1 : 0; }

// After the last chunk: the last frame and the ring-out of released voices.
EMSCRIPTEN_KEEPALIVE void lte_preview_finish(lte_preview* preview) {
  preview->reader.finish(preview->rendering);
  preview->renderer.finish(std::max(preview->last_frame, preview->reader.frame()), preview->samples);
}

// The samples not yet taken, 32-bit floats.
EMSCRIPTEN_KEEPALIVE const float* lte_preview_samples(lte_preview* preview) { return preview->samples.out.data(); }
EMSCRIPTEN_KEEPALIVE std::uint32_t lte_preview_samples_size(lte_preview* preview) {
  return static_cast<std::uint32_t>(preview->samples.out.size());
}
EMSCRIPTEN_KEEPALIVE void lte_preview_samples_taken(lte_preview* preview) { preview->samples.out.clear(); }

}  // extern "C"
