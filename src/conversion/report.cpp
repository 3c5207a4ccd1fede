// The report of the public interface, and its one JSON form: what the
// command line's --stats-json writes and the web page reads.
#include "logtoevt/report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "logtoevt/event_stream.h"

namespace logtoevt {

namespace {

// Room for a row with its warnings and notes, made once: a batch makes one
// row per file.
constexpr std::size_t kReportJsonBytes = 4096;

// A JSON value as the library writes it, for what needs its care: a string
// with escapes or bytes that are not UTF-8 (each replaced by U+FFFD), and a
// floating-point number in the shortest form that reads back the same.
std::string dumped(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// True for a text of printable ASCII characters that need no escape, as
// names and warnings mostly are: written as they are, between quotes. Eight
// characters at a time: a word has a byte under 0x20, a quote, a backslash,
// DEL or a byte from 0x80 on where one of these tests finds a byte that
// became 0 or had its top bit set.
bool plain_ascii(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kTops = 0x8080808080808080;
  // top bits set where bytes of `word` are 0: none when none is
  const auto zero_in = [](std::uint64_t word) { return (word - kOnes) & ~word & kTops; };
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    const std::uint64_t flagged = ((word - 0x20 * kOnes) & ~word) | word | zero_in(word ^ ('"' * kOnes)) |
                                  zero_in(word ^ ('\\' * kOnes)) | zero_in(word ^ (0x7F * kOnes));
    if ((flagged & kTops) != 0) return false;
  }
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

// The text of a row as it is written: a string whose size runs ahead of
// the bytes written, so that a piece is a copy into room already there,
// not an append that checks and grows the string each time.
class JsonText {
 public:
  explicit JsonText(std::size_t room) { text_.resize(room); }

  // Room for `n` more bytes: where they go, and wrote() is told where they end.
  char* room(std::size_t n) {
    if (text_.size() - used_ < n) text_.resize(std::max(2 * text_.size(), used_ + n));
    return text_.data() + used_;
  }
  void wrote(const char* end) { used_ = static_cast<std::size_t>(end - text_.data()); }

  JsonText& operator+=(std::string_view piece) {
    char* const at = room(piece.size());
    std::memcpy(at, piece.data(), piece.size());
    wrote(at + piece.size());
    return *this;
  }
  JsonText& operator+=(char c) {
    char* const at = room(1);
    *at = c;
    wrote(at + 1);
    return *this;
  }

  // The text written, its room given back.
  std::string take() {
    text_.resize(used_);
    return std::move(text_);
  }

 private:
  std::string text_;
  std::size_t used_ = 0;
};

void append_string(JsonText& out, std::string_view text) {
  if (!plain_ascii(text)) {
    out += dumped(std::string(text));
    return;
  }
  char* at = out.room(text.size() + 2);
  *at++ = '"';
  at = std::copy(text.begin(), text.end(), at);
  *at++ = '"';
  out.wrote(at);
}

// The digits of a whole number, without a string of their own.
template <std::integral T>
void append_number(JsonText& out, T value) {
  constexpr std::size_t kDigits = 24;
  char* const at = out.room(kDigits);
  out.wrote(std::to_chars(at, at + kDigits, value).ptr);
}

class JsonArray;

// One JSON object on one line, written member by member in the order they
// are set, as a document of JSON would write them, but without building
// one first: the report's row is made for every file of a batch. Objects
// and arrays inside it are written into the same text as they come, so a
// row is one string. A key is set once, and is plain ASCII, as the
// library's keys are; close() ends the object.
class JsonObject {
 public:
  class Member {
   public:
    Member(JsonObject& object, std::string_view key) : object_(object), key_(key) {}
    void operator=(bool value) { object_.start(key_) += value ? "true" : "false"; }
    template <std::integral T>
    void operator=(T value) {
      object_.put_number(key_, value);
    }
    void operator=(double value) { object_.start(key_) += dumped(value); }
    void operator=(std::string_view value) { append_string(object_.start(key_), value); }
    void operator=(const std::string& value) { append_string(object_.start(key_), value); }
    void operator=(const char* value) { append_string(object_.start(key_), value); }
    template <std::integral T, std::size_t N>
    void operator=(const std::array<T, N>& values) {
      JsonText& out = object_.start(key_);
      out += '[';
      for (std::size_t i = 0; i < N; ++i) {
        if (i != 0) out += ',';
        append_number(out, values[i]);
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

   private:
    JsonObject& object_;
    std::string_view key_;
  };

  explicit JsonObject(JsonText& out) : out_(&out) {}

  Member operator[](std::string_view key) { return {*this, key}; }
  // An object or an array as the value of `key`, written into the same text.
  JsonObject object(std::string_view key) { return JsonObject(start(key)); }
  JsonArray array(std::string_view key);
  void close() { *out_ += empty_ ? "{}" : "}"; }

 private:
  friend class JsonArray;

  // A member of a whole number, as most members are: written in one piece.
  template <std::integral T>
  void put_number(std::string_view key, T value) {
    constexpr std::size_t kDigits = 24;
    char* at = out_->room(key.size() + 4 + kDigits);
    *at++ = empty_ ? '{' : ',';
    empty_ = false;
    *at++ = '"';
    at = std::copy(key.begin(), key.end(), at);
    *at++ = '"';
    *at++ = ':';
    out_->wrote(std::to_chars(at, at + kDigits, value).ptr);
  }

  // The text so far with the key written: the value goes after it.
  JsonText& start(std::string_view key) {
    char* at = out_->room(key.size() + 4);
    *at++ = empty_ ? '{' : ',';
    empty_ = false;
    *at++ = '"';
    at = std::copy(key.begin(), key.end(), at);
    *at++ = '"';
    *at++ = ':';
    out_->wrote(at);
    return *out_;
  }

  JsonText* out_;
  bool empty_ = true;
};

// A JSON array of strings or objects, written as they come; close() ends it.
class JsonArray {
 public:
  explicit JsonArray(JsonText& out) : out_(&out) {}

  void push_back(std::string_view value) { append_string(next(), value); }
  // An object as the next element, written into the same text.
  JsonObject object() { return JsonObject(next()); }
  void close() { *out_ += empty_ ? "[]" : "]"; }

 private:
  JsonText& next() {
    *out_ += empty_ ? '[' : ',';
    empty_ = false;
    return *out_;
  }

  JsonText* out_;
  bool empty_ = true;
};

JsonArray JsonObject::array(std::string_view key) { return JsonArray(start(key)); }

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
    const std::string hex_key = std::string(key) + "_hex";
    object[hex_key] = hex;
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
  JsonObject events = object.object("events");
  for (const EventKind kind : kReportKinds) events[event_kind_name(kind)] = b.events_of(kind);
  events.close();
  JsonArray voices = object.array("voices");
  for (int v = 1; v <= kVoices; ++v) {
    JsonObject voice = voices.object();
    voice["voice"] = v;
    for (const EventKind kind : kReportKinds)
      if (kind != EventKind::kDelay) voice[event_kind_name(kind)] = b.events_of(v, kind);
    const auto at = static_cast<std::size_t>(v);
    voice["channel"] = report.channels[at - 1];
    voice["carried_up_notes"] = report.carried_up_notes[at];
    voice["first_carried_up_frame"] = report.first_carried_up_frame[at];
    voice.close();
  }
  voices.close();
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
  // Without this the division would give NaN or infinity, which the JSON library writes as null.
  if (frame_ticks == 0) return 0.0;
  return static_cast<double>(bytes) * kFrameTicksPerSecond / static_cast<double>(frame_ticks);
}

// One member per line of code: a new figure is one field of Report and one
// line here.
std::string report_json(const ReportHeading& heading, const std::optional<Report>& report) {
  JsonText text(kReportJsonBytes);
  JsonObject object(text);
  add_name(object, "file", heading.file);
  add_name(object, "output", heading.output);
  object["status"] = heading.status;
  if (!heading.error.empty()) object["error"] = heading.error;
  if (report) {
    JsonArray warnings = object.array("warnings");
    for (const Warning& w : report->warnings) warnings.push_back(w.text);
    warnings.close();
    JsonArray notes = object.array("notes");
    for (const Warning& n : report->notes) notes.push_back(n.text);
    notes.close();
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
  object.close();
  return text.take();
}

}  // namespace logtoevt
