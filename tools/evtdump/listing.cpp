#include "evtdump/listing.h"

#include <cmath>
#include <string>

#include "logtoevt/report.h"
#include "preview/notes.h"

namespace evtdump {

namespace {

using logtoevt::EventKind;

// Delay events belong to no channel.
bool has_channel(const logtoevt::StreamEvent& e) { return e.kind != EventKind::kDelay; }

}  // namespace

std::string frame_time_text(std::uint64_t frame, double ticks_per_second) {
  const double seconds = frame == 0 ? 0.0 : static_cast<double>(frame - 1) / ticks_per_second;
  return logtoevt::clock_text(static_cast<std::uint64_t>(std::llround(seconds * 100)), 2);
}

// The time is the last column, so that a script that reads the others by
// their place finds them where they were.
Listing::Listing(std::FILE* out, bool csv, double ticks_per_second, std::optional<std::uint64_t> loop_offset)
    : out_(out), csv_(csv), ticks_per_second_(ticks_per_second), loop_offset_(loop_offset) {
  if (csv_) {
    std::fputs(loop_offset_ ? "offset,frame,command,channel,kind,value,period,note,time,loop\n"
                            : "offset,frame,command,channel,kind,value,period,note,time\n",
               out_);
  } else {
    std::fputs("  offset    frame  command  channel  kind      value  period  note         time\n", out_);
  }
}

void Listing::add(const logtoevt::StreamEvent& e) {
  const auto offset = static_cast<unsigned long long>(e.offset);
  const auto frame = static_cast<unsigned long long>(e.frame);
  const std::string_view kind = logtoevt::event_kind_name(e.kind);
  char channel[16] = "";
  char period[16] = "";
  if (has_channel(e)) std::snprintf(channel, sizeof channel, "%d", e.channel);
  if (e.period >= 0) std::snprintf(period, sizeof period, "%d", e.period);
  // the nearest note of a tone's period and the cents from it: "A4-12"
  const std::string note = e.period >= 0 ? logtoevt::period_note_label(e.period) : std::string();
  const std::string time = frame_time_text(e.frame, ticks_per_second_);
  // where a looping driver goes on; nothing of the sort without a loop
  const bool loops_here = loop_offset_ && *loop_offset_ == e.offset;
  const char* mark = !loop_offset_ ? "" : csv_ ? (loops_here ? ",loop" : ",") : (loops_here ? "  loop" : "");
  if (csv_) {
    std::fprintf(out_, "%llu,%llu,%d,%s,%.*s,%d,%s,%s,%s%s\n", offset, frame, e.command, channel,
                 static_cast<int>(kind.size()), kind.data(), e.value, period, note.c_str(), time.c_str(), mark);
  } else {
    // the period and note are blank but for tone events; the note's column
    // is as wide as the widest note ("A#11+27")
    std::fprintf(out_, "%8llu %8llu  %7d  %7s  %-8.*s  %5d  %6s  %-7s  %8s%s\n", offset, frame, e.command,
                 has_channel(e) ? channel : "-", static_cast<int>(kind.size()), kind.data(), e.value, period,
                 note.c_str(), time.c_str(), mark);
  }
}

}  // namespace evtdump
