#include "conversion/conversion_report.h"


namespace logtoevt {

namespace {

constexpr int kChannel6 = 6;

}  // namespace

std::optional<std::uint64_t> ConversionReport::frame_ticks() const {
  if (!stream) return std::nullopt;
  return stream->frames + static_cast<std::uint64_t>(idle_frames);
}

ConversionReport report_of(const Conversion& conv, std::uint64_t bytes_in, std::uint64_t bytes_out,
                           const std::optional<StreamBudget>& stream) {
  return {bytes_in, bytes_out, conv.counts, conv.idle_frames, stream};
}

Warnings find_warnings(const ConversionReport& report) {
  Warnings w;
  // "mostly": more than half of the bytes are one-byte records of the
  // kinds 4..255, which a sound driver's log hardly has at all
  w.not_a_register_log = report.log.unassigned_bytes * 2 > report.bytes_in;
  // the first frame tick always writes a changed frame
  w.no_frame_tick = report.bytes_out == 0;
  std::uint64_t key_ons = 0;
  for (const std::uint64_t n : report.log.key_ons) key_ons += n;
  w.no_key_on = key_ons == 0;
  w.channel6_key_ons = report.log.key_ons[kChannel6];
  return w;
}

std::vector<Warning> warning_list(const Warnings& warnings) {
  if (warnings.not_a_register_log)
    return {{"not_a_register_log", "does not look like a register log (most bytes are no record's kind)"}};
  std::vector<Warning> list;
  if (warnings.no_frame_tick) {
    list.push_back({"no_frame_tick", "no FM music in this log (no frame tick)"});
  } else if (warnings.no_key_on) {
    list.push_back({"no_key_on", "no FM music in this log (no note keyed on)"});
  }
  if (warnings.channel6_key_ons != 0) {
    const unsigned long long n = warnings.channel6_key_ons;
    list.push_back({"channel6_key_ons", std::to_string(n) + (n == 1 ? " key-on" : " key-ons") +
                                            " on channel 6, which the five voices never carry"});
  }
  return list;
}

std::vector<std::string> warning_parts(const Warnings& warnings) {
  std::vector<std::string> parts;
  for (Warning& w : warning_list(warnings)) parts.push_back(std::move(w.text));
  return parts;
}

std::string warning_text(const Warnings& warnings) {
  std::string text;
  for (const std::string& part : warning_parts(warnings)) text += (text.empty() ? "" : "; ") + part;
  return text;
}

Report public_report(const ConversionReport& report) {
  Report r;
  r.bytes_in = report.bytes_in;
  r.bytes_out = report.bytes_out;
  r.channel6_key_ons = report.log.key_ons[kChannel6];
  r.trailing_idle_ticks = static_cast<std::uint64_t>(report.idle_frames);
  r.warnings = warning_list(find_warnings(report));
  r.stream = report.stream;
  return r;
}

}  // namespace logtoevt
