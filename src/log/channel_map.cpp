/*
 * Builds the tables that redirect register writes and key fields when the voices are fed by a
 * chosen set of chip channels. A choice is checked first, since building the routing uses its
 * numbers as array indices unchecked. The channel left over takes the sixth place, which keeps the
 * redirection a permutation in which no two registers share an entry.
 */
#include "log/channel_map.h"

#include <algorithm>

#include "log/register_map.h"

namespace logtoevt {

namespace {

// The port (0, 1) and port channel (0..2) of channel c, 1..6.
constexpr int port_of(int c) { return (c - 1) / 3; }
// Channel 6 gives port 1, port channel 2.
constexpr int port_channel_of(int c) { return (c - 1) % 3; }

// Registers that belong to one channel: the operator registers 0x30..0x9E
// and the channel registers 0xA0..0xA6 and 0xB0..0xB6, each at r & 3 = p.
// 0xA8..0xAE are channel 3's extra frequencies and stay where they are.
constexpr bool is_channel_register(int r) {
  if ((r & 3) == 3) return false;
  return (r >= 0x30 && r <= 0x9E) || (r >= 0xA0 && r <= 0xA6) || (r >= 0xB0 && r <= 0xB6);
}

}  // namespace

// Reports the first problem found, with range errors ahead of duplicates.
std::string voice_channels_problem(const VoiceChannels& channels) {
  for (const int c : channels)
    if (c < 1 || c > kChannels) return "channel " + std::to_string(c) + " is not one of the chip's channels 1 to 6";
  for (std::size_t i = 0; i < channels.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (channels[i] == channels[j]) return "channel " + std::to_string(channels[i]) + " twice";
  return {};
}

// Five entries cannot cover six channels, so the search ends before the final return; a valid
// choice lacks exactly one.
int uncarried_channel(const VoiceChannels& channels) {
  for (int c = kChannels; c >= 1; --c)
    if (std::find(channels.begin(), channels.end(), c) == channels.end()) return c;
  return 0;
}

ChannelRouting routing_for(const VoiceChannels& channels) {
  ChannelRouting routing;
  // the tables' channel of each chip channel
  std::array<int, kChannels + 1> held_at{};
  for (int v = 1; v <= kOutputChannels; ++v)
    held_at[static_cast<std::size_t>(channels[static_cast<std::size_t>(v - 1)])] = v;
  // Left at 0, this channel would yield port channel -1 below.
  held_at[static_cast<std::size_t>(uncarried_channel(channels))] = kChannels;
  for (int c = 1; c <= kChannels; ++c)
    routing.voice_channel[static_cast<std::size_t>(held_at[static_cast<std::size_t>(c)])] =
        static_cast<std::uint8_t>(c);
  for (int port = 0; port < 2; ++port) {
    for (int r = 0; r < 256; ++r) {
      if (!is_channel_register(r)) continue;
      const int held = held_at[3 * static_cast<std::size_t>(port) + static_cast<std::size_t>(r & 3) + 1];
      // Only the low two bits and the port change, so the operator slot survives. With channel 6
      // feeding voice 5, port 1's 0xA2 goes to 256 + 0xA1.
      const int to = 256 * port_of(held) + ((r & ~3) | port_channel_of(held));
      routing.shadow_entry[256 * static_cast<std::size_t>(port) + static_cast<std::size_t>(r)] =
          static_cast<std::uint16_t>(to);
    }
  }
  // Each entry is read as a chip channel before being overwritten, so this relies on the default
  // routing set up above.
  for (std::size_t field = 0; field < routing.key_channel.size(); ++field) {
    const int c = routing.key_channel[field];
    if (c == 0) continue;
    const int held = held_at[static_cast<std::size_t>(c)];
    routing.key_channel[field] = static_cast<std::uint8_t>(held);
    // The channel left out gets an empty mask, so its key writes mark no voice as changed.
    routing.key_change[field] = held <= kOutputChannels ? 1u << (kKeyShift + held - 1) : 0;
  }
  routing.chip_order = channels == kChipOrder;
  return routing;
}

// Drops entry 6, the channel that no voice carries.
VoiceChannels voice_channels_of(const ChannelRouting& routing) {
  VoiceChannels channels{};
  for (int v = 1; v <= kOutputChannels; ++v)
    channels[static_cast<std::size_t>(v - 1)] = routing.voice_channel[static_cast<std::size_t>(v)];
  return channels;
}

std::string voice_channels_text(const VoiceChannels& channels) {
  std::string text;
  for (const int c : channels) {
    if (!text.empty()) text += ',';
    text += std::to_string(c);
  }
  return text;
}

}  // namespace logtoevt
