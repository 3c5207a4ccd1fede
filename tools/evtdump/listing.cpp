#include "evtdump/listing.h"

namespace evtdump {

namespace {

using logtoevt::EventKind;

// Delay events belong to no channel.
bool has_channel(const logtoevt::StreamEvent& e) { return e.kind != EventKind::kDelay; }

}  // namespace

Listing::Listing(std::FILE* out, bool csv) : out_(out), csv_(csv) {
  if (csv_) {
    std::fputs("offset,frame,command,channel,kind,value,period\n", out_);
  } else {
    std::fputs("  offset    frame  byte  channel  kind      value  period\n", out_);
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
  if (csv_) {
    std::fprintf(out_, "%llu,%llu,%d,%s,%.*s,%d,%s\n", offset, frame, e.command, channel, static_cast<int>(kind.size()),
                 kind.data(), e.value, period);
  } else {
    // the period column only for tone events, so that no line ends in blanks
    char period_column[16] = "";
    if (e.period >= 0) std::snprintf(period_column, sizeof period_column, "  %6d", e.period);
    std::fprintf(out_, "%8llu %8llu  %4d  %7s  %-8.*s  %5d%s\n", offset, frame, e.command,
                 has_channel(e) ? channel : "-", static_cast<int>(kind.size()), kind.data(), e.value, period_column);
  }
}

}  // namespace evtdump
