// Which five of the chip's six FM channels feed the stream's five voices.
// The chip keeps channels 1..3 in port 0 and 4..6 in port 1, at port
// channel p = 0, 1, 2; a per-channel register is B + p (0xA0 + p, 0xB0 + p)
// or, per operator, B + s + p. The key register's channel field names
// channels 1..6 (fields 0..2 and 4..6; 3 names channel 4 too).
//
// A routing stores each channel's register writes where the voice it feeds
// is held (log/register_map.h's channel of that voice), so the evaluation
// and the stream stay as they are for every choice.
#pragma once

#include <array>
#include <string>

#include "state/tables.h"

namespace logtoevt {

// The chip's channel of voices 1 to 5, in voice order.
using VoiceChannels = std::array<int, kOutputChannels>;

inline constexpr VoiceChannels kChipOrder = {1, 2, 3, 4, 5};

// Why `channels` cannot feed the voices, or "": five distinct channels
// from 1 to 6.
std::string voice_channels_problem(const VoiceChannels& channels);

// The routing of a valid choice; the chip's own order for kChipOrder.
ChannelRouting routing_for(const VoiceChannels& channels);

// The voices' channels of a routing.
VoiceChannels voice_channels_of(const ChannelRouting& routing);

// The chip's channel that no voice carries.
int uncarried_channel(const VoiceChannels& channels);

// "1,2,3,4,5"
std::string voice_channels_text(const VoiceChannels& channels);

}  // namespace logtoevt
