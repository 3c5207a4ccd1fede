#include "evtdump/listing.h"

#include <string>

#include "preview/notes.h"

namespace evtdump {

namespace {

using logtoevt::EventKind;

// Delay events belong to no channel.
bool has_channel(const logtoevt::StreamEvent& e) { return e.kind != EventKind::kDelay; }

}  // namespace

Listing::Listing(std::FILE* out, bool csv) : out_(out), csv_(csv) {
  if (csv_) {
    std::fputs("offset,frame,command,channel,kind,value,period,note\n", out_);
  } else {
    std::fputs("  offset    frame  command  channel  kind      value  period  note\n", out_);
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
  if (csv_) {
    std::fprintf(out_, "%llu,%llu,%d,%s,%.*s,%d,%s,%s\n", offset, frame, e.command, channel,
                 static_cast<int>(kind.size()), kind.data(), e.value, period, note.c_str());
  } else {
    // the period and note columns only for tone events, so that no line
    // ends in blanks
    char tone_columns[32] = "";
    if (e.period >= 0)
      std::snprintf(tone_columns, sizeof tone_columns, note.empty() ? "  %6d" : "  %6d  %s", e.period, note.c_str());
    std::fprintf(out_, "%8llu %8llu  %7d  %7s  %-8.*s  %5d%s\n", offset, frame, e.command,
                 has_channel(e) ? channel : "-", static_cast<int>(kind.size()), kind.data(), e.value, tone_columns);
  }
}

}  // namespace evtdump
