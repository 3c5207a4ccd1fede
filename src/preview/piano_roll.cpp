#include "preview/piano_roll.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace logtoevt {

namespace {



constexpr double kFramesPerSecond = 60.0;
constexpr int kWidth = 1600;
constexpr int kLeft = 110;  // voice names and the period scale
constexpr int kRight = 24;
constexpr int kTop = 64;  // title and legend
constexpr int kLaneHeight = 120;
constexpr int kLaneGap = 14;
constexpr int kAxisHeight = 48;
constexpr int kPlotWidth = kWidth - kLeft - kRight;
constexpr int kHeight = kTop + PianoRoll::kVoices * (kLaneHeight + kLaneGap) + kAxisHeight;
constexpr double kLanePad = 12;  // keeps lines and marks inside their lane
constexpr int kVolumeSteps = 8;  // volume 0..31 in steps of 4
constexpr int kMaxPeriod = 1023;
constexpr double kMarkSpacing = 3;

// Light and thin when quiet, dark and thick when loud.
constexpr std::array<const char*, kVolumeSteps> kVolumeColour = {"#c6dbef", "#9ecae1", "#6baed6", "#4292c6",
                                                                 "#2171b5", "#08519c", "#08306b", "#041b3f"};
constexpr const char* kKeyOnColour = "#1a9850";
constexpr const char* kKeyOffColour = "#d73027";

// Seconds between two labels of the time axis, the first that gives at
// most a dozen labels.
constexpr double kTimeSteps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600};

// Stroke width of a volume step: 1 to 4.15 pixels.
double volume_width(int step) { return 1.0 + 0.45 * step; }

// Volume 0..31 in eight steps of four.
int volume_step(int volume) { return std::clamp(volume, 0, 31) / 4; }

// A voice is heard while it is keyed on with a period to play.
bool sounding(const VoiceState& s) { return s.key_on && s.period > 0; }

// printf into the end of a string.
__attribute__((format(printf, 2, 3))) void appendf(std::string& s, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n > 0) s.append(buffer, std::min(static_cast<std::size_t>(n), sizeof buffer - 1));
}

// Text with the five characters that XML reserves spelled out.
std::string xml_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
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
        out += c;
    }
  }
  return out;
}

// Frame ticks to x. Frame f lasts from x(f) to x(f + 1); frame 1 starts
// at time 0.
struct TimeScale {
  double frames;  // frames across the plot
  // The left edge of a frame.
  double x(std::uint64_t frame) const {
    const double f = frame == 0 ? 0.0 : static_cast<double>(frame - 1);
    return kLeft + f / frames * kPlotWidth;
  }
};

// Periods to y within one lane, on a scale of octaves (the log of the
// period), a smaller period (higher pitch) further up. The scale covers
// the octaves the voice plays, at least one.
struct PitchScale {
  double top;
  double bottom;
  double lo;          // log2(period + 1) at the top
  double hi;          // and at the bottom
  int highest_pitch;  // the smallest period the voice plays
  int lowest_pitch;   // the largest
  // The height of a period.
  double y(int period) const { return top + (std::log2(period + 1.0) - lo) / (hi - lo) * (bottom - top); }
};

// The scale of a lane from the periods its voice sounds.
PitchScale pitch_scale(const std::vector<VoiceState>& states, double lane_top) {
  int low = kMaxPeriod;
  int high = 0;
  for (const VoiceState& s : states) {
    if (!sounding(s)) continue;
    low = std::min(low, s.period);
    high = std::max(high, s.period);
  }
  if (high == 0) low = high = 255;
  double lo = std::log2(low + 1.0);
  double hi = std::log2(high + 1.0);
  if (hi - lo < 1.0) {
    const double mid = (lo + hi) / 2;
    lo = mid - 0.5;
    hi = mid + 0.5;
  }
  return {lane_top + kLanePad, lane_top + kLaneHeight - kLanePad, lo, hi, low, high};
}

// The line of one voice, one path per volume step. Runs of a pixel or more
// are horizontal strokes, joined by vertical ones where the pitch changes
// without a break; everything shorter that falls into one pixel column is
// merged into a single vertical stroke over the periods it covers.
class LaneLines {
 public:
  // A stretch of sound from x0 to x1 at height y.
  void run(double x0, double x1, double y, int step) {
    if (x1 - x0 < 1.0) {
      add_to_column(static_cast<int>(std::floor(x0)), y, step);
      return;
    }
    flush_column();
    std::string& d = paths_[static_cast<std::size_t>(step)];
    if (open_step_ == step && open_end_ == x0) {
      appendf(d, "V%.1fH%.1f", y, x1);
    } else {
      appendf(d, "M%.1f %.1fH%.1f", x0, y, x1);
    }
    open_step_ = step;
    open_end_ = x1;
  }

  // Silence: the next run starts a stroke of its own.
  void gap() { open_step_ = -1; }

  // The path data, one string per volume step.
  const std::array<std::string, kVolumeSteps>& paths() {
    flush_column();
    return paths_;
  }

 private:
  // Widens the pending column's stroke, or starts the next column.
  void add_to_column(int column, double y, int step) {
    open_step_ = -1;
    if (column != column_) {
      flush_column();
      column_ = column;
      ymin_ = ymax_ = y;
      column_step_ = step;
      return;
    }
    ymin_ = std::min(ymin_, y);
    ymax_ = std::max(ymax_, y);
    column_step_ = std::max(column_step_, step);
  }

  // Draws the pending column: a dot for one height, else a vertical stroke.
  void flush_column() {
    if (column_ < 0) return;
    std::string& d = paths_[static_cast<std::size_t>(column_step_)];
    if (ymax_ - ymin_ < 1.0) {
      appendf(d, "M%d %.1fh1", column_, ymin_);
    } else {
      appendf(d, "M%.1f %.1fV%.1f", column_ + 0.5, ymin_, ymax_);
    }
    column_ = -1;
  }

  std::array<std::string, kVolumeSteps> paths_;
  int column_ = -1;
  double ymin_ = 0;
  double ymax_ = 0;
  int column_step_ = 0;
  int open_step_ = -1;  // the run that the next one may continue
  double open_end_ = 0;
};

// The line of a voice from its states, equal neighbours merged.
void draw_voice_line(std::string& svg, const std::vector<VoiceState>& states, const TimeScale& time,
                     const PitchScale& pitch, std::uint64_t last_frame) {
  LaneLines lines;
  for (std::size_t i = 0; i < states.size();) {
    const VoiceState& s = states[i];
    const int step = volume_step(s.volume);
    std::size_t j = i + 1;
    while (j < states.size() && sounding(states[j]) == sounding(s) && states[j].period == s.period &&
           volume_step(states[j].volume) == step)
      ++j;
    const std::uint64_t end = j < states.size() ? states[j].frame : last_frame + 1;
    if (sounding(s)) {
      lines.run(time.x(s.frame), time.x(end), pitch.y(s.period), step);
    } else {
      lines.gap();
    }
    i = j;
  }
  const auto& paths = lines.paths();
  for (int step = 0; step < kVolumeSteps; ++step) {
    const std::string& d = paths[static_cast<std::size_t>(step)];
    if (d.empty()) continue;
    appendf(svg, "<path fill=\"none\" stroke=\"%s\" stroke-width=\"%.2f\" d=\"", kVolumeColour[step],
            volume_width(step));
    svg += d;
    svg += "\"/>\n";
  }
}

// Ticks at the key events of one kind, no closer than kMarkSpacing pixels:
// denser marks would only blur into a bar.
void draw_key_marks(std::string& svg, const std::vector<KeyMark>& marks, bool on, const TimeScale& time,
                    const PitchScale& pitch) {
  std::string d;
  int last_column = -1;
  const double half = on ? 6 : 4;
  for (const KeyMark& m : marks) {
    if (m.on != on) continue;
    const double x = time.x(m.frame);
    const int column = static_cast<int>(std::floor(x / kMarkSpacing));
    if (column == last_column) continue;
    last_column = column;
    const double y = m.period > 0 ? pitch.y(m.period) : (pitch.top + pitch.bottom) / 2;
    appendf(d, "M%.1f %.1fv%.0f", x, y - half, 2 * half);
  }
  if (d.empty()) return;
  appendf(svg, "<path fill=\"none\" stroke=\"%s\" stroke-width=\"1.2\" d=\"", on ? kKeyOnColour : kKeyOffColour);
  svg += d;
  svg += "\"/>\n";
}

// A period on the scale at the left of a lane.
void draw_period_label(std::string& svg, double y, int period, const char* colour) {
  appendf(svg, "<text x=\"%d\" y=\"%.1f\" font-size=\"10\" fill=\"%s\" text-anchor=\"end\">%d</text>\n", kLeft - 6,
          y + 3.5, colour, period);
}

// The lane's frame, its name, a grid line at every octave boundary of the
// period scale (periods 31, 63, 127, 255, 511, 1023), and the highest and
// lowest pitch that the voice plays where they do not crowd a grid label.
void draw_lane_frame(std::string& svg, int voice, double top, const PitchScale& pitch, bool silent) {
  appendf(svg, "<rect x=\"%d\" y=\"%.1f\" width=\"%d\" height=\"%d\" fill=\"#f5f6f8\"/>\n", kLeft, top, kPlotWidth,
          kLaneHeight);
  appendf(svg, "<text x=\"10\" y=\"%.1f\" font-size=\"14\" font-weight=\"bold\">voice %d</text>\n",
          top + kLaneHeight / 2.0 + 5, voice);
  if (silent) {
    appendf(svg, "<text x=\"%d\" y=\"%.1f\" fill=\"#888\">silent</text>\n", kLeft + 8, top + kLaneHeight / 2.0 + 4);
    return;
  }
  std::vector<double> labelled;
  for (int period = 31; period <= kMaxPeriod; period = period * 2 + 1) {
    const double y = pitch.y(period);
    if (y < pitch.top - 0.5 || y > pitch.bottom + 0.5) continue;
    appendf(svg, "<path stroke=\"#d5d8de\" d=\"M%d %.1fh%d\"/>\n", kLeft, y, kPlotWidth);
    draw_period_label(svg, y, period, "#666");
    labelled.push_back(y);
  }
  for (const int period : {pitch.highest_pitch, pitch.lowest_pitch}) {
    const double y = pitch.y(period);
    if (std::any_of(labelled.begin(), labelled.end(), [y](double l) { return std::fabs(l - y) < 11; })) continue;
    draw_period_label(svg, y, period, "#1f4e8c");
    labelled.push_back(y);
  }
}

// Seconds along the bottom, with light lines up through the lanes.
void draw_time_axis(std::string& svg, const TimeScale& time) {
  const double seconds = time.frames / kFramesPerSecond;
  double step = kTimeSteps[0];
  for (const double s : kTimeSteps) {
    step = s;
    if (seconds / s <= 12) break;
  }
  const int axis_y = kHeight - kAxisHeight + 6;
  appendf(svg, "<path stroke=\"#444\" d=\"M%d %dh%d\"/>\n", kLeft, axis_y, kPlotWidth);
  for (int i = 0; i * step <= seconds + 1e-9; ++i) {
    const double t = i * step;
    const double x = kLeft + t * kFramesPerSecond / time.frames * kPlotWidth;
    appendf(svg, "<path stroke=\"#e2e4e8\" d=\"M%.1f %dV%d\"/>\n", x, kTop, axis_y);
    appendf(svg, "<path stroke=\"#444\" d=\"M%.1f %dv5\"/>\n", x, axis_y);
    appendf(svg, "<text x=\"%.1f\" y=\"%d\" font-size=\"11\" text-anchor=\"middle\">%g</text>\n", x, axis_y + 18, t);
  }
  appendf(svg,
          "<text x=\"%d\" y=\"%d\" font-size=\"11\" fill=\"#444\" text-anchor=\"end\">"
          "seconds (60 frame ticks per second)</text>\n",
          kWidth - kRight, axis_y + 36);
}

// What the thickness, the colours and the marks mean.
void draw_legend(std::string& svg) {
  const int y = 40;
  int x = kWidth - kRight - 470;
  appendf(svg, "<text x=\"%d\" y=\"%d\" font-size=\"11\" text-anchor=\"end\">volume 0</text>\n", x - 6, y + 4);
  for (int step = 0; step < kVolumeSteps; ++step, x += 26)
    appendf(svg, "<path stroke=\"%s\" stroke-width=\"%.2f\" d=\"M%d %dh22\"/>\n", kVolumeColour[step],
            volume_width(step), x, y);
  appendf(svg, "<text x=\"%d\" y=\"%d\" font-size=\"11\">31</text>\n", x + 2, y + 4);
  x += 50;
  appendf(svg, "<path stroke=\"%s\" stroke-width=\"1.2\" d=\"M%d %dv12\"/>\n", kKeyOnColour, x, y - 6);
  appendf(svg, "<text x=\"%d\" y=\"%d\" font-size=\"11\">key on</text>\n", x + 6, y + 4);
  x += 70;
  appendf(svg, "<path stroke=\"%s\" stroke-width=\"1.2\" d=\"M%d %dv8\"/>\n", kKeyOffColour, x, y - 4);
  appendf(svg, "<text x=\"%d\" y=\"%d\" font-size=\"11\">key off</text>\n", x + 6, y + 4);
}

}  // namespace

void PianoRoll::add(const StreamEvent& event) {
  if (event.kind != EventKind::kTone && event.kind != EventKind::kVolume && event.kind != EventKind::kKey) return;
  if (event.channel < 1 || event.channel > kVoices) return;
  std::vector<VoiceState>& states = voices_[event.channel - 1u];
  if (states.empty() || states.back().frame != event.frame) {
    VoiceState next = states.empty() ? VoiceState{} : states.back();
    next.frame = event.frame;
    states.push_back(next);
  }
  VoiceState& now = states.back();
  switch (event.kind) {
    case EventKind::kTone:
      now.period = event.period;
      break;
    case EventKind::kVolume:
      now.volume = event.value;
      break;
    default:
      now.key_on = event.value != 0;
      marks_[event.channel - 1u].push_back({event.frame, now.period, now.key_on});
      break;
  }
}

std::string PianoRoll::svg(std::string_view title, std::uint64_t last_frame) const {
  const TimeScale time{static_cast<double>(std::max<std::uint64_t>(last_frame, 1))};
  std::string svg;
  appendf(svg,
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
          "font-family=\"DejaVu Sans, sans-serif\" font-size=\"12\">\n",
          kWidth, kHeight, kWidth, kHeight);
  appendf(svg, "<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", kWidth, kHeight);
  appendf(svg, "<text x=\"10\" y=\"26\" font-size=\"16\" font-weight=\"bold\">%s</text>\n", xml_text(title).c_str());
  appendf(svg,
          "<text x=\"10\" y=\"46\" font-size=\"12\" fill=\"#444\">%llu frame ticks, %.1f s; "
          "tone period per voice, higher pitch up, one grid line per octave</text>\n",
          static_cast<unsigned long long>(last_frame), static_cast<double>(last_frame) / kFramesPerSecond);
  draw_legend(svg);
  std::array<PitchScale, kVoices> pitch;
  for (std::size_t v = 0; v < kVoices; ++v) {
    const std::vector<VoiceState>& states = voices_[v];
    pitch[v] = pitch_scale(states, kTop + static_cast<double>(v) * (kLaneHeight + kLaneGap));
    const bool silent = std::none_of(states.begin(), states.end(), sounding);
    draw_lane_frame(svg, static_cast<int>(v) + 1, pitch[v].top - kLanePad, pitch[v], silent);
  }
  draw_time_axis(svg, time);
  for (std::size_t v = 0; v < kVoices; ++v) {
    draw_voice_line(svg, voices_[v], time, pitch[v], last_frame);
    draw_key_marks(svg, marks_[v], false, time, pitch[v]);
    draw_key_marks(svg, marks_[v], true, time, pitch[v]);
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace logtoevt
