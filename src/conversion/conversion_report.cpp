/*
 * Turns the counters of a conversion into figures, then into warnings and notes in words.
 * report_of gathers the figures by the chip's channel, find_warnings judges them against the
 * limits without making any text, and warning_list and note_list phrase the result. public_report
 * runs these last three steps and fills the public structure from both the raw figures and the
 * judged ones. Nothing is kept between calls, so the same report can be judged again under other
 * limits.
 */
#include "conversion/conversion_report.h"

namespace logtoevt {

namespace {

// "1 key-on", "2 key-ons"
std::string counted(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The notes carried up, voice by voice: "3 on voice 1 (the first at frame 40)".
std::string carried_notes_text(const Warnings& w) {
  // Slot 0 of both arrays belongs to no voice, so the walk starts at 1. Voices without carried
  // notes are skipped, and an empty result tells note_list that there is nothing to say.
  std::string text;
  for (std::size_t v = 1; v <= kOutputChannels; ++v) {
    if (w.carried_notes[v] == 0) continue;
    text += text.empty() ? "" : ", ";
    text += std::to_string(w.carried_notes[v]) + " on voice " + std::to_string(v) + " (the first at frame " +
            std::to_string(w.first_carried_frame[v]) + ")";
  }
  return text;
}

}  // namespace

// Carried notes are left out on purpose of this test, as they become notes and not warnings. The
// suggested channels need no test of their own: they are set only when uncarried_key_ons is not 0.
bool Warnings::any() const {
  return not_a_register_log || no_frame_tick || no_key_on || uncarried_key_ons != 0 || sample_ticks != 0 ||
         frames_over != 0 || bytes_over != 0;
}

// One exchange is enough: five of six channels are carried, so the best choice leaves out the one
// with the fewest key-ons. With 5, 3, 9, 2, 7, 4 key-ons on channels 1 to 6 and voices on
// 1,2,3,4,5, the fewest is channel 4's 2, less than the 4 left out, and the result is 1,2,3,6,5.
// The other voices keep their places.
std::optional<VoiceChannels> channels_keeping_most(const VoiceChannels& channels,
                                                   const std::array<std::uint64_t, kChannels + 1>& key_ons) {
  const auto left_out = static_cast<std::size_t>(uncarried_channel(channels));
  std::size_t fewest = 0;  // the voice whose channel has the fewest, the last of equals
  for (std::size_t v = 0; v < channels.size(); ++v)
    if (key_ons[static_cast<std::size_t>(channels[v])] <= key_ons[static_cast<std::size_t>(channels[fewest])])
      fewest = v;
  // A tie also gives no suggestion, since the exchange would gain nothing.
  if (key_ons[static_cast<std::size_t>(channels[fewest])] >= key_ons[left_out]) return std::nullopt;
  VoiceChannels better = channels;
  better[fewest] = static_cast<int>(left_out);
  return better;
}

std::optional<std::uint64_t> ConversionReport::frame_ticks() const {
  if (!stream) return std::nullopt;
  // A log of 37 ticks can end as 32 frames in the stream and 5 idle ticks in no event; the sum
  // gives the 37 back.
  return stream->frames + static_cast<std::uint64_t>(idle_frames);
}

ConversionReport report_of(const Conversion& conv, std::uint64_t bytes_in, std::uint64_t bytes_out,
                           const std::optional<StreamBudget>& stream) {
  // The counts are copied whole, then key_ons is rewritten by the chip's channel. The loop reads
  // from conv and not from this copy, since a slot already overwritten could otherwise be read
  // again when the voices are routed out of order.
  ConversionReport report{bytes_in, bytes_out, conv.counts, conv.idle_frames, stream, voice_channels_of(conv.routing)};
  // key-ons by the chip's channel
  for (int c = 1; c <= kChannels; ++c)
    report.log.key_ons[conv.routing.voice_channel[static_cast<std::size_t>(c)]] =
        conv.counts.key_ons[static_cast<std::size_t>(c)];
  // samples that play to the end of the log
  if (conv.counts.samples_playing) {
    // The span still open at the end of the log is added to the sample ticks counted so far:
    // samples since tick 100 in a log of 160 ticks add 60.
    report.log.sample_ticks += conv.counts.frame_ticks - conv.counts.samples_since;
    // Uses key_ons by the chip's channel, so it has to follow the loop above. With 5 key-ons of
    // channel 6 in all and 3 before the samples began, 2 are added.
    report.log.sample_key_ons += report.log.key_ons[kChannels] - conv.counts.key_ons_before_samples;
  }
  return report;
}

Warnings find_warnings(const ConversionReport& report, const StreamLimits& limits) {
  Warnings w;
  // "mostly": more than half of the bytes are one-byte records of the
  // kinds 4..255, which a sound driver's log hardly has at all
  w.not_a_register_log = report.log.unassigned_bytes * 2 > report.bytes_in;
  // the first frame tick always writes a changed frame
  w.no_frame_tick = report.bytes_out == 0;
  // Counts all key-ons, those during samples included, so a log whose only key-ons fall there is
  // not reported as having none.
  std::uint64_t key_ons = 0;
  for (const std::uint64_t n : report.log.key_ons) key_ons += n;
  w.no_key_on = key_ons == 0;
  // key-ons of channel 6 while it plays samples are no notes
  std::array<std::uint64_t, kChannels + 1> notes = report.log.key_ons;
  // Three key-ons of channel 6, one of them during samples, leave 2 notes. This has to come before
  // the lookups below, or the warning and the suggestion would count sample key-ons as lost notes.
  notes[kChannels] -= report.log.sample_key_ons;
  w.uncarried_channel = uncarried_channel(report.channels);
  w.uncarried_key_ons = notes[static_cast<std::size_t>(w.uncarried_channel)];
  if (w.uncarried_key_ons != 0) w.better_channels = channels_keeping_most(report.channels, notes);
  if (w.better_channels) {
    w.better_leaves_out = uncarried_channel(*w.better_channels);
    w.better_leaves_out_key_ons = notes[static_cast<std::size_t>(w.better_leaves_out)];
  }
  w.sample_ticks = report.log.sample_ticks;
  w.carried_notes = report.log.carried_notes;
  w.first_carried_frame = report.log.first_carried_frame;
  // The limit is taken from the budget that did the counting, so the number named in the warning
  // is the one the frames were measured against. A limit of 0 means none was set, and the fields
  // stay 0.
  if (report.stream && report.stream->frame_limit != 0) {
    w.max_frame_bytes = report.stream->frame_limit;
    w.frames_over = report.stream->frames_over_limit;
    w.first_frame_over = report.stream->first_frame_over_limit;
    w.largest_frame_bytes = report.stream->largest_frame_bytes;
    w.largest_frame = report.stream->largest_frame;
  }
  w.max_bytes = limits.max_bytes;
  // A stream exactly at the limit passes: 37 bytes are fine under 37 and over under 36. The field
  // then holds the whole size, 37, not the excess of 1.
  if (limits.max_bytes != 0 && report.bytes_out > limits.max_bytes) w.bytes_over = report.bytes_out;
  return w;
}

std::vector<Warning> warning_list(const Warnings& warnings) {
  if (warnings.not_a_register_log)
    return {{"not_a_register_log",
             "does not look like a register log (most bytes are no record's kind): check that it is the log "
             "of the song"}};
  std::vector<Warning> list;
  // A log without a frame tick may lack key-ons as well; only the missing tick is named, as the
  // first thing to put right.
  if (warnings.no_frame_tick) {
    list.push_back({"no_frame_tick",
                    "no FM music in this log (no frame tick), so the stream is empty: log the song with a frame "
                    "tick at each frame"});
  } else if (warnings.no_key_on) {
    list.push_back({"no_key_on",
                    "no FM music in this log (no note keyed on), so the stream is silent: check that the log "
                    "holds the song's FM part"});
  }
  // the code of the key-ons that no voice carries is that of channel 6's,
  // the channel left out unless the voices are given others
  if (warnings.uncarried_key_ons != 0) {
    std::string text = counted(warnings.uncarried_key_ons, "key-on", "key-ons") + " on channel " +
                       std::to_string(warnings.uncarried_channel) + ", which the five voices never carry: ";
    if (warnings.better_channels) {
      text += "voices on channels " + voice_channels_text(*warnings.better_channels) +
              " would keep the most, leaving out channel " + std::to_string(warnings.better_leaves_out) + " and its " +
              counted(warnings.better_leaves_out_key_ons, "key-on", "key-ons");
    } else {
      // True whenever there is no suggestion: channels_keeping_most returns none just when the
      // fewest key-ons on a carried channel are at least those left out.
      text += "each channel the voices carry has as many or more";
    }
    list.push_back({"channel6_key_ons", text});
  }
  if (warnings.sample_ticks != 0)
    list.push_back({"samples", "channel 6 plays samples (DAC) for " + duration_text(warnings.sample_ticks) +
                                   ", which the stream never carries: the driver has to play them from elsewhere"});
  if (warnings.frames_over != 0)
    list.push_back(
        {"frames_over_max_frame_bytes", counted(warnings.frames_over, "frame", "frames") + " over the budget of " +
                                            std::to_string(warnings.max_frame_bytes) + " bytes a frame (the largest " +
                                            std::to_string(warnings.largest_frame_bytes) + " bytes at frame " +
                                            std::to_string(warnings.largest_frame) + ", the first at frame " +
                                            std::to_string(warnings.first_frame_over) +
                                            "): give the driver a larger frame buffer, or thin out the changes there"});
  if (warnings.bytes_over != 0)
    list.push_back({"bytes_over_max_bytes", "the stream's " + std::to_string(warnings.bytes_over) +
                                                " bytes are over the budget of " + std::to_string(warnings.max_bytes) +
                                                " bytes: give the driver more room, or shorten the song"});
  return list;
}

std::vector<Warning> note_list(const Warnings& warnings) {
  // Notes drawn from bytes that are no register log would mean nothing, so they are dropped like
  // the other warnings.
  if (warnings.not_a_register_log) return {};
  std::vector<Warning> list;
  if (const std::string carried = carried_notes_text(warnings); !carried.empty())
    list.push_back({"carried_up_notes",
                    "notes carried up an octave or more, as the stream's period range holds them: " + carried});
  return list;
}

std::vector<std::string> warning_parts(const Warnings& warnings) {
  std::vector<std::string> parts;
  // The list is a temporary of this call, which the loop keeps alive, so the texts can be moved
  // out of it.
  for (Warning& w : warning_list(warnings)) parts.push_back(std::move(w.text));
  return parts;
}

std::string warning_text(const Warnings& warnings) {
  std::string text;
  for (const std::string& part : warning_parts(warnings)) text += (text.empty() ? "" : "; ") + part;
  return text;
}

Report public_report(const ConversionReport& report, const StreamLimits& limits) {
  Report r;
  r.bytes_in = report.bytes_in;
  r.bytes_out = report.bytes_out;
  // The raw count, key-ons during samples included, so it can be higher than the number in the
  // warning text.
  r.channel6_key_ons = report.log.key_ons[kChannels];
  r.trailing_idle_ticks = report.trailing_idle_ticks();
  const Warnings w = find_warnings(report, limits);
  r.warnings = warning_list(w);
  r.notes = note_list(w);
  r.left_out_channel = w.uncarried_channel;
  // Raw as well, while suggestion_costs below counts notes only. The two differ in kind when
  // channel 6 played samples.
  r.left_out_key_ons = report.log.key_ons[static_cast<std::size_t>(w.uncarried_channel)];
  // Without a better choice the three suggestion fields keep their defaults, so suggested_channels
  // has to be tested before the other two are read.
  if (w.better_channels) {
    r.suggested_channels = *w.better_channels;
    r.suggestion_leaves_out = w.better_leaves_out;
    r.suggestion_costs = w.better_leaves_out_key_ons;
  }
  r.stream = report.stream;
  r.channels = report.channels;
  r.sample_ticks = report.log.sample_ticks;
  r.carried_up_notes = report.log.carried_notes;
  r.first_carried_up_frame = report.log.first_carried_frame;
  return r;
}

}  // namespace logtoevt
