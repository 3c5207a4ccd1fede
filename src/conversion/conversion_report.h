// How a conversion's report (logtoevt/report.h) is made from the tables of
// the conversion: the figures of the budget report, and the warnings about
// what the log held that never reaches the stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logtoevt/report.h"
#include "state/tables.h"
#include "stream/stream_budget.h"

namespace logtoevt {

// One conversion's figures.
struct ConversionReport {
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  LogCounts log;
  std::int16_t idle_frames = 0;        // left over at the end, in no delay event
  std::optional<StreamBudget> stream;  // when the stream was counted

  // Frame ticks of the log: the stream's frame clock and the idle ticks
  // after its last delay event. Known only when the stream was counted.
  std::optional<std::uint64_t> frame_ticks() const;
};

// The report of a finished conversion.
ConversionReport report_of(const Conversion& conv, std::uint64_t bytes_in, std::uint64_t bytes_out,
                           const std::optional<StreamBudget>& stream);

// What did not make it into the stream.
struct Warnings {
  bool not_a_register_log = false;   // most bytes are kinds that no record uses
  bool no_frame_tick = false;        // no FM music: nothing was ever evaluated
  bool no_key_on = false;            // no FM music: no note was ever keyed on
  std::uint64_t channel6_key_ons = 0;

  bool any() const { return not_a_register_log || no_frame_tick || no_key_on || channel6_key_ons != 0; }
};

Warnings find_warnings(const ConversionReport& report);

// Each warning with its code and words, without the file name; none when
// all is well. A log that is no register log says only that: what else it
// lacks follows from it.
std::vector<Warning> warning_list(const Warnings& warnings);

// The words alone.
std::vector<std::string> warning_parts(const Warnings& warnings);

// The same as one line, the parts joined by "; ".
std::string warning_text(const Warnings& warnings);

// The report that the converter gives.
Report public_report(const ConversionReport& report);

}  // namespace logtoevt
