// scan_records FILE: walks the records of a register log as the converter's
// record loop does, and converts nothing. Reads FILE in blocks of 128 KiB,
// keeps both register shadows, counts the frame ticks and the register
// writes, and takes runs of DAC data writes, PSG bytes, ticks and inactive
// bytes a block at a time with the converter's own scans; prints the counts.
// The honest floor of the benchmarks: what one thread must spend to read a
// log record by record, before any frame is evaluated.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "log/records.h"

namespace {

using namespace logtoevt;
using namespace logtoevt::records;

struct Scan {
  RegisterShadow shadow;
  std::uint64_t ticks = 0;
  std::uint64_t writes = 0;
};

// The records of [pos, end); returns the start of a record that the end
// cuts short, or end.
const std::uint8_t* scan(const std::uint8_t* pos, const std::uint8_t* end, Scan& s) {
  auto* const shadow = reinterpret_cast<std::uint8_t*>(&s.shadow);
  // up to here 16 bytes can be read from pos without a test for the end
  const std::uint8_t* const limit = end - std::min<std::ptrdiff_t>(end - pos, kRunBytes);
  while (pos < limit) {
    const std::size_t at = shadow_index(pos);
    if (at < kShadowSize) {
      if (__builtin_expect(leads_five_dac_writes(pos), 0)) {
        // only the run's last value is kept, as the converter keeps it
        const std::uint8_t* const run = pos;
        pos = skip_dac_writes(pos, limit);
        while (pos < limit && leads_five_dac_writes(pos)) pos += 15;
        shadow[kDacDataRegister] = pos[-1];
        s.writes += static_cast<std::uint64_t>(pos - run) / 3;
        continue;
      }
      shadow[at] = pos[2];
      pos += 3;
      ++s.writes;
      continue;
    }
    if (pos[0] == kFrameTick) {
      const std::uint8_t* const run_end = skip_zero_bytes(pos, limit);
      s.ticks += static_cast<std::uint64_t>(run_end - pos);
      pos = run_end;
    } else if (pos[0] == kPsgByte) {
      pos += 2 * leading_psg_records(pos);
    } else {
      pos = skip_inactive_bytes(pos + 1, limit);
    }
  }
  while (pos < end) {
    const std::uint8_t kind = pos[0];
    const int length = record_length(kind);
    if (end - pos < length) return pos;
    if (kind == kPort0Write || kind == kPort1Write) {
      shadow[shadow_index(pos)] = pos[2];
      ++s.writes;
    }
    s.ticks += kind == kFrameTick;
    pos += length;
  }
  return end;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: scan_records FILE\n", stderr);
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  constexpr std::size_t kBlock = 128 * 1024;
  constexpr std::size_t kCarry = 2;  // the most bytes of a record that a block can cut off
  static std::array<std::uint8_t, kCarry + kBlock> buffer;
  static Scan s;
  std::size_t carried = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer.data() + carried, kBlock);
    if (n == 0) break;
    if (n < 0) {
      std::perror(argv[1]);
      return 1;
    }
    const std::uint8_t* const end = buffer.data() + carried + static_cast<std::size_t>(n);
    const std::uint8_t* const rest = scan(buffer.data(), end, s);
    carried = static_cast<std::size_t>(end - rest);
    std::memmove(buffer.data(), rest, carried);
  }
  close(fd);
  unsigned sum = 0;
  for (const std::uint8_t b : s.shadow.port0_regs) sum += b;
  for (const std::uint8_t b : s.shadow.port1_regs) sum += b;
  std::printf("%llu frame ticks, %llu register writes, shadow sum %u\n", static_cast<unsigned long long>(s.ticks),
              static_cast<unsigned long long>(s.writes), sum);
  return 0;
}
