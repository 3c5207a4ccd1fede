// The functions that the web page calls, in plain C so that the page's
// script reaches them by name. A session converts one register log that
// the page feeds in chunks: the page copies a chunk into the session's
// input buffer, calls lte_feed, and takes the event bytes out before the
// next chunk. The events also pass through the stream reader on their way
// out, so that the session reports the budget and draws the picture at the
// end without keeping the stream itself.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "evtdump/picture.h"
#include "logtoevt/logtoevt.h"
#include "stream/event_stream.h"

namespace {

constexpr int kVoices = 5;

// What the stream reader finds goes to the counter, the picture and the
// budget of the largest frame and of the events per voice.
class Tally final : public logtoevt::StreamVisitor {
 public:
  void on_event(const logtoevt::StreamEvent& event) override {
    counter.on_event(event);
    picture.add(event);
    if (event.kind == logtoevt::EventKind::kDelay) {
      frame_bytes = 0;
    } else if (event.channel >= 1 && event.channel <= kVoices) {
      ++voice_events[event.channel - 1];
    }
    frame_bytes += logtoevt::describe_command(event.command).length;
    largest_frame = std::max(largest_frame, frame_bytes);
  }
  void on_fault(logtoevt::StreamFault, std::uint64_t, std::uint8_t) override {}

  logtoevt::StreamCounter counter;
  evtdump::Picture picture;
  std::array<std::uint64_t, kVoices> voice_events{};
  std::uint64_t frame_bytes = 0;
  std::uint64_t largest_frame = 0;
};

// Text as a JSON string literal.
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

}  // namespace

// One conversion of one log, from its first chunk to its report.
struct lte_session {
  logtoevt::StreamConverter converter;
  logtoevt::EventStreamReader reader;
  Tally tally;
  std::vector<std::uint8_t> input;
  std::vector<std::uint8_t> events;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  std::optional<std::string> failure;  // the report line
  std::string text;                    // the last string handed out

  // Converts the chunk that the page copied into `input`.
  bool feed(std::size_t size) {
    if (failure) return false;
    const std::size_t before = events.size();
    bytes_in += size;
    try {
      converter.feed(std::span(input.data(), size), events);
    } catch (const logtoevt::ConversionError& e) {
      failure = e.what();
    }
    // the bytes written before a failure still go out, as from the program
    const std::span<const std::uint8_t> fresh(events.data() + before, events.size() - before);
    reader.feed(fresh, tally);
    bytes_out += fresh.size();
    return !failure;
  }

  // The report as JSON: the failure, the counts, the budget.
  const std::string& report() {
    reader.finish(tally);
    text = "{\"failure\":";
    if (failure) {
      append_json_string(text, *failure);
    } else {
      text += "null";
    }
    const logtoevt::StreamCounts& counts = tally.counter.counts();
    text += ",\"bytes_in\":" + std::to_string(bytes_in);
    text += ",\"bytes_out\":" + std::to_string(bytes_out);
    text += ",\"frames\":" + std::to_string(reader.frame());
    text += ",\"changed_frames\":" + std::to_string(counts.changed_frames);
    text += ",\"largest_frame\":" + std::to_string(tally.largest_frame);
    text += ",\"voice_events\":[";
    for (int v = 0; v < kVoices; ++v) text += (v ? "," : "") + std::to_string(tally.voice_events[v]);
    text += "],\"warnings\":[]}";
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

// After the report: the picture as an SVG document.
EMSCRIPTEN_KEEPALIVE const char* lte_picture(lte_session* session, const char* title) {
  session->text = session->tally.picture.svg(title, session->reader.frame());
  return session->text.c_str();
}

}  // extern "C"
