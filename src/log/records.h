// The records of a register log: their kinds and lengths, the two register
// shadows as one table, and scans over runs of records.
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

#include "log/register_map.h"
#include "state/tables.h"

namespace logtoevt::records {

// The kind bytes that do something.
inline constexpr std::uint8_t kFrameTick = 0;
inline constexpr std::uint8_t kPort0Write = 1;
inline constexpr std::uint8_t kPort1Write = 2;
inline constexpr std::uint8_t kPsgByte = 3;
// Unassigned, but equal to the key register's number: it applies the key
// register again, as a write to it would.
inline constexpr std::uint8_t kKeyReapply = kKeyRegister;

// Bytes of a record, from its kind byte.
constexpr int record_length(std::uint8_t kind) {
  if (kind == kPort0Write || kind == kPort1Write) return 3;
  return kind == kPsgByte ? 2 : 1;
}

// Both shadows as one table of 512 bytes, entry 256 * port + r.
static_assert(offsetof(RegisterShadow, port1_regs) == 256 && sizeof(RegisterShadow) == 512);
constexpr std::size_t kShadowSize = sizeof(RegisterShadow);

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
constexpr bool is_active_kind(std::uint8_t b) { return (b & 0xFC) == 0 || b == kKeyReapply; }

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
  const __m128i key = _mm_set1_epi8(static_cast<char>(kKeyReapply));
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
  while (n < 8 && pos[2 * n] == kPsgByte) ++n;
  return n;
#endif
}

// Sample-playing songs write the DAC data register in runs of 25 to 190
// writes between two ticks, most of the bytes of such a log. No tick reads
// the register, so a run needs only its last value. True when the 16 bytes
// from the record start q hold five DAC writes: their kind and register
// bytes match.
inline bool leads_five_dac_writes(const std::uint8_t* q) {
#if defined(__SSE2__)
  // kind and register bytes of five writes: bytes 0, 1, 3, 4, ..., 12, 13
  constexpr int kKindAndRegister = 0x36DB;
  const __m128i pattern =
      _mm_setr_epi8(kPort0Write, kDacDataRegister, 0, kPort0Write, kDacDataRegister, 0, kPort0Write, kDacDataRegister,
                    0, kPort0Write, kDacDataRegister, 0, kPort0Write, kDacDataRegister, 0, 0);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  return (_mm_movemask_epi8(_mm_cmpeq_epi8(v, pattern)) & kKindAndRegister) == kKindAndRegister;
#else
  for (int i = 0; i < 15; i += 3)
    if (q[i] != kPort0Write || q[i + 1] != kDacDataRegister) return false;
  return true;
#endif
}

// A run of DAC data writes taken 16 at a time: 48 bytes from a record start
// hold 16 writes when their kind and register bytes match, and the first
// byte that does not tells where the run ends. Returns the end of the run
// that starts at pos, or the first 48 bytes that would pass `limit`.
constexpr std::ptrdiff_t kDacBlockBytes = 48;

// The 48 bytes of 16 DAC data writes, with 0 for each data byte.
alignas(16) inline constexpr std::array<std::uint8_t, kDacBlockBytes> kDacBlock = [] {
  std::array<std::uint8_t, kDacBlockBytes> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 3) bytes[i] = kPort0Write, bytes[i + 1] = kDacDataRegister;
  return bytes;
}();

inline const std::uint8_t* skip_dac_writes(const std::uint8_t* pos, const std::uint8_t* limit) {
#if defined(__SSE2__)
  // Bytes 0, 1, 3, 4, ... of the 48: the kind and register bytes.
  constexpr std::uint64_t kKindAndRegister = 0x6DB6DB6DB6DBull;
  auto pattern = [](int i) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kDacBlock.data() + 16 * i)); };
  const __m128i p0 = pattern(0);
  const __m128i p1 = pattern(1);
  const __m128i p2 = pattern(2);
  auto matches = [](const std::uint8_t* q, __m128i p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, p))));
  };
  while (limit - pos >= kDacBlockBytes) {
    const std::uint64_t equal = matches(pos, p0) | matches(pos + 16, p1) << 16 | matches(pos + 32, p2) << 32;
    const std::uint64_t differ = kKindAndRegister & ~equal;
    if (differ != 0) return pos + 3 * (std::countr_zero(differ) / 3);
    pos += kDacBlockBytes;
  }
#else
  while (limit - pos >= kDacBlockBytes) {
    for (int i = 0; i < kDacBlockBytes; i += 3)
      if (pos[i] != kPort0Write || pos[i + 1] != kDacDataRegister) return pos + i;
    pos += kDacBlockBytes;
  }
#endif
  return pos;
}

}  // namespace logtoevt::records
