// How a conversion's report (logtoevt/report.h) is made from the tables of
// the conversion: the figures of the budget report, and the warnings about
// what the log held that never reaches the stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "log/channel_map.h"
#include "logtoevt/report.h"
#include "state/tables.h"
#include "stream/stream_budget.h"

namespace logtoevt {

// One conversion's figures.
struct ConversionReport {
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  LogCounts log;                        // key-ons by the chip's channel
  std::int16_t idle_frames = 0;         // left over at the end, in no delay event
  std::optional<StreamBudget> stream;   // when the stream was counted
  VoiceChannels channels = kChipOrder;  // the chip's channel of each voice

  // The idle ticks after the last delay event, which the stream does not
  // carry: what keep_end adds to it.
  std::uint64_t trailing_idle_ticks() const { return static_cast<std::uint64_t>(idle_frames); }

  // Frame ticks of the log: the stream's frame clock and the idle ticks
  // after its last delay event. Known only when the stream was counted.
  std::optional<std::uint64_t> frame_ticks() const;
};

// The report of a finished conversion.
ConversionReport report_of(const Conversion& conv, std::uint64_t bytes_in, std::uint64_t bytes_out,
                           const std::optional<StreamBudget>& stream);

// Budgets that a playback driver sets: the bytes of one frame's events,
// which it reads into a fixed buffer, and of the whole stream; 0 for none.
// The frames over max_frame_bytes are counted by the BudgetCounter given it,
// and find_warnings takes them from the budget it counted.
struct StreamLimits {
  std::uint64_t max_frame_bytes = 0;
  std::uint64_t max_bytes = 0;
};

// What did not make it into the stream, or made it changed.
struct Warnings {
  bool not_a_register_log = false;  // most bytes are kinds that no record uses
  bool no_frame_tick = false;       // no FM music: nothing was ever evaluated
  bool no_key_on = false;           // no FM music: no note was ever keyed on
  // Key-ons of notes on the chip's channel that no voice carries, and the
  // voices' channels that would carry the most key-ons, when others would.
  int uncarried_channel = kChannels;
  std::uint64_t uncarried_key_ons = 0;
  std::optional<VoiceChannels> better_channels;
  int better_leaves_out = 0;                    // the channel that better_channels leaves out
  std::uint64_t better_leaves_out_key_ons = 0;  // and the key-ons of its notes
  std::uint64_t sample_ticks = 0;               // channel 6 played samples: never carried
  // Per voice 1..5: notes carried an octave or more up, the first one's frame.
  std::array<std::uint64_t, kOutputChannels + 1> carried_notes{};
  std::array<std::uint64_t, kOutputChannels + 1> first_carried_frame{};
  // Over a driver's budget: frames (how many, the largest and the first)
  // and the stream.
  std::uint64_t max_frame_bytes = 0;
  std::uint64_t frames_over = 0;
  std::uint64_t largest_frame_bytes = 0;
  std::uint64_t largest_frame = 0;
  std::uint64_t first_frame_over = 0;
  std::uint64_t max_bytes = 0;
  std::uint64_t bytes_over = 0;  // the stream's bytes, when over max_bytes

  bool any() const;
};

Warnings find_warnings(const ConversionReport& report, const StreamLimits& limits = {});

// The channels of voices 1 to 5 that keep the most key-ons of `key_ons`
// (by the chip's channel): `channels` with the voice of the fewest
// key-ons (the last such voice) given the channel left out, when that keeps
// more; none when `channels` keep the most already.
std::optional<VoiceChannels> channels_keeping_most(const VoiceChannels& channels,
                                                   const std::array<std::uint64_t, kChannels + 1>& key_ons);

// Each warning with its code and words, without the file name; none when
// all is well. A log that is no register log says only that: what else it
// lacks follows from it.
std::vector<Warning> warning_list(const Warnings& warnings);

// The notes: what the reduction moved that needs nothing done.
std::vector<Warning> note_list(const Warnings& warnings);

// The words alone.
std::vector<std::string> warning_parts(const Warnings& warnings);

// The same as one line, the parts joined by "; ".
std::string warning_text(const Warnings& warnings);

// The report that the converter gives, its warnings those of the budgets.
Report public_report(const ConversionReport& report, const StreamLimits& limits = {});

}  // namespace logtoevt
