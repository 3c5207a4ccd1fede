// What a conversion has to say besides its event bytes: the figures a
// playback driver budgets for, and the warnings about what the log held that
// never reaches the stream. One report per conversion, given by
// Converter::report(); report_json() writes it as the program's
// --stats-json does.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logtoevt/event_format.h"

namespace logtoevt {

inline constexpr int kFrameTicksPerSecond = 60;

// The kinds of a report, in the order of a frame's events: delay first,
// then those of a voice.
inline constexpr std::array<EventKind, kEventKinds> kReportKinds = {
    EventKind::kDelay,  EventKind::kTone,    EventKind::kVolume,  EventKind::kAttack, EventKind::kDecay1,
    EventKind::kDecay2, EventKind::kSustain, EventKind::kRelease, EventKind::kKey};

// What a playback driver has to budget for in an event stream: how many
// events of each kind each voice gets, and the largest changed frame, the
// most bytes the driver must read at one frame tick.
struct StreamBudget {
  // Events per voice and kind, indexed by EventKind; row 0 holds the delay
  // events.
  std::array<std::array<std::uint64_t, kEventKinds>, kVoices + 1> events{};
  std::uint64_t changed_frames = 0;       // delay events 32..62
  std::uint64_t long_delays = 0;          // delay events 63
  std::uint64_t largest_frame_bytes = 0;  // a changed frame from its delay event on
  std::uint64_t largest_frame = 0;        // its frame number, the first if several
  std::uint64_t frames = 0;               // the frame clock after the last event
  std::uint64_t bytes = 0;                // bytes of the stream
  // Changed frames over the frame budget it was counted with (0: none
  // set), and the first one's frame number (0 for none).
  std::uint64_t frame_limit = 0;
  std::uint64_t frames_over_limit = 0;
  std::uint64_t first_frame_over_limit = 0;

  // Events of one kind over all voices.
  std::uint64_t events_of(EventKind kind) const;
  // Events of one voice over all kinds.
  std::uint64_t events_of_voice(int voice) const;
  // The events of one voice and kind.
  std::uint64_t events_of(int voice, EventKind kind) const {
    return events[static_cast<std::size_t>(voice)][static_cast<std::size_t>(kind)];
  }
};

// Adds the budget of one more stream to a total: counts add up, the
// largest frame is the larger one (its frame number is then that stream's).
void add_budget(StreamBudget& total, const StreamBudget& one);

// Something the log held that the stream does not carry, or carries
// changed: a code for programs ("no_frame_tick", "no_key_on",
// "not_a_register_log", "no_loop", "channel6_key_ons" for the key-ons on the channel
// that no voice carries, "samples", "frames_over_max_frame_bytes",
// "bytes_over_max_bytes"; "carried_up_notes" for the one note) and the
// words for people, with what to do about it. The words name no option of
// a program: a program adds its own way of doing it.
struct Warning {
  std::string code;
  std::string text;

  bool operator==(const Warning&) const = default;
};

// Where a looped stream goes round. The loop's first pass is frames
// first_frame to first_frame + frames - 1; the stream then holds one more
// delay event, for the frame where the driver goes round, and the events
// that bring the voices back. A driver that reaches the end of the stream
// goes on reading at `offset`, keeping all it holds, the frame that the
// last delay event opened included: the bytes there are the events of the
// loop's first frame.
struct LoopReport {
  std::uint64_t first_frame = 0;  // as the listing numbers frames
  std::uint64_t frames = 0;
  std::uint64_t offset = 0;     // of the first byte of an event
  std::uint64_t bytes_cut = 0;  // of the stream as without the loop: the repeats after the pass
};

// One conversion's report.
struct Report {
  std::uint64_t bytes_in = 0;   // bytes of the log fed
  std::uint64_t bytes_out = 0;  // event bytes written
  std::uint64_t channel6_key_ons = 0;
  // Idle frame ticks after the last delay event: the end of the log that the
  // stream does not carry.
  std::uint64_t trailing_idle_ticks = 0;
  // In the order the program prints them; none when all is well.
  std::vector<Warning> warnings;
  // What is worth knowing and needs nothing done: the notes carried up an
  // octave, which is how the stream's period range holds low notes.
  std::vector<Warning> notes;
  // The chip's channel that no voice carries, and its key-ons.
  int left_out_channel = 6;
  std::uint64_t left_out_key_ons = 0;
  // When the left-out channel has more notes keyed on than a carried one:
  // the channels of voices 1 to 5 that keep the most, which leave out
  // `suggestion_leaves_out` and its `suggestion_costs` key-ons instead.
  std::optional<std::array<int, kVoices>> suggested_channels;
  int suggestion_leaves_out = 0;
  std::uint64_t suggestion_costs = 0;
  // The counted stream, when the converter counted it.
  std::optional<StreamBudget> stream;
  // The chip's channel of each voice 1 to 5.
  std::array<int, kVoices> channels{1, 2, 3, 4, 5};
  // Frame ticks at which channel 6 played samples (the DAC enabled).
  std::uint64_t sample_ticks = 0;
  // Per voice 1..5 (index 0 unused): notes keyed on that the stream carries
  // an octave or more above the chip's pitch, and the frame of the first
  // (0 for none).
  std::array<std::uint64_t, kVoices + 1> carried_up_notes{};
  std::array<std::uint64_t, kVoices + 1> first_carried_up_frame{};
  // Where the stream goes round, when it was asked to loop and does.
  std::optional<LoopReport> loop;
  // The conversion ended before the log did: the log could not be
  // converted (a ConversionError), or the converter's sink failed. The
  // figures are those of what was fed and handed on until then.
  bool failed = false;

  // Frame ticks of the log: the stream's frame clock and the idle ticks
  // after its last delay event; of a looped stream, the intro and one pass,
  // up to the frame where the driver goes round. Known only when the stream
  // was counted.
  std::optional<std::uint64_t> frame_ticks() const;
  // The warnings in words, joined by "; ", on one line.
  std::string warning_text() const;
};

// Frame ticks as minutes, seconds and hundredths at 60 ticks per second:
// 3725 ticks are "1:02.08".
std::string duration_text(std::uint64_t frame_ticks);

// A time as a clock shows it, given in units of a tenth of a second for
// one decimal, of a hundredth for two (0 to 9 decimals): minutes and two
// digits of seconds, or with `hours` hours, two digits of minutes and two
// of seconds, then the decimals. 6208 hundredths are "1:02.08", with hours
// "0:01:02.08"; 62 seconds without decimals "1:02".
std::string clock_text(std::uint64_t units, int decimals, bool hours = false);

// Bytes of stream per second of music, 0 without a frame tick.
double bytes_per_second(std::uint64_t bytes, std::uint64_t frame_ticks);

// Which file a report is about, and how its conversion ended: the members
// that head a report's JSON object.
struct ReportHeading {
  std::string file;
  std::string output;
  std::string status;  // "converted", "failed" or "interrupted"
  std::string error;   // why it failed; no member when empty
};

// The report as one JSON object on one line, without a line break, in the
// keys and types of the program's --stats-json: the heading's members, then
// (for a conversion that ran to its end) the warnings, the byte counts and,
// when the stream was counted, its figures. A name that is not valid UTF-8
// comes out with each byte that breaks it replaced by U+FFFD, and its bytes
// in full as hexadecimal digits under "file_hex" or "output_hex".
std::string report_json(const ReportHeading& heading, const std::optional<Report>& report);

}  // namespace logtoevt
