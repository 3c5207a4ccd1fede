// A register log sifted down to the records that can change the event
// stream: PSG bytes, unassigned kind bytes and the DAC data (port 0,
// register 0x2A) are left out, everything else is kept. A sound driver that
// plays samples writes the DAC data a few dozen times per frame, so these
// make up most of a real log, and no tick reads them. Converting the sifted
// log gives the same event bytes as converting the whole log.
//
// Sifting is the one part of a conversion that needs no state beyond where
// the records start, so blocks of a log can be sifted side by side before
// it is known where their first record starts (see AheadSift).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "state/tables.h"

namespace logtoevt {

// Room that sifting may need beyond the bytes it is given: a record cut by
// the previous block, and the bytes that a record copy may write past the
// end of what it keeps.
inline constexpr std::size_t kSiftSlack = 8;

// The first bytes of a record that the end of a block cut.
struct CutRecord {
  std::array<std::uint8_t, 3> bytes{};
  std::size_t size = 0;
};

// A block sifted before it is known where its first record starts: the last
// record of the previous block may take 0, 1 or 2 of its bytes. The three
// ways of reading the block meet at one record start within its first bytes
// in any real log, and are one from there on: each way keeps the records
// before that point apart (`lead`), all share the rest (`body`). The body is
// written over the block itself from kBodyAt on, which leaves the bytes
// that complete the previous block's last record as they were.
struct AheadSift {
  static constexpr std::size_t kMeetWithin = 64;
  static constexpr std::size_t kBodyAt = 2;

  bool met = false;  // false: the block has to be sifted once its start is known
  std::array<std::array<std::uint8_t, kMeetWithin + kSiftSlack>, 3> lead;
  std::array<std::size_t, 3> lead_size{};
  std::array<int, 3> lead_dac{};  // the last DAC data of each lead, -1 if none
  std::size_t body_size = 0;      // bytes of the body
  int body_dac = -1;
  CutRecord cut;  // the block's last record, when the block's end cut it
};

// Sifts `block` ahead into `ahead`, and its body in place.
void sift_ahead(std::span<std::uint8_t> block, AheadSift& ahead);

// The sifted records of one block, in order.
struct SiftedPieces {
  std::span<const std::uint8_t> finished;  // the record that the previous block cut
  std::span<const std::uint8_t> lead;
  std::span<const std::uint8_t> body;
  std::uint64_t ticks = 0;  // then this many frame ticks
};

// Sifts a log chunk by chunk, in order.
class LogFilter {
 public:
  // Starts from the register shadows of the conversion.
  explicit LogFilter(const RegisterShadow& start) : dac_data_(start.port0_regs[kDacData]) {}

  // Writes the kept records of `bytes` to `out`, which has room for
  // bytes.size() + kSiftSlack bytes, and returns how many bytes it wrote.
  // Only whole records are written: one that the chunk cuts short is
  // completed by the next chunk, or dropped at the end of the input.
  std::size_t sift(std::span<const std::uint8_t> bytes, std::uint8_t* out);

  // The next block, sifted ahead: the pieces that its start selects, or,
  // when the ways of reading it did not meet, the block sifted anew in
  // place.
  SiftedPieces take_block(std::span<std::uint8_t> block, const AheadSift& ahead);

  // The next block, which holds only 0 bytes and was never sifted: the
  // record that the previous block cut, then ticks.
  SiftedPieces take_tick_block(std::span<const std::uint8_t> block);

  // Stores the registers that the sifted log leaves out into `shadow`, so
  // that it ends as if the whole log had been read.
  void copy_unread_registers(RegisterShadow& shadow) const {
    shadow.port0_regs[kDacData] = static_cast<std::uint8_t>(dac_data_);
  }

 private:
  static constexpr std::size_t kDacData = 0x2A;

  const std::uint8_t* finish_cut_record(const std::uint8_t* pos, const std::uint8_t* end, std::uint8_t*& out);

  int dac_data_;  // the last DAC data written
  CutRecord cut_;
  std::array<std::uint8_t, 3> finished_{};
};

}  // namespace logtoevt
