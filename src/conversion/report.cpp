// The report of the public interface, and its one JSON form: what the
// command line's --stats-json writes and the web page reads.
#include "logtoevt/report.h"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "logtoevt/event_stream.h"

namespace logtoevt {

namespace {

// A JSON value as the library writes it, for what needs its care: a string
// with escapes or bytes that are not UTF-8 (each replaced by U+FFFD), and a
// floating-point number in the shortest form that reads back the same.
std::string dumped(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// True for a text of printable ASCII characters that need no escape, as
// names and warnings mostly are: written as they are, between quotes.
bool plain_ascii(std::string_view text) {
  for (const char c : text)
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  return true;
}

void append_string(std::string& out, std::string_view text) {
  if (!plain_ascii(text)) {
    out += dumped(std::string(text));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

class JsonArray;

// One JSON object on one line, written member by member in the order they
// are set, as a document of JSON would write them, but without building
// one first: the report's row is made for every file of a batch. A key is
// set once.
class JsonObject {
 public:
  class Member {
   public:
    Member(JsonObject& object, std::string_view key) : object_(object), key_(key) {}
    void operator=(bool value) { object_.start(key_) += value ? "true" : "false"; }
    template <std::integral T>
    void operator=(T value) {
      object_.start(key_) += std::to_string(value);
    }
    void operator=(double value) { object_.start(key_) += dumped(value); }
    void operator=(std::string_view value) { append_string(object_.start(key_), value); }
    void operator=(const std::string& value) { append_string(object_.start(key_), value); }
    void operator=(const char* value) { append_string(object_.start(key_), value); }
    template <std::integral T, std::size_t N>
    void operator=(const std::array<T, N>& values) {
      std::string& out = object_.start(key_);
      out += '[';
      for (std::size_t i = 0; i < N; ++i) {
        if (i != 0) out += ',';
        out += std::to_string(values[i]);
      }
      out += ']';
    }
    // an array that may be missing: [] then
    template <std::integral T, std::size_t N>
    void operator=(const std::optional<std::array<T, N>>& values) {
      if (values) {
        *this = *values;
      } else {
        object_.start(key_) += "[]";
      }
    }
    void operator=(const JsonObject& value) { object_.start(key_) += value.dump(); }
    void operator=(const JsonArray& value);

   private:
    JsonObject& object_;
    std::string_view key_;
  };

  Member operator[](std::string_view key) { return {*this, key}; }
  std::string dump() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  // The text so far with the key written: the value goes after it.
  std::string& start(std::string_view key) {
    text_ += text_.empty() ? '{' : ',';
    append_string(text_, key);
    text_ += ':';
    return text_;
  }

  std::string text_;
};

// A JSON array of strings or objects, written as they come.
class JsonArray {
 public:
  void push_back(std::string_view value) { append_string(next(), value); }
  void push_back(const JsonObject& value) { next() += value.dump(); }
  std::string dump() const { return text_.empty() ? "[]" : text_ + "]"; }

 private:
  std::string& next() {
    text_ += text_.empty() ? '[' : ',';
    return text_;
  }

  std::string text_;
};

void JsonObject::Member::operator=(const JsonArray& value) { object_.start(key_) += value.dump(); }

// A JSON string of a name; when it is not valid UTF-8 also its bytes in hex.
void add_name(JsonObject& object, const char* key, const std::string& name) {
  object[key] = name;
  if (plain_ascii(name)) return;
  try {
    (void)nlohmann::json(name).dump();
  } catch (const nlohmann::json::type_error&) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : name) hex += {kHex[c >> 4], kHex[c & 15]};
    object[std::string(key) + "_hex"] = hex;
  }
}

// The figures of the counted stream.
void add_budget(JsonObject& object, const Report& report) {
  const StreamBudget& b = *report.stream;
  const std::uint64_t ticks = *report.frame_ticks();
  object["frame_ticks"] = ticks;
  object["duration"] = duration_text(ticks);
  object["seconds"] = static_cast<double>(ticks) / kFrameTicksPerSecond;
  object["bytes_per_second"] = bytes_per_second(report.bytes_out, ticks);
  object["changed_frames"] = b.changed_frames;
  object["long_delays"] = b.long_delays;
  object["largest_frame_bytes"] = b.largest_frame_bytes;
  object["largest_frame"] = b.largest_frame;
  JsonObject events;
  for (const EventKind kind : kReportKinds) events[event_kind_name(kind)] = b.events_of(kind);
  object["events"] = events;
  JsonArray voices;
  for (int v = 1; v <= kVoices; ++v) {
    JsonObject voice;
    voice["voice"] = v;
    for (const EventKind kind : kReportKinds)
      if (kind != EventKind::kDelay) voice[event_kind_name(kind)] = b.events_of(v, kind);
    const auto at = static_cast<std::size_t>(v);
    voice["channel"] = report.channels[at - 1];
    voice["carried_up_notes"] = report.carried_up_notes[at];
    voice["first_carried_up_frame"] = report.first_carried_up_frame[at];
    voices.push_back(voice);
  }
  object["voices"] = voices;
  object["trailing_idle_ticks"] = report.trailing_idle_ticks;
  object["frames_over_max_frame_bytes"] = b.frames_over_limit;
}

}  // namespace

std::optional<std::uint64_t> Report::frame_ticks() const {
  if (!stream) return std::nullopt;
  // a looped stream's last delay event opens the frame where the driver
  // goes round, which plays as the loop's first frame of the next pass
  if (loop) return loop->first_frame + loop->frames - 1;
  return stream->frames + trailing_idle_ticks;
}

std::string Report::warning_text() const {
  std::string text;
  for (const Warning& w : warnings) text += (text.empty() ? "" : "; ") + w.text;
  return text;
}

std::string duration_text(std::uint64_t frame_ticks) {
  // hundredths of a second, rounded: 100 * ticks / 60
  const std::uint64_t hundredths = (frame_ticks * 100 + kFrameTicksPerSecond / 2) / kFrameTicksPerSecond;
  return clock_text(hundredths, 2);
}

std::string clock_text(std::uint64_t units, int decimals, bool hours) {
  decimals = std::clamp(decimals, 0, 9);
  std::uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const auto whole = static_cast<unsigned long long>(units / scale);
  char text[64];
  if (hours) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
  }
  std::string out = text;
  if (decimals > 0) {
    const std::string fraction = std::to_string(units % scale);
    out += '.';
    out.append(static_cast<std::size_t>(decimals) - fraction.size(), '0');
    out += fraction;
  }
  return out;
}

double bytes_per_second(std::uint64_t bytes, std::uint64_t frame_ticks) {
  if (frame_ticks == 0) return 0.0;
  return static_cast<double>(bytes) * kFrameTicksPerSecond / static_cast<double>(frame_ticks);
}

// One member per line of code: a new figure is one field of Report and one
// line here.
std::string report_json(const ReportHeading& heading, const std::optional<Report>& report) {
  JsonObject object;
  add_name(object, "file", heading.file);
  add_name(object, "output", heading.output);
  object["status"] = heading.status;
  if (!heading.error.empty()) object["error"] = heading.error;
  if (report) {
    JsonArray warnings;
    for (const Warning& w : report->warnings) warnings.push_back(w.text);
    object["warnings"] = warnings;
    JsonArray notes;
    for (const Warning& n : report->notes) notes.push_back(n.text);
    object["notes"] = notes;
    object["bytes_in"] = report->bytes_in;
    object["bytes_out"] = report->bytes_out;
    object["channel6_key_ons"] = report->channel6_key_ons;
    object["left_out_channel"] = report->left_out_channel;
    object["left_out_key_ons"] = report->left_out_key_ons;
    object["suggested_channels"] = report->suggested_channels;
    object["channels"] = report->channels;
    object["sample_ticks"] = report->sample_ticks;
    if (report->loop) {
      object["loop_frame"] = report->loop->first_frame;
      object["loop_frames"] = report->loop->frames;
      object["loop_offset"] = report->loop->offset;
      object["loop_bytes_cut"] = report->loop->bytes_cut;
    }
    if (report->stream) add_budget(object, *report);
  }
  return object.dump();
}

}  // namespace logtoevt
