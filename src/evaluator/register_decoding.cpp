// YM2612 register map, as far as the converter reads it (both ports alike;
// p is the channel within the port, s the operator slot offset 0/4/8/12):
//
//      System-wide registers:
//           28 xxxx---- Operator key bits (applied by the record loop)
//              -----xxx Channel field
//
//      Per-operator registers (0x30 + s + p ... 0x90 + s + p):
//        40-4E -xxxxxxx Total level (tl), attenuation: 0 is loudest
//        50-5E xx------ Key scale
//              ---xxxxx Attack rate (ar)
//        60-6E x------- Amplitude modulation enable
//              ---xxxxx First decay rate (d1r)
//        70-7E ---xxxxx Second decay rate (d2r)
//        80-8E xxxx---- Sustain level (sl)
//              ----xxxx Release rate (rr)
//
//      Per-channel registers (p = 0..2):
//        A0-A2 xxxxxxxx F-number low eight bits (fnum)
//        A4-A6 --xxx--- Block
//              -----xxx F-number high three bits
//        B0-B2 --xxx--- Feedback
//              -----xxx Algorithm
//
// Channels 1..3 are port 0, channels 4..6 port 1.

#include "evaluator/register_decoding.h"

namespace logtoevt {

namespace {

// Bits [start, start + length) of a register byte.
constexpr int bitfield(int value, int start, int length) { return (value >> start) & ((1 << length) - 1); }

// The shadow of the port that holds channel c.
const std::array<std::uint8_t, 256>& port_regs(const Conversion& conv, int c) {
  return c <= 3 ? conv.shadow.port0_regs : conv.shadow.port1_regs;
}

// The channel's position within its port.
constexpr int port_channel(int c) { return c <= 3 ? c - 1 : c - 4; }

// Register fields of one channel.
int ch_fnum(const std::array<std::uint8_t, 256>& r, int p) { return bitfield(r[0xA4 + p], 0, 3) * 256 + r[0xA0 + p]; }
int ch_block(const std::array<std::uint8_t, 256>& r, int p) { return bitfield(r[0xA4 + p], 3, 3); }
int ch_algorithm(const std::array<std::uint8_t, 256>& r, int p) { return bitfield(r[0xB0 + p], 0, 3); }

// Output level of operator k: the total level inverted, larger is louder.
float op_level(const std::array<std::uint8_t, 256>& r, int k) {
  return static_cast<float>(127 - bitfield(r[0x40 + k], 0, 7));
}

// The levels of the four operators of port channel p.
void decode_channel_levels(const std::array<std::uint8_t, 256>& r, std::array<float, 16>& levels, int p) {
  for (int s = 0; s <= 12; s += 4) levels[s + p] = op_level(r, s + p);
}

// Fills one port's level table in channel, then slot order.
void decode_levels(const std::array<std::uint8_t, 256>& r, std::array<float, 16>& levels) {
  for (int p = 0; p < 3; ++p) decode_channel_levels(r, levels, p);
}

// Keeps only the five rate bits of ar, d1r and d2r. The last base reached is
// 0x50 + 40 = 0x78, so the d2r registers of slot +12 (0x7C..0x7E) keep all
// eight bits: later steps see their full byte.
void mask_rates(std::array<std::uint8_t, 256>& r, int p) {
  for (int n = 0; n <= 40; n += 4) r[0x50 + n + p] &= 0x1F;
}

}  // namespace

void decode_registers(Conversion& conv) {
  ChannelTables& ch = conv.channels;
  for (int c = 1; c <= kChannels; ++c)
    ch.fnum[c] = static_cast<std::int16_t>(ch_fnum(port_regs(conv, c), port_channel(c)));
  // `octave` holds the block until map_block_multipliers makes it the multiplier
  for (int c = 1; c <= kChannels; ++c)
    ch.octave[c] = static_cast<std::int16_t>(ch_block(port_regs(conv, c), port_channel(c)));
  for (int c = 1; c <= kChannels; ++c)
    ch.algorithm[c] = static_cast<std::int16_t>(ch_algorithm(port_regs(conv, c), port_channel(c)));
  decode_levels(conv.shadow.port0_regs, conv.levels.op_level0);
  decode_levels(conv.shadow.port1_regs, conv.levels.op_level1);
  for (int p = 0; p < 3; ++p) {
    mask_rates(conv.shadow.port0_regs, p);
    mask_rates(conv.shadow.port1_regs, p);
  }
}

void decode_channel_voice(Conversion& conv, int c) {
  auto& r = c <= 3 ? conv.shadow.port0_regs : conv.shadow.port1_regs;
  auto& levels = c <= 3 ? conv.levels.op_level0 : conv.levels.op_level1;
  const int p = port_channel(c);
  conv.channels.algorithm[c] = static_cast<std::int16_t>(ch_algorithm(r, p));
  decode_channel_levels(r, levels, p);
  mask_rates(r, p);
}

}  // namespace logtoevt
