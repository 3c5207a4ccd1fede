#include "program/reports.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cli/shown_name.h"
#include "logtoevt/converter.h"
#include "logtoevt/event_stream.h"
#include "platform/file_system.h"
#include "platform/stoppable_write.h"

namespace logtoevt {

namespace {

// "name             value\n", the value left-aligned in column 18.
void add_line(std::string& text, std::string_view name, std::string_view value) {
  // A string_view need not end in a zero byte, so the lengths are passed as precisions. The name
  // is padded to 19 characters, which "trailing idle ticks" fills exactly; the space after it
  // keeps the value apart even then.
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "%-19.*s %.*s\n", static_cast<int>(name.size()), name.data(),
                static_cast<int>(value.size()), value.data());
  text += buffer;
}

// The same for a count.
void add_line(std::string& text, std::string_view name, std::uint64_t value) {
  add_line(text, name, std::to_string(value));
}

// Bytes per second with one decimal.
std::string rate_text(double rate) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.1f", rate);
  return buffer;
}

// The events per voice: a row per voice, a column per kind, each column
// as wide as its name or its widest count, whichever is wider, and one
// space before it, so that counts of any size stay apart.
void add_voice_table(std::string& text, const StreamBudget& b) {
  auto count = [&](int voice, EventKind kind) { return std::to_string(b.events_of(voice, kind)); };
  constexpr std::size_t kVoiceColumn = 7;
  std::string header = "voice";
  header.resize(kVoiceColumn, ' ');
  // Indexed by voice number, so row 0 stays empty and is not printed.
  std::array<std::string, kVoices + 1> rows;
  for (int v = 1; v <= kVoices; ++v) {
    rows[v] = std::to_string(v);
    rows[v].resize(kVoiceColumn, ' ');
  }
  for (const EventKind kind : kReportKinds) {
    if (kind == EventKind::kDelay) continue;
    const std::string_view name = event_kind_name(kind);
    std::size_t width = name.size();
    for (int v = 1; v <= kVoices; ++v) width = std::max(width, count(v, kind).size());
    // With a name of 4 characters and a widest count of 12345, the width is 5: the name gets 2
    // spaces before it and a count of 7 gets 5, so both end in the same column.
    header.append(1 + width - name.size(), ' ').append(name);
    for (int v = 1; v <= kVoices; ++v) {
      const std::string figure = count(v, kind);
      rows[v].append(1 + width - figure.size(), ' ').append(figure);
    }
  }
  text += header + "\n";
  for (int v = 1; v <= kVoices; ++v) text += rows[v] + "\n";
}

// The figures that a single file and a batch's totals share.
void add_budget_lines(std::string& text, const StreamBudget& b, std::uint64_t frame_ticks, std::uint64_t bytes_in,
                      std::uint64_t bytes_out, const std::string& largest_where) {
  add_line(text, "duration", duration_text(frame_ticks));
  add_line(text, "frame ticks", frame_ticks);
  add_line(text, "changed frames", b.changed_frames);
  add_line(text, "long delays", b.long_delays);
  for (int k = 0; k < kEventKinds; ++k) {
    const auto kind = static_cast<EventKind>(k);
    add_line(text, std::string(event_kind_name(kind)) + " events", b.events_of(kind));
  }
  add_line(text, "bytes in", bytes_in);
  add_line(text, "bytes out", bytes_out);
  add_line(text, "bytes per second", rate_text(bytes_per_second(bytes_out, frame_ticks)));
  add_line(
      text, "largest frame",
      std::to_string(b.largest_frame_bytes) + " bytes at frame " + std::to_string(b.largest_frame) + largest_where);
  add_voice_table(text, b);
}

// The channels of the voices, what the stream leaves out at its end and
// what the reduction moved: samples of channel 6 and, per voice, the notes
// carried an octave or more up.
void add_what_the_reduction_moved(std::string& text, const Report& report) {
  add_line(text, "channels", channels_text(report.channels));
  add_line(text, "trailing idle ticks", report.trailing_idle_ticks);
  add_line(text, "samples (DAC)", duration_text(report.sample_ticks));
  for (std::size_t v = 1; v <= kVoices; ++v) {
    const std::uint64_t notes = report.carried_up_notes[v];
    std::string value = std::to_string(notes) + (notes == 1 ? " note" : " notes");
    // The first frame is shown only beside a count above 0, as it tells nothing without such a
    // note.
    if (notes != 0) value += ", the first at frame " + std::to_string(report.first_carried_up_frame[v]);
    add_line(text, "voice " + std::to_string(v) + " carried up", value);
  }
}

// The line of the key-ons of the channel that no voice carries.
std::string left_out_label(int channel) { return "channel " + std::to_string(channel) + " key-ons"; }

// A line without its line break.
std::string without_line_break(std::string line) {
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

}  // namespace

std::string stats_text(const Report& report) {
  std::string text;
  if (!report.stream) return text;
  add_budget_lines(text, *report.stream, *report.frame_ticks(), report.bytes_in, report.bytes_out, "");
  add_line(text, left_out_label(report.left_out_channel), report.left_out_key_ons);
  add_what_the_reduction_moved(text, report);
  if (report.loop) {
    const LoopReport& loop = *report.loop;
    add_line(text, "loop frame", std::to_string(loop.first_frame) + " (" + duration_text(loop.first_frame - 1) + ")");
    add_line(text, "loop frames", std::to_string(loop.frames) + " (" + duration_text(loop.frames) + ")");
    add_line(text, "loop offset", loop.offset);
    add_line(text, "loop bytes cut", loop.bytes_cut);
  }
  return text;
}

std::string stats_json_line(const std::string& input, const std::string& output, const ConversionOutcome& outcome) {
  const bool interrupted = outcome.status > kExitFailure && outcome.status != kExitUsage;
  const char* const status = outcome.status == 0 ? "converted" : interrupted ? "interrupted" : "failed";
  std::string line = report_json({input, output, status, without_line_break(outcome.diagnostics)}, outcome.report);
  // the MIDI file's tempo, with --midi: the other keys stay as they are
  if (outcome.tempo_bpm && !line.empty() && line.back() == '}') {
    char tempo[48];
    std::snprintf(tempo, sizeof tempo, ",\"tempo_bpm\":%.2f}", std::round(*outcome.tempo_bpm * 100) / 100);
    line.pop_back();
    line += tempo;
  }
  line += '\n';
  return line;
}

void BatchTotals::add(const std::string& input, const ConversionOutcome& outcome) {
  if (outcome.status == 0) {
    ++converted;
  } else if (outcome.status == kExitFailure) {
    ++failed;
  } else {
    ++interrupted;
  }
  if (outcome.warned()) ++warned;
  if (!outcome.report || outcome.status != 0) return;
  const Report& r = *outcome.report;
  bytes_in += r.bytes_in;
  bytes_out += r.bytes_out;
  left_out_channel = r.left_out_channel;  // one --channels for the whole batch
  left_out_key_ons += r.left_out_key_ons;
  if (!r.stream) return;
  frame_ticks += *r.frame_ticks();
  const std::uint64_t largest = stream.largest_frame_bytes;
  add_budget(stream, *r.stream);
  if (stream.largest_frame_bytes != largest) largest_frame_file = shown_file_name(input, false);
}

std::string size_text(std::uint64_t bytes) {
  constexpr double kKibi = 1024.0;
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  // 1048524 bytes are 1023.949 KiB and print as "1023.9 KiB"; 1048525 are 1023.9502, past the
  // limit of 1023.95, and become "1.0 MiB". The bound on the unit stops the loop at EiB, where the
  // largest count gives 16.0.
  double value = static_cast<double>(bytes) / kKibi;
  std::size_t unit = 0;
  // the next unit as soon as one decimal would show 1024.0
  while (value >= kKibi - 0.05 && unit + 1 < std::size(kUnits)) {
    value /= kKibi;
    ++unit;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f %s", value, kUnits[unit]);
  return buffer;
}

std::string summary_line(const BatchTotals& t, double seconds) {
  // Interrupted files are mentioned only when there are some, so the usual line stays short.
  const std::string stopped = t.interrupted == 0 ? "" : ", " + std::to_string(t.interrupted) + " interrupted";
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "logtoevt: %llu converted, %llu failed, %llu warned%s; %s in, %s out; %.2f s\n",
                static_cast<unsigned long long>(t.converted), static_cast<unsigned long long>(t.failed),
                static_cast<unsigned long long>(t.warned), stopped.c_str(), size_text(t.bytes_in).c_str(),
                size_text(t.bytes_out).c_str(), seconds);
  return buffer;
}

std::string totals_text(const BatchTotals& t) {
  std::string text = "total\n";
  add_line(text, "files", t.converted);
  add_budget_lines(text, t.stream, t.frame_ticks, t.bytes_in, t.bytes_out,
                   t.largest_frame_file.empty() ? "" : " of " + t.largest_frame_file);
  add_line(text, left_out_label(t.left_out_channel), t.left_out_key_ons);
  return text;
}

OutputProblem JsonLines::open(FileSystem& fs, const std::string& name, RunFiles& run, bool force) {
  // The name is kept for to_standard_output() and for the message in close().
  name_ = name;
  return out_.open(fs, name, run, {force, false});
}

void JsonLines::write(const std::string& line) {
  if (!out_.is_open() || error_ != 0) return;
  // A new file takes its name only once the report is whole, so its rows
  // are written a block at a time, not one system call per file.
  if (!out_.direct()) {
    pending_ += line;
    if (pending_.size() >= kBlockBytes) write_pending();
    return;
  }
  write_now(line);
}

void JsonLines::write_pending() {
  if (!pending_.empty() && error_ == 0) write_now(pending_);
  pending_.clear();
}

void JsonLines::write_now(const std::string& line) {
  // a line at a time, so that a reader of a pipe sees whole lines
  error_ =
      write_whole(out_.file(), std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()), nullptr);
}

int JsonLines::close() {
  if (!out_.is_open()) return 0;
  write_pending();
  if (error_ == 0) {
    if (const OutputProblem p = out_.commit(); p) error_ = p.error != 0 ? p.error : EIO;
  }
  out_.abandon();
  if (error_ == 0) return 0;
  // the reader of the report went away: quiet, as for the events
  if (error_ == EPIPE) return kExitBrokenPipe;
  std::fprintf(stderr, "logtoevt: %s: %s\n", shown_file_name(name_, true).c_str(), std::strerror(error_));
  return kExitFailure;
}

void RowsInOrder::add(std::size_t index, std::string row, std::string& ready) {
  if (index != next_) {
    waiting_bytes_ += row.size();
    waiting_.emplace(index, std::move(row));
    return;
  }
  ready += row;
  ++next_;
  for (auto at = waiting_.begin(); at != waiting_.end() && at->first == next_; at = waiting_.erase(at), ++next_) {
    waiting_bytes_ -= at->second.size();
    ready += at->second;
  }
}

void FileReporter::report(std::size_t index, const std::string& input, const std::string& output,
                          const ConversionOutcome& outcome) {
  std::string text = options_.quiet ? std::string() : outcome.notes;
  text += outcome.diagnostics;
  if (outcome.status == 0 && !options_.quiet && outcome.report) {
    text += warning_line(input, *outcome.report, false);
    if (options_.verbose) text += note_lines(input, *outcome.report);
  }
  if (outcome.status == 0 && options_.stats && outcome.report && outcome.report->stream) {
    if (options_.batch) text += shown_file_name(input, false) + "\n";
    text += stats_text(*outcome.report);
  }
  std::string row = json_row(input, output, outcome);  // made before the lock that other threads wait for
  std::lock_guard lock(mutex_);
  totals_.add(input, outcome);
  ++files_done_;
  if (outcome.report) bytes_done_ += outcome.report->bytes_in;
  write_json(index, std::move(row));
  if (!print(text) && options_.stats) report_lost_ = true;
}

void FileReporter::not_started(std::size_t index, const std::string& input, const std::string& output) {
  std::string row = json_row(input, output, ConversionOutcome(kExitInterrupted, {}));
  std::lock_guard lock(mutex_);
  ++totals_.interrupted;
  write_json(index, std::move(row));
}

std::size_t FileReporter::first_row_missing() const { return first_row_missing_.load(); }

std::size_t FileReporter::rows_waiting_bytes() const { return rows_waiting_bytes_.load(); }

void FileReporter::wait_for_a_row(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The wait has no condition of its own and can end early, so the caller has to look at
  // first_row_missing() again afterwards.
  row_came_.wait_for(lock, timeout);
}

std::string FileReporter::json_row(const std::string& input, const std::string& output,
                                   const ConversionOutcome& outcome) const {
  // a wrong usage has no row, but its place must not hold back the rows after it
  if (!json_->is_open() || outcome.status == kExitUsage) return {};
  return stats_json_line(input, output, outcome);
}

void FileReporter::write_json(std::size_t index, std::string row) {
  if (!json_->is_open()) return;
  // the rows that are ready in one write, as they may be many
  std::string& rows = ready_rows_;
  rows.clear();
  rows_.add(index, std::move(row), rows);
  first_row_missing_ = rows_.first_missing();
  rows_waiting_bytes_ = rows_.waiting_bytes();
  row_came_.notify_all();
  if (rows.empty()) return;
  // standard output may share the terminal: the lines start where the progress line was
  if (progress_ && json_->to_standard_output()) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
  json_->write(rows);
}

void FileReporter::show_progress(std::uint64_t files, std::uint64_t bytes) {
  if (options_.quiet) return;  // a quiet batch shows nothing but failures
  std::lock_guard lock(mutex_);
  progress_ = true;
  files_total_ = files;
  bytes_total_ = bytes;
  draw_progress();
}

bool FileReporter::print(const std::string& text) {
  bool written = true;
  if (!text.empty()) {
    // The caller holds mutex_. The progress line is erased only when there is text to put in its
    // place, but it is redrawn even without text, as the counts have moved on.
    if (progress_) std::fputs("\r\033[K", stderr);
    written = std::fputs(text.c_str(), stderr) >= 0;
  }
  if (progress_) draw_progress();
  // The flush comes first so that it runs even after a failed write.
  return std::fflush(stderr) == 0 && written;
}

void FileReporter::draw_progress() {
  // Megabytes of 1000000 bytes, unlike the units of 1024 in size_text(). No line break follows, so
  // the next drawing can start over on the same line.
  constexpr double kMega = 1e6;
  std::fprintf(stderr, "\r\033[K%llu of %llu files, %.1f of %.1f MB", static_cast<unsigned long long>(files_done_),
               static_cast<unsigned long long>(files_total_), static_cast<double>(bytes_done_) / kMega,
               static_cast<double>(bytes_total_) / kMega);
  std::fflush(stderr);
}

void FileReporter::finish_batch(double seconds) {
  std::lock_guard lock(mutex_);
  if (progress_) std::fputs("\r\033[K", stderr);
  // Cleared so that later output does not bring the progress line back.
  progress_ = false;
  std::string text;
  if (options_.stats) text += totals_text(totals_);
  if (!options_.quiet) text += summary_line(totals_, seconds);
  const bool written = std::fputs(text.c_str(), stderr) >= 0;
  if ((std::fflush(stderr) != 0 || !written) && options_.stats) report_lost_ = true;
}

BatchTotals FileReporter::totals() const {
  // The copy is made under the lock, so its figures belong to the same moment.
  std::lock_guard lock(mutex_);
  return totals_;
}

}  // namespace logtoevt
