#include "preview/piano_roll.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "logtoevt/report.h"
#include "preview/notes.h"

namespace logtoevt {

namespace {

constexpr int kWidth = 1600;
constexpr int kLeft = 64;       // the keyboard strip with the note names
constexpr int kKeyboardX = 14;  // its left edge
constexpr int kRight = 64;      // periods
constexpr int kPlotWidth = kWidth - kLeft - kRight;
constexpr std::size_t kMaxColumns = 2 * kPlotWidth;  // even, so that columns merge in pairs
constexpr int kTop = 92;                             // title, summary and legend
constexpr int kLaneGap = 24;                         // the voice's name above its lane
constexpr int kKeyStrip = 10;                        // key held and key-on ticks under the lane
constexpr int kAxisHeight = 52;
// Every row carries its note's name, in letters of 10 units: rows of 12
// are high enough to read them in a PNG of the picture at its own size,
// and on the page. Every lane has rows of this height, so that an interval
// is as high in one lane as in another.
constexpr double kRow = 12;
constexpr int kMarginRows = 1;      // over the highest and under the lowest note
constexpr int kLeastRows = 12;      // an octave
constexpr double kSilentLane = 24;  // a voice that sounds nothing
constexpr double kKeyNameSize = 10;
constexpr int kVolumeSteps = 8;  // volume 0..31 in steps of four
constexpr double kTickSpacing = 3;
constexpr int kMaxPeriod = 1023;

// Light when quiet, dark when loud.
constexpr std::array<const char*, kVolumeSteps> kVolumeColour = {"#c6dbef", "#9ecae1", "#6baed6", "#4292c6",
                                                                 "#2171b5", "#08519c", "#08306b", "#041b3f"};
constexpr std::array<const char*, kVolumeSteps> kVolumeFill = {
    "fill=\"#c6dbef\"", "fill=\"#9ecae1\"", "fill=\"#6baed6\"", "fill=\"#4292c6\"",
    "fill=\"#2171b5\"", "fill=\"#08519c\"", "fill=\"#08306b\"", "fill=\"#041b3f\""};
constexpr const char* kKeyOnColour = "#1a9850";
constexpr const char* kHeldColour = "#d3dcd3";
constexpr const char* kSharpKeyColour = "#c9ced8";
constexpr const char* kKeyEdgeColour = "#b9c0ca";

// Seconds between two labels of the time axis: the first that gives at
// most a dozen labels.
constexpr double kTimeSteps[] = {0.05, 0.1, 0.2, 0.5, 1,    2,    5,    10,    15,    30,    60,
                                 120,  300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};

// printf into the end of a string.
__attribute__((format(printf, 2, 3))) void appendf(std::string& s, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n > 0) s.append(buffer, std::min(static_cast<std::size_t>(n), sizeof buffer - 1));
}

// The UTF-8 character at the start of `text`: its length, 0 for a byte
// that begins no well-formed character (a cut one, a stray byte), and
// whether XML has a place for it (a control character, a surrogate, U+FFFE
// and U+FFFF it has not). A file name may hold any of them.
struct XmlCharacter {
  std::size_t length;
  bool allowed;
};

XmlCharacter xml_character(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r'};
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || text.size() < length) return {0, false};
  std::uint32_t code = lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, false};
    code = code << 6 | (byte(i) & 0x3Fu);
  }
  // a longer spelling than the character needs is none
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF) return {0, false};
  return {length, !(code >= 0xD800 && code <= 0xDFFF) && code != 0xFFFE && code != 0xFFFF};
}

// Text with the five characters that XML reserves spelled out, and what
// XML has no place for as the replacement character, so that the document
// still parses.
std::string xml_text(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const XmlCharacter character = xml_character(text.substr(at));
    const std::size_t length = std::max<std::size_t>(character.length, 1);
    if (!character.allowed) {
      out += "\xEF\xBF\xBD";
      at += length;
      continue;
    }
    switch (text[at]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

// "1:05", "1:02:05" with hours, "0:01.5" with a tenth; `seconds` >= 0.
std::string clock_time(double seconds, bool hours, int decimals) {
  const double scale = decimals == 0 ? 1 : decimals == 1 ? 10 : 100;
  return clock_text(static_cast<std::uint64_t>(std::llround(seconds * scale)), decimals, hours);
}

// Black keys: C#, D#, F#, G#, A#.
bool black_key(int note) {
  const int step = ((note % 12) + 12) % 12;
  return step == 1 || step == 3 || step == 6 || step == 8 || step == 10;
}

bool has_note(const PianoRoll::Cell& c, int note) { return (c.notes[note >> 6] >> (note & 63) & 1) != 0; }

// The frames across the picture and where they lie.
struct TimeScale {
  std::uint64_t first;  // frame at the left edge
  std::uint64_t frames;
  double ticks_per_second;
  // The left edge of a frame offset from the first.
  double x(std::uint64_t offset) const {
    return kLeft + static_cast<double>(offset) / static_cast<double>(frames) * kPlotWidth;
  }
  double start_seconds() const { return static_cast<double>(first - 1) / ticks_per_second; }
  double end_seconds() const { return static_cast<double>(first - 1 + frames) / ticks_per_second; }
  double x_of_seconds(double t) const {
    return kLeft + (t - start_seconds()) / (end_seconds() - start_seconds()) * kPlotWidth;
  }
};

// The rows of one lane, the higher notes up: from a row under the lowest
// note its voice sounds to a row over the highest, and at least an octave,
// so that a lane of few notes still reads as a keyboard. A voice that sounds
// nothing has no rows: its lane is a short strip that says so.
struct PitchScale {
  int low = 0;    // note at the bottom row
  int high = -1;  // at the top row; below low for no rows
  double row = kRow;
  int rows() const { return high - low + 1; }
  bool silent() const { return rows() <= 0; }
  double height() const { return silent() ? kSilentLane : rows() * row; }
  // The top of a note's row within a lane.
  double y(double lane_top, int note) const { return lane_top + (high - note) * row; }
};

// The rows for the notes a voice sounded (bit n of `notes`: note n).
PitchScale pitch_scale(const std::array<std::uint64_t, 2>& notes) {
  if (notes[0] == 0 && notes[1] == 0) return {};
  int low = notes[0] != 0 ? std::countr_zero(notes[0]) : 64 + std::countr_zero(notes[1]);
  int high = notes[1] != 0 ? 127 - std::countl_zero(notes[1]) : 63 - std::countl_zero(notes[0]);
  low = std::max(0, low - kMarginRows);
  high = std::min(PianoRoll::kNotes - 1, high + kMarginRows);
  // widened evenly to an octave (the odd row above), kept within the notes
  const int missing = std::max(0, kLeastRows - (high - low + 1));
  low -= missing / 2;
  high += missing - missing / 2;
  if (low < 0) {
    high -= low;
    low = 0;
  }
  if (high > PianoRoll::kNotes - 1) {
    low -= high - (PianoRoll::kNotes - 1);
    high = PianoRoll::kNotes - 1;
  }
  return {low, high, kRow};
}

// A path element with the given attributes; the data may be long.
void add_path(std::string& svg, const char* attributes, const std::string& d) {
  svg += "<path ";
  svg += attributes;
  svg += " d=\"";
  svg += d;
  svg += "\"/>";
}

// A rectangle in path data.
void add_rect(std::string& d, double x0, double x1, double y, double h) {
  appendf(d, "M%.2f %.2fh%.2fv%.2fh%.2fz", x0, y, x1 - x0, h, x0 - x1);
}

}  // namespace

PianoRoll::PianoRoll(const PictureSettings& settings)
    : settings_(settings),
      first_frame_(
          static_cast<std::uint64_t>(std::floor(std::max(0.0, settings.from_seconds) * settings.ticks_per_second)) + 1),
      last_frame_(settings.to_seconds < 0
                      ? std::numeric_limits<std::uint64_t>::max()
                      : std::max(first_frame_, static_cast<std::uint64_t>(
                                                   std::ceil(settings.to_seconds * settings.ticks_per_second)))) {
  for (int p = 1; p <= kMaxPeriod; ++p)
    note_of_period_[static_cast<std::size_t>(p)] =
        static_cast<std::uint8_t>(std::clamp(nearest_note(period_frequency(p)).number, 0, kNotes - 1));
  for (auto& lows : low_period_) lows.fill(std::numeric_limits<std::uint16_t>::max());
  cells_.reserve(kMaxColumns);
}

void PianoRoll::merge_columns() {
  const std::size_t merged = (cells_.size() + 1) / 2;
  for (std::size_t i = 0; i < merged; ++i) {
    std::array<Cell, kVoices> column = cells_[2 * i];
    if (2 * i + 1 < cells_.size()) {
      for (std::size_t v = 0; v < kVoices; ++v) {
        const Cell& next = cells_[2 * i + 1][v];
        Cell& c = column[v];
        c.notes[0] |= next.notes[0];
        c.notes[1] |= next.notes[1];
        c.loudest = std::max(c.loudest, next.loudest);
        c.key_ons = static_cast<std::uint8_t>(std::min(255, c.key_ons + next.key_ons));
        c.keyed = c.keyed || next.keyed;
      }
    }
    cells_[i] = column;
  }
  cells_.resize(merged);
  ++shift_;
}

PianoRoll::Cell* PianoRoll::cell(std::size_t voice, std::uint64_t frame) {
  if (frame < first_frame_ || frame > last_frame_) return nullptr;
  const std::uint64_t offset = frame - first_frame_;
  while ((offset >> shift_) >= kMaxColumns) merge_columns();
  const auto column = static_cast<std::size_t>(offset >> shift_);
  if (column >= cells_.size()) cells_.resize(column + 1);
  return &cells_[column][voice];
}

void PianoRoll::settle(std::size_t voice, std::uint64_t frame) {
  const VoiceState& s = voices_[voice];
  if (!s.key_on) return;
  const std::uint64_t from = std::max(s.since, first_frame_);
  const std::uint64_t to =
      std::min(frame, last_frame_ == std::numeric_limits<std::uint64_t>::max() ? frame : last_frame_ + 1);
  if (from >= to) return;
  cell(voice, to - 1);  // merges first, so that the columns stay put below
  const bool sounding = s.period > 0 && s.period <= kMaxPeriod;
  const int note = sounding ? note_of_period_[static_cast<std::size_t>(s.period)] : 0;
  if (sounding) {
    auto& low = low_period_[voice][static_cast<std::size_t>(note)];
    auto& high = high_period_[voice][static_cast<std::size_t>(note)];
    low = std::min<std::uint16_t>(low, static_cast<std::uint16_t>(s.period));
    high = std::max<std::uint16_t>(high, static_cast<std::uint16_t>(s.period));
  }
  for (std::uint64_t f = from; f < to;) {
    Cell& c = *cell(voice, f);
    c.keyed = true;
    if (sounding) {
      c.notes[static_cast<std::size_t>(note >> 6)] |= std::uint64_t{1} << (note & 63);
      c.loudest = std::max(c.loudest, static_cast<std::uint8_t>(1 + std::clamp(s.volume, 0, 31) / 4));
    }
    f = first_frame_ + ((((f - first_frame_) >> shift_) + 1) << shift_);
  }
}

void PianoRoll::add(const StreamEvent& event) {
  if (event.kind != EventKind::kTone && event.kind != EventKind::kVolume && event.kind != EventKind::kKey) return;
  if (event.channel < 1 || event.channel > kVoices) return;
  const std::size_t v = event.channel - 1u;
  VoiceState& s = voices_[v];
  if (event.frame > s.since) {
    settle(v, event.frame);
    s.since = event.frame;
  }
  switch (event.kind) {
    case EventKind::kTone:
      s.period = event.period;
      break;
    case EventKind::kVolume:
      s.volume = event.value;
      break;
    default:
      s.key_on = event.value != 0;
      if (s.key_on)
        if (Cell* c = cell(v, event.frame)) c->key_ons = static_cast<std::uint8_t>(std::min(255, c->key_ons + 1));
      break;
  }
}

namespace {

// The parts of the picture, drawn in order.
class Drawing {
 public:
  Drawing(const TimeScale& time, const std::array<PitchScale, kVoices>& pitches, int shift)
      : time_(time), pitches_(pitches), shift_(shift) {
    double top = kTop;
    for (std::size_t v = 0; v < kVoices; ++v) {
      lane_tops_[v] = top + kLaneGap;
      top = lane_tops_[v] + pitches_[v].height() + kKeyStrip;
    }
    bottom_ = top;
  }

  double lane_height(std::size_t voice) const { return pitches_[voice].height(); }
  double lane_top(std::size_t voice) const { return lane_tops_[voice]; }
  int height() const { return static_cast<int>(std::ceil(bottom_ + kAxisHeight)); }
  // The edges of a column.
  double column_x0(std::size_t column) const { return time_.x(std::uint64_t{column} << shift_); }
  double column_x1(std::size_t column) const {
    return time_.x(std::min(time_.frames, std::uint64_t{column + 1} << shift_));
  }

  // The lane's rows, a keyboard at the left that names every row, its
  // octave lines with the period of each C at the right, and the voice's
  // name above it.
  void lane(std::string& svg, std::size_t voice) const {
    const PitchScale& pitch = pitches_[voice];
    const double top = lane_top(voice);
    appendf(svg, "<text x=\"%d\" y=\"%.1f\" font-size=\"13\" font-weight=\"bold\">voice %zu</text>\n", kLeft, top - 6,
            voice + 1);
    appendf(svg, "<rect x=\"%d\" y=\"%.1f\" width=\"%d\" height=\"%.1f\" fill=\"#fbfbfc\"/>\n", kLeft, top, kPlotWidth,
            lane_height(voice));
    if (pitch.silent()) {
      appendf(svg, "<text x=\"%d\" y=\"%.1f\" fill=\"#888\">silent</text>\n", kLeft + 8,
              top + lane_height(voice) / 2 + 4);
      return;
    }
    std::string black;
    for (int n = pitch.low; n <= pitch.high; ++n)
      if (black_key(n)) add_rect(black, kLeft, kLeft + kPlotWidth, pitch.y(top, n), pitch.row);
    add_path(svg, "fill=\"#eceef2\"", black);
    svg += '\n';
    keyboard(svg, pitch, top);
    for (int n = (pitch.low + 11) / 12 * 12; n <= pitch.high; n += 12) {
      const double y = pitch.y(top, n) + pitch.row;  // the bottom of the C row
      const double middle = y - pitch.row / 2;
      appendf(svg, "<path stroke=\"%s\" d=\"M%d %.2fh%d\"/>\n", kKeyEdgeColour, kKeyboardX, y,
              kPlotWidth + kLeft - kKeyboardX);
      // the period that plays the C, where the stream can carry it
      const double period = frequency_period(440.0 * std::exp2((n - kNoteA4) / 12.0));
      if (period >= 25.5 && period <= kMaxPeriod + 0.5)
        appendf(svg, "<text x=\"%d\" y=\"%.1f\" font-size=\"10\" fill=\"#777\">%.0f</text>\n", kLeft + kPlotWidth + 6,
                middle + 3.5, period);
    }
  }

  // A key for every row, the sharps shaded as their rows are, each with
  // its note's name; the names of the Cs in bold, where the octaves begin.
  static void keyboard(std::string& svg, const PitchScale& pitch, double top) {
    std::string white;
    std::string sharp;
    for (int n = pitch.low; n <= pitch.high; ++n)
      add_rect(black_key(n) ? sharp : white, kKeyboardX, kLeft - 2, pitch.y(top, n), pitch.row);
    const std::string edge = std::string(" stroke=\"") + kKeyEdgeColour + "\" stroke-width=\"0.5\"";
    add_path(svg, ("fill=\"white\"" + edge).c_str(), white);
    add_path(svg, (std::string("fill=\"") + kSharpKeyColour + "\"" + edge).c_str(), sharp);
    svg += '\n';
    for (int n = pitch.high; n >= pitch.low; --n) {
      const double middle = pitch.y(top, n) + pitch.row / 2;
      appendf(svg, "<text x=\"%d\" y=\"%.1f\" font-size=\"%g\" text-anchor=\"end\"%s>%s</text>", kLeft - 5,
              middle + kKeyNameSize * 0.35, kKeyNameSize, n % 12 == 0 ? " font-weight=\"bold\"" : "",
              note_name(n).c_str());
    }
    svg += '\n';
  }

  // The notes of a voice: per row, runs of columns at one volume step as
  // bars, one group per row that names the note and its periods.
  void notes(std::string& svg, std::size_t voice, const std::vector<std::array<PianoRoll::Cell, kVoices>>& cells,
             const std::array<std::uint16_t, PianoRoll::kNotes>& low_period,
             const std::array<std::uint16_t, PianoRoll::kNotes>& high_period) const {
    const PitchScale& pitch = pitches_[voice];
    const double top = lane_top(voice);
    for (int n = pitch.high; n >= pitch.low; --n) {
      std::array<std::string, kVolumeSteps> paths;
      for (std::size_t i = 0; i < cells.size();) {
        const PianoRoll::Cell& c = cells[i][voice];
        if (!has_note(c, n)) {
          ++i;
          continue;
        }
        std::size_t j = i + 1;
        while (j < cells.size() && has_note(cells[j][voice], n) && cells[j][voice].loudest == c.loudest) ++j;
        add_rect(paths[static_cast<std::size_t>(c.loudest - 1)], column_x0(i), column_x1(j - 1), pitch.y(top, n),
                 pitch.row);
        i = j;
      }
      if (std::all_of(paths.begin(), paths.end(), [](const std::string& p) { return p.empty(); })) continue;
      const int low = low_period[static_cast<std::size_t>(n)];
      const int high = high_period[static_cast<std::size_t>(n)];
      appendf(svg, "<g><title>voice %zu: %s, period %d", voice + 1, note_name(n).c_str(), low);
      if (high != low) appendf(svg, " to %d", high);
      appendf(svg, " (%s", period_note_label(low).c_str());
      if (high != low) appendf(svg, " to %s", period_note_label(high).c_str());
      svg += ")</title>";
      for (std::size_t step = 0; step < paths.size(); ++step)
        if (!paths[step].empty()) add_path(svg, kVolumeFill[step], paths[step]);
      svg += "</g>\n";
    }
  }

  // The key strip under the lane: held stretches, a tick per key on, and
  // a band where ticks would touch.
  void keys(std::string& svg, std::size_t voice, const std::vector<std::array<PianoRoll::Cell, kVoices>>& cells) const {
    const double y = lane_top(voice) + lane_height(voice) + 2;
    const double h = kKeyStrip - 3;
    std::string held;
    for (std::size_t i = 0; i < cells.size();) {
      if (!cells[i][voice].keyed) {
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      while (j < cells.size() && cells[j][voice].keyed) ++j;
      add_rect(held, column_x0(i), column_x1(j - 1), y, h);
      i = j;
    }
    if (!held.empty()) add_path(svg, "fill=\"#d3dcd3\"", held);
    std::string ticks;
    std::string bands;
    const auto close_cluster = [&](double first, double last, int count) {
      if (count == 1) {
        appendf(ticks, "M%.2f %.2fv%.1f", first, y - 1, h + 2);
      } else if (count > 1) {
        add_rect(bands, first, last + 1, y, h);
      }
    };
    double first = 0;
    double last = -1e9;
    int count = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (cells[i][voice].key_ons == 0) continue;
      const double x = column_x0(i);
      if (x - last < kTickSpacing) {
        last = x;
        ++count;
        continue;
      }
      close_cluster(first, last, count);
      first = last = x;
      count = 1;
    }
    close_cluster(first, last, count);
    if (!bands.empty()) add_path(svg, "fill=\"#1a9850\" fill-opacity=\"0.55\"", bands);
    if (!ticks.empty()) add_path(svg, "fill=\"none\" stroke=\"#1a9850\" stroke-width=\"1.2\"", ticks);
    svg += '\n';
  }

  // Time along the bottom in m:ss (h:mm:ss from an hour on), with light
  // lines up through the lanes.
  // The loop's start: a line from the top lane down to the time axis.
  void loop_line(std::string& svg, std::uint64_t frame) const {
    if (frame < time_.first || frame - time_.first >= time_.frames) return;
    const double x = time_.x(frame - time_.first);
    const int axis_y = height() - kAxisHeight + 8;
    appendf(svg, "<path stroke=\"#c2185b\" stroke-width=\"2\" stroke-dasharray=\"6 3\" d=\"M%.1f %dV%d\"/>\n", x,
            kTop - 6, axis_y);
    appendf(svg, "<text x=\"%.1f\" y=\"%d\" font-size=\"11\" fill=\"#c2185b\">loop</text>\n", x + 3, kTop - 8);
  }

  void time_axis(std::string& svg, double ticks_per_second) const {
    const double start = time_.start_seconds();
    const double end = time_.end_seconds();
    double step = kTimeSteps[0];
    for (const double s : kTimeSteps) {
      step = s;
      if ((end - start) / s <= 12) break;
    }
    // past the table (a slow rate of ticks makes years of a stream): 1, 2,
    // 5, 10... days, so that the labels stay a dozen whatever the span
    for (int n = 0; (end - start) / step > 12; ++n) step *= n % 3 == 1 ? 2.5 : 2;
    const bool hours = end >= 3600;
    const int decimals = step < 0.1 ? 2 : step < 1 ? 1 : 0;
    const int axis_y = height() - kAxisHeight + 8;
    appendf(svg, "<path stroke=\"#444\" d=\"M%d %dh%d\"/>\n", kLeft, axis_y, kPlotWidth);
    for (double i = std::ceil(start / step - 1e-9);; ++i) {
      const double t = i * step;
      if (t > end + 1e-9) break;
      const double x = time_.x_of_seconds(t);
      appendf(svg, "<path stroke=\"#e2e4e8\" d=\"M%.1f %dV%d\"/>\n", x, kTop, axis_y);
      appendf(svg, "<path stroke=\"#444\" d=\"M%.1f %dv5\"/>\n", x, axis_y);
      appendf(svg, "<text x=\"%.1f\" y=\"%d\" font-size=\"11\" text-anchor=\"middle\">%s</text>\n", x, axis_y + 18,
              clock_time(t, hours, decimals).c_str());
    }
    appendf(svg,
            "<text x=\"%d\" y=\"%d\" font-size=\"11\" fill=\"#444\" text-anchor=\"end\">"
            "time (%s), %g frame ticks per second</text>\n",
            kLeft + kPlotWidth, axis_y + 36, hours ? "h:mm:ss" : "m:ss", ticks_per_second);
    appendf(svg, "<text x=\"%d\" y=\"%d\" font-size=\"10\" fill=\"#777\">period</text>\n", kLeft + kPlotWidth + 6,
            kTop - 4);
  }

 private:
  TimeScale time_;
  std::array<PitchScale, kVoices> pitches_;
  int shift_;
  std::array<double, kVoices> lane_tops_{};
  double bottom_ = 0;  // under the last lane's key strip
};

// What the colours, the strip, the ticks and the bands mean.
void draw_legend(std::string& svg) {
  const int y = 66;
  int x = kLeft;
  appendf(svg, "<text x=\"%d\" y=\"%d\" font-size=\"11\">note held, by volume: 0</text>\n", x, y + 4);
  x += 138;
  for (int step = 0; step < kVolumeSteps; ++step, x += 20)
    appendf(svg, "<rect x=\"%d\" y=\"%d\" width=\"18\" height=\"8\" fill=\"%s\"/>\n", x, y - 4, kVolumeColour[step]);
  appendf(svg, "<text x=\"%d\" y=\"%d\" font-size=\"11\">31</text>\n", x + 2, y + 4);
  x += 44;
  appendf(svg, "<rect x=\"%d\" y=\"%d\" width=\"24\" height=\"7\" fill=\"%s\"/>\n", x, y - 3, kHeldColour);
  appendf(svg, "<text x=\"%d\" y=\"%d\" font-size=\"11\">key held</text>\n", x + 30, y + 4);
  x += 96;
  appendf(svg, "<path stroke=\"%s\" stroke-width=\"1.2\" d=\"M%d %dv9\"/>\n", kKeyOnColour, x, y - 4);
  appendf(svg, "<text x=\"%d\" y=\"%d\" font-size=\"11\">key on</text>\n", x + 6, y + 4);
  x += 66;
  appendf(svg, "<rect x=\"%d\" y=\"%d\" width=\"24\" height=\"7\" fill=\"%s\" fill-opacity=\"0.55\"/>\n", x, y - 3,
          kKeyOnColour);
  appendf(svg, "<text x=\"%d\" y=\"%d\" font-size=\"11\">key-ons closer than %g px</text>\n", x + 30, y + 4,
          kTickSpacing);
  x += 200;
  appendf(svg,
          "<text x=\"%d\" y=\"%d\" font-size=\"11\" fill=\"#444\">rows: nearest note of the period (shaded: "
          "sharps); hover a note for its periods</text>\n",
          x, y + 4);
}

}  // namespace

std::string PianoRoll::svg(std::string_view title, std::uint64_t last_frame) {
  const std::uint64_t end = std::min(last_frame, last_frame_);
  for (std::size_t v = 0; v < kVoices; ++v) {
    settle(v, end + 1);
    voices_[v].since = std::max(voices_[v].since, end + 1);
  }
  const TimeScale time{first_frame_, end >= first_frame_ ? end - first_frame_ + 1 : 1, settings_.ticks_per_second};
  // the rows are chosen now that every note is known
  std::array<PitchScale, kVoices> pitches;
  for (std::size_t v = 0; v < kVoices; ++v) {
    std::array<std::uint64_t, 2> sounded{};
    for (const auto& column : cells_) {
      sounded[0] |= column[v].notes[0];
      sounded[1] |= column[v].notes[1];
    }
    pitches[v] = pitch_scale(sounded);
  }
  const Drawing drawing(time, pitches, shift_);
  const int height = drawing.height();
  std::string svg;
  appendf(svg,
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
          "font-family=\"DejaVu Sans, sans-serif\" font-size=\"12\">\n",
          kWidth, height, kWidth, height);
  appendf(svg, "<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", kWidth, height);
  svg += "<text x=\"10\" y=\"24\" font-size=\"16\" font-weight=\"bold\">" + xml_text(title) + "</text>\n";
  const double seconds = time.end_seconds() - time.start_seconds();
  const bool hours = time.end_seconds() >= 3600;
  appendf(svg,
          "<text x=\"10\" y=\"44\" font-size=\"12\" fill=\"#444\">%s to %s (%llu frame ticks); "
          "each voice's rows span the notes it plays, higher up</text>\n",
          clock_time(time.start_seconds(), hours, seconds < 60 ? 1 : 0).c_str(),
          clock_time(time.end_seconds(), hours, seconds < 60 ? 1 : 0).c_str(),
          static_cast<unsigned long long>(time.frames));
  draw_legend(svg);
  for (std::size_t v = 0; v < kVoices; ++v) drawing.lane(svg, v);
  drawing.time_axis(svg, settings_.ticks_per_second);
  for (std::size_t v = 0; v < kVoices; ++v) {
    drawing.notes(svg, v, cells_, low_period_[v], high_period_[v]);
    drawing.keys(svg, v, cells_);
  }
  if (loop_frame_ != 0) drawing.loop_line(svg, loop_frame_);
  svg += "</svg>\n";
  return svg;
}

}  // namespace logtoevt
