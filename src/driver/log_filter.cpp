#include "driver/log_filter.h"

#include <algorithm>
#include <cstring>

#include "driver/log_scan.h"

namespace logtoevt {

namespace {

using namespace records;

// The DAC data register as an index into both shadows: port 0, 0x2A.
constexpr std::size_t kDacIndex = 0x2A;

// Records are sifted in place as well as into a buffer of their own: `out`
// is then at or before the record it takes, and the copies are moves.

// One whole record at `record`, kept or not; returns the bytes written.
// `dac` takes the data of a DAC write.
std::size_t sift_record(const std::uint8_t* record, std::uint8_t* out, int& dac) {
  const std::uint8_t kind = record[0];
  if (kind == 1 || kind == 2) {
    if (shadow_index(record) == kDacIndex) {
      dac = record[2];
      return 0;
    }
    std::memmove(out, record, 3);
    return 3;
  }
  if (kind != 0 && kind != kKeyRegister) return 0;
  out[0] = kind;
  return 1;
}

// The records from `pos` while at least kRunBytes are left, as the reading
// loop takes them: register writes in a loop of their own without a branch
// for what they hold, every write copied (four bytes, one of them slack) and
// the copy of a DAC write overwritten by the next; runs of PSG bytes, ticks
// and inactive bytes a block at a time. In place, the four bytes reach at
// most one byte past the record, and only when it is moved onto itself.
const std::uint8_t* sift_bulk(const std::uint8_t* pos, const std::uint8_t* end, std::uint8_t*& out, int& dac) {
  std::uint8_t* to = out;
  const std::uint8_t* const limit = end - std::min<std::ptrdiff_t>(end - pos, kRunBytes);
  while (pos < limit) {
    std::size_t at = shadow_index(pos);
    if (at < kShadowSize) {
      do {
        // All ones for a DAC write, 0 for any other, as arithmetic: a branch
        // here would fail at every change between the two.
        const int is_dac = -static_cast<int>(at == kDacIndex);
        dac = (dac & ~is_dac) | (pos[2] & is_dac);
        std::memmove(to, pos, 4);
        to += 3 - (is_dac & 3);
        pos += 3;
        at = shadow_index(pos);
      } while (__builtin_expect(at < kShadowSize, 1) && __builtin_expect(pos < limit, 1));
      continue;
    }
    const std::uint8_t kind = pos[0];
    if (kind == 0) {
      const std::uint8_t* run_end = pos[1] != 0 ? pos + 1 : skip_zero_bytes(pos, end);
      if (to != pos) std::memset(to, 0, static_cast<std::size_t>(run_end - pos));  // in place, already there
      to += run_end - pos;
      pos = run_end;
    } else if (kind == 3) {
      pos += 2 * leading_psg_records(pos);
    } else if (kind == kKeyRegister) {
      *to++ = kind;
      ++pos;
    } else {
      pos = skip_inactive_bytes(pos + 1, end);
    }
  }
  out = to;
  return pos;
}

// The records from `pos`, a record start, to `end`; the last one goes to
// `cut` when `end` cuts it.
void sift_run(const std::uint8_t* pos, const std::uint8_t* end, std::uint8_t*& out, int& dac, CutRecord& cut) {
  pos = sift_bulk(pos, end, out, dac);
  while (pos != end) {
    const auto length = record_length(*pos);
    if (end - pos < length) {
      cut.size = static_cast<std::size_t>(end - pos);
      std::copy(pos, end, cut.bytes.begin());
      return;
    }
    out += sift_record(pos, out, dac);
    pos += length;
  }
}

// Reads the three ways of `block` (from byte 0, 1 and 2) side by side, the
// one furthest behind a record at a time, until they stand at one record
// start. Returns that start, or 0 when they do not meet within
// kMeetWithin bytes.
std::size_t meet_ways(std::span<const std::uint8_t> block, AheadSift& ahead) {
  std::array<std::size_t, 3> at = {0, 1, 2};
  ahead.lead_size = {0, 0, 0};
  ahead.lead_dac = {-1, -1, -1};
  while (at[0] != at[1] || at[1] != at[2]) {
    const auto way = static_cast<std::size_t>(std::min_element(at.begin(), at.end()) - at.begin());
    const std::size_t pos = at[way];
    if (pos >= AheadSift::kMeetWithin || pos >= block.size()) return 0;
    const auto length = static_cast<std::size_t>(record_length(block[pos]));
    if (pos + length > block.size()) return 0;
    ahead.lead_size[way] += sift_record(&block[pos], &ahead.lead[way][ahead.lead_size[way]], ahead.lead_dac[way]);
    at[way] = pos + length;
  }
  return at[0];
}

}  // namespace

void sift_ahead(std::span<std::uint8_t> block, AheadSift& ahead) {
  const std::size_t meeting = meet_ways(block, ahead);
  ahead.met = meeting != 0;
  if (!ahead.met) return;
  std::uint8_t* const body = block.data() + AheadSift::kBodyAt;  // meeting >= kBodyAt
  std::uint8_t* out = body;
  ahead.body_dac = -1;
  ahead.cut.size = 0;
  sift_run(block.data() + meeting, block.data() + block.size(), out, ahead.body_dac, ahead.cut);
  ahead.body_size = static_cast<std::size_t>(out - body);
}

// Completes the record that the previous chunk cut, if any.
const std::uint8_t* LogFilter::finish_cut_record(const std::uint8_t* pos, const std::uint8_t* end,
                                                 std::uint8_t*& out) {
  if (cut_.size == 0) return pos;
  const auto length = static_cast<std::size_t>(record_length(cut_.bytes[0]));
  const std::size_t take = std::min(length - cut_.size, static_cast<std::size_t>(end - pos));
  std::copy_n(pos, take, cut_.bytes.begin() + static_cast<std::ptrdiff_t>(cut_.size));
  cut_.size += take;
  if (cut_.size == length) {
    out += sift_record(cut_.bytes.data(), out, dac_data_);
    cut_.size = 0;
  }
  return pos + take;
}

std::size_t LogFilter::sift(std::span<const std::uint8_t> bytes, std::uint8_t* out) {
  std::uint8_t* const start = out;
  const std::uint8_t* pos = finish_cut_record(bytes.data(), bytes.data() + bytes.size(), out);
  if (cut_.size == 0) sift_run(pos, bytes.data() + bytes.size(), out, dac_data_, cut_);
  return static_cast<std::size_t>(out - start);
}

SiftedPieces LogFilter::take_block(std::span<std::uint8_t> block, const AheadSift& ahead) {
  SiftedPieces pieces;
  std::uint8_t* finished = finished_.data();
  const std::uint8_t* const start = finish_cut_record(block.data(), block.data() + block.size(), finished);
  pieces.finished = std::span<const std::uint8_t>(finished_.data(), finished);
  if (cut_.size != 0) return pieces;  // the block was too short to complete it
  const auto way = static_cast<std::size_t>(start - block.data());
  if (!ahead.met) {
    std::uint8_t* const body = block.data() + way;
    std::uint8_t* out = body;
    sift_run(body, block.data() + block.size(), out, dac_data_, cut_);
    pieces.body = std::span<const std::uint8_t>(body, out);
    return pieces;
  }
  pieces.lead = std::span<const std::uint8_t>(ahead.lead[way].data(), ahead.lead_size[way]);
  pieces.body = std::span<const std::uint8_t>(block.data() + AheadSift::kBodyAt, ahead.body_size);
  if (ahead.lead_dac[way] >= 0) dac_data_ = ahead.lead_dac[way];
  if (ahead.body_dac >= 0) dac_data_ = ahead.body_dac;
  cut_ = ahead.cut;
  return pieces;
}

SiftedPieces LogFilter::take_tick_block(std::span<const std::uint8_t> block) {
  SiftedPieces pieces;
  std::uint8_t* finished = finished_.data();
  const std::uint8_t* const ticks = finish_cut_record(block.data(), block.data() + block.size(), finished);
  pieces.finished = std::span<const std::uint8_t>(finished_.data(), finished);
  pieces.ticks = static_cast<std::uint64_t>(block.data() + block.size() - ticks);
  return pieces;
}

}  // namespace logtoevt
