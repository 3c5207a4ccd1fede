// What the record loop tells its watcher: the key register as it is applied,
// and the ticks after which something a note depends on may have changed,
// in the chip's own numbering of its channels and registers.
#include <cstddef>

#include "conversion/record_loop.h"
#include "log/register_map.h"

namespace logtoevt {

namespace {

// The chip's channels (bit c - 1 for channel c) of `held`, the same bits
// for the tables' channels that hold them.
std::uint8_t chip_channels(unsigned held, const ChannelRouting& routing) {
  if (routing.chip_order) return static_cast<std::uint8_t>(held);
  unsigned chip = 0;
  for (int c = 1; c <= kChannels; ++c)
    if ((held >> (c - 1) & 1) != 0) chip |= 1u << (routing.voice_channel[static_cast<std::size_t>(c)] - 1);
  return static_cast<std::uint8_t>(chip);
}

}  // namespace

ChipRegisters chip_registers(const Conversion& conv) {
  return ChipRegisters(reinterpret_cast<const std::uint8_t*>(&conv.shadow), conv.routing.shadow_entry.data());
}

void RecordLoop::tell_key_register(const Conversion& conv) {
  watch_ |= kWatchEvent;
  watcher_->key_register_applied(conv.counts.frame_ticks + 1, chip_registers(conv));
}

// Before the tick runs: the frame it ends is the one after the ticks so far.
void RecordLoop::tell_frame_end(const Conversion& conv) {
  const std::uint32_t pending = changes_.pending;
  FrameWrites writes;
  writes.pitch = chip_channels(pending >> kPitchShift & kChannelBits, conv.routing);
  writes.voice = chip_channels((pending >> kVoiceShift | pending >> kLevelShift) & kChannelBits, conv.routing);
  writes.samples = (watch_ & kWatchSamples) != 0;
  const bool asked = watcher_->frame_ended(conv.counts.frame_ticks + 1, writes, chip_registers(conv));
  watch_ = asked ? kWatchEvent : 0;
}

}  // namespace logtoevt
