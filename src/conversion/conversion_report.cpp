#include "conversion/conversion_report.h"

#include <cstdio>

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

std::vector<std::string> warning_parts(const Warnings& warnings) {
  if (warnings.not_a_register_log) return {"does not look like a register log (most bytes are no record's kind)"};
  std::vector<std::string> parts;
  if (warnings.no_frame_tick) {
    parts.emplace_back("no FM music in this log (no frame tick)");
  } else if (warnings.no_key_on) {
    parts.emplace_back("no FM music in this log (no note keyed on)");
  }
  if (warnings.channel6_key_ons != 0) {
    const unsigned long long n = warnings.channel6_key_ons;
    parts.push_back(std::to_string(n) + (n == 1 ? " key-on" : " key-ons") +
                    " on channel 6, which the five voices never carry");
  }
  return parts;
}

std::string warning_text(const Warnings& warnings) {
  std::string text;
  for (const std::string& part : warning_parts(warnings)) text += (text.empty() ? "" : "; ") + part;
  return text;
}

std::string duration_text(std::uint64_t frame_ticks) {
  // hundredths of a second, rounded: 100 * ticks / 60
  const std::uint64_t hundredths = (frame_ticks * 100 + kFrameTicksPerSecond / 2) / kFrameTicksPerSecond;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%llu:%02llu.%02llu", static_cast<unsigned long long>(hundredths / 6000),
                static_cast<unsigned long long>(hundredths / 100 % 60), static_cast<unsigned long long>(hundredths % 100));
  return buffer;
}

double bytes_per_second(std::uint64_t bytes, std::uint64_t frame_ticks) {
  if (frame_ticks == 0) return 0.0;
  return static_cast<double>(bytes) * kFrameTicksPerSecond / static_cast<double>(frame_ticks);
}

}  // namespace logtoevt
