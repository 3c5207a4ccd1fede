/*
 * Passes each event of the stream to whichever outputs are attached, a null pointer meaning none.
 * On the first reading they all take part; once replay_until() is called, only the sound, the
 * notes and the stems do. Faults are printed to stderr and leave well_formed() false for good.
 */
#include "evtdump/stream_dump.h"

#include <cstdio>

namespace evtdump {

using logtoevt::StreamFault;

void Dump::on_event(const logtoevt::StreamEvent& event) {
  if (!replaying_) {
    // Channel 0 belongs to no voice, so it passes the filter before the shift could go negative;
    // channel 3 is tested at bit 2.
    const bool voice_listed = event.channel == 0 || (listed_voices_ >> (event.channel - 1) & 1u) != 0;
    if (listing_ != nullptr && voice_listed && event.frame >= first_listed_ && event.frame <= last_listed_)
      listing_->add(event);
    if (picture_ != nullptr) picture_->add(event);
    if (loop_check_ != nullptr) loop_check_->add(event);
  } else if (event.frame > last_played_) {
    // An event on the last frame itself still plays.
    return;
  }
  if (audio_ != nullptr) audio_->add(event, *sink_);
  if (midi_ != nullptr) midi_->add(event);
  if (stems_ != nullptr) stems_->add(event);
}

void Dump::on_fault(StreamFault fault, std::uint64_t offset, std::uint8_t byte) {
  well_formed_ = false;
  const auto at = static_cast<unsigned long long>(offset);
  const std::string_view kind = logtoevt::event_kind_name(logtoevt::describe_command(byte).kind);
  // The name is a view that need not end in a null byte, so it is printed with its length, which
  // printf takes as an int.
  const int name_size = static_cast<int>(name_.size());
  switch (fault) {
    case StreamFault::kNoLeadingDelay:
      std::fprintf(stderr, "evtdump: %.*s: byte offset %llu: the stream does not begin with a delay event (byte %d)\n",
                   name_size, name_.data(), at, byte);
      break;
    case StreamFault::kNeverWritten:
      std::fprintf(stderr, "evtdump: %.*s: byte offset %llu: command byte %d is never written; the rest is not read\n",
                   name_size, name_.data(), at, byte);
      break;
    case StreamFault::kCutShort:
      std::fprintf(stderr, "evtdump: %.*s: byte offset %llu: %.*s event (command byte %d) cut short at the end\n",
                   name_size, name_.data(), at, static_cast<int>(kind.size()), kind.data(), byte);
      break;
  }
}

}  // namespace evtdump
