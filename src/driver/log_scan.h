// What the reading loops share: the record kinds, what a register write can
// change at the next tick, and scans over runs of records.
//
//   kind 0        frame tick          1 byte
//   kind 1 r d    port-0 write        3 bytes
//   kind 2 r d    port-1 write        3 bytes
//   kind 3 x      PSG byte, skipped   2 bytes
//   kind 4..255   unassigned          1 byte (40 re-applies the key register)
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "state/tables.h"

namespace logtoevt::records {

constexpr int kKeyRegister = 0x28;

// Bytes of a record, from its kind byte.
constexpr int record_length(std::uint8_t kind) {
  if (kind == 1 || kind == 2) return 3;
  return kind == 3 ? 2 : 1;
}

// Change bits: one byte per kind of change, bit c - 1 in each for channel c
// (LogReader::changes_).
constexpr int kVoiceShift = 8;
constexpr int kLevelShift = 16;
constexpr int kKeyShift = 24;
constexpr std::uint32_t kChannelBits = 0x3F;

// What a write to register r of port 0 or 1 can change at the next tick.
// Channel c = 3 * port + p + 1 reads its pitch from 0xA0 + p and 0xA4 + p,
// its voice from 0xB0 + p and the operator registers 0x50..0x8E with
// r & 3 == p, its levels from 0x40..0x4E. Every other register (0x2A DAC
// data, 0x30 detune, 0x90 SSG-EG, 0xB4 panning, ...) is stored and never read
// at a tick; the key register is applied at once.
constexpr std::uint32_t change_of_write(int port, int r) {
  const int p = r & 3;
  if (p == 3) return 0;
  const std::uint32_t channel = 1u << (3 * port + p);
  if (r >= 0xA0 && r <= 0xA6) return channel;
  if ((r >= 0xB0 && r <= 0xB2) || (r >= 0x50 && r <= 0x8E)) return channel << kVoiceShift;
  if (r >= 0x40 && r <= 0x4E) return channel << kLevelShift;
  return 0;
}

// Marks the key register in kChangeOfWrite: no change bit, but the write
// must be applied at once. The top bit, so that the reading loop finds it in
// the sign of the merged changes.
constexpr std::uint32_t kKeyWrite = 0x80000000u;

// change_of_write for both ports, entry 256 * port + r, with kKeyWrite on
// the key register of either port.
constexpr std::array<std::uint32_t, 512> kChangeOfWrite = [] {
  std::array<std::uint32_t, 512> table{};
  for (int port = 0; port < 2; ++port)
    for (int r = 0; r < 256; ++r)
      table[static_cast<std::size_t>(256 * port + r)] = change_of_write(port, r) | (r == kKeyRegister ? kKeyWrite : 0);
  return table;
}();

// Both shadows as one table of 512 bytes, entry 256 * port + r.
static_assert(offsetof(RegisterShadow, port1_regs) == 256 && sizeof(RegisterShadow) == 512);
constexpr std::size_t kShadowSize = sizeof(RegisterShadow);
inline std::uint8_t* shadow_bytes(RegisterShadow& shadow) { return reinterpret_cast<std::uint8_t*>(&shadow); }

// 256 * (kind - 1) + register of the write at q, from one 16-bit load: read
// as a big-endian number the two bytes are 256 * kind + register. Below
// kShadowSize exactly when q holds a write.
inline std::size_t shadow_index(const std::uint8_t* q) {
  std::uint16_t kind_and_register;
  std::memcpy(&kind_and_register, q, sizeof kind_and_register);
  if constexpr (std::endian::native == std::endian::little) kind_and_register = __builtin_bswap16(kind_and_register);
  return std::size_t{kind_and_register} - 256;
}

// A kind byte that does something: a tick, a write, a PSG byte or the key
// register re-applied (40). All others are one-byte records without effect.
constexpr bool is_active_kind(std::uint8_t b) { return (b & 0xFC) == 0 || b == kKeyRegister; }

// The first byte in [pos, end) that is not 0, or end.
inline const std::uint8_t* skip_zero_bytes(const std::uint8_t* pos, const std::uint8_t* end) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  while (end - pos >= 64) {
    const __m128i any =
        _mm_or_si128(_mm_or_si128(load(pos), load(pos + 16)), _mm_or_si128(load(pos + 32), load(pos + 48)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) != 0xFFFF) break;
    pos += 64;
  }
  while (end - pos >= 16) {
    const unsigned nonzero = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(pos), zero))) ^ 0xFFFFu;
    if (nonzero != 0) return pos + std::countr_zero(nonzero);
    pos += 16;
  }
#else
  for (std::uint64_t word = 0; end - pos >= 8; pos += 8) {
    std::memcpy(&word, pos, 8);
    if (word != 0) break;
  }
#endif
  while (pos != end && *pos == 0) ++pos;
  return pos;
}

// The first byte in [pos, end) that is an active kind byte, or end.
inline const std::uint8_t* skip_inactive_bytes(const std::uint8_t* pos, const std::uint8_t* end) {
#if defined(__SSE2__)
  const __m128i low_bits = _mm_set1_epi8(static_cast<char>(0xFC));
  const __m128i key = _mm_set1_epi8(kKeyRegister);
  const __m128i zero = _mm_setzero_si128();
  while (end - pos >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pos));
    const __m128i active = _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(v, low_bits), zero), _mm_cmpeq_epi8(v, key));
    const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(active));
    if (found != 0) return pos + std::countr_zero(found);
    pos += 16;
  }
#endif
  while (pos != end && !is_active_kind(*pos)) ++pos;
  return pos;
}

// A run of PSG records needs no decision per record: 16 bytes from a record
// start hold 8 of them when the bytes at 0, 2, ..., 14 are 3. Returns how
// many lead the 16 bytes.
constexpr std::ptrdiff_t kRunBytes = 16;

inline unsigned leading_psg_records(const std::uint8_t* pos) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pos));
  const auto psg = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(3))));
  return static_cast<unsigned>(std::countr_zero((~psg & 0x5555u) | 0x10000u)) / 2;
#else
  unsigned n = 0;
  while (n < 8 && pos[2 * n] == 3) ++n;
  return n;
#endif
}

}  // namespace logtoevt::records
