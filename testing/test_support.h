// Helpers shared by the unit tests of the core: a whole conversion of a
// byte vector, the tables holding given writes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "conversion/record_loop.h"
#include "run_conversion.h"

namespace logtoevt::testing {

using Bytes = std::vector<std::uint8_t>;

// What a test's source or sink throws when it fails, as a read of a broken
// device or a write to a full disk would: a type of the test's own, which
// the core never catches as one of its failures.
enum class FailedAt { kRead, kWrite };
struct InjectedFailure {
  FailedAt at;
  int error = 0;  // the errno it stands for
};

// Serves a byte vector in blocks of at most `block` bytes.
class VectorSource final : public ByteSource {
 public:
  explicit VectorSource(const Bytes& bytes, std::size_t block = 1 << 20) : bytes_(bytes), block_(block) {}
  std::size_t read_bytes(std::span<std::uint8_t> into) override {
    std::size_t n = std::min({into.size(), block_, bytes_.size() - pos_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, into.begin());
    pos_ += n;
    return n;
  }

 private:
  const Bytes& bytes_;
  std::size_t block_;
  std::size_t pos_ = 0;
};

// The event stream of a register log, read in blocks of `block` bytes.
inline Bytes convert_log(const Bytes& log, std::size_t block = 1 << 20) {
  Conversion conv;
  VectorSource in(log, block);
  Bytes sink_bytes;
  VectorSink sink(sink_bytes);
  EventWriter out(sink);
  run_conversion(conv, in, out);
  out.flush();
  return sink_bytes;
}

// One register write: port 0 or 1, register number, data byte.
struct Write {
  int port, reg, value;
};

// A conversion whose register shadows hold the given writes.
inline Conversion with_writes(const std::vector<Write>& writes) {
  Conversion conv;
  for (const Write& w : writes) {
    auto& regs = w.port == 0 ? conv.shadow.port0_regs : conv.shadow.port1_regs;
    regs[static_cast<std::size_t>(w.reg)] = static_cast<std::uint8_t>(w.value);
  }
  return conv;
}

// The first frame of a log without register writes: every channel gets
// volume 31, sustain 127 and release 1.
inline Bytes all_zero_first_frame() {
  return {32, 0,  31, 20, 32, 25, 8,  1,  31, 21, 32, 26, 8,  2,  31, 22,
          32, 27, 8,  3,  31, 23, 32, 28, 8,  4,  31, 24, 32, 29, 8};
}

}  // namespace logtoevt::testing
