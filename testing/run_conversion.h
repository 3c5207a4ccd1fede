// A whole conversion read from a source block by block, as a program reads
// a file: the tests' way of feeding the record loop in reads of any length,
// and of seeing which failure of a read or a write comes out first.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "conversion/record_loop.h"

namespace logtoevt::testing {

// Where register-log bytes come from. Returns how many bytes it put into
// `into`, 0 at the end of the input; a failing read throws.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::size_t read_bytes(std::span<std::uint8_t> into) = 0;
};

// How a conversion ended.
enum class ConversionEnd { kEndOfInput, kInterrupted };

// Bytes a conversion reads at a time.
inline constexpr std::size_t kLogBlockSize = std::size_t{128} * 1024;

// Reads the whole log from `in`, block by block, and writes the event stream,
// finished at the end of the input.
// `stop`, when given and set, ends the run at the next block boundary.
inline ConversionEnd run_conversion(Conversion& conv, ByteSource& in, EventWriter& out,
                                    const std::atomic<bool>* stop = nullptr) {
  std::array<std::uint8_t, kLogBlockSize> block;
  RecordLoop loop;
  while (stop == nullptr || !stop->load(std::memory_order_relaxed)) {
    const std::size_t n = in.read_bytes(block);
    if (n == 0) {
      if (stop != nullptr && stop->load()) return ConversionEnd::kInterrupted;
      finish_conversion(conv, out);
      return ConversionEnd::kEndOfInput;
    }
    loop.feed(std::span<const std::uint8_t>(block.data(), n), conv, out);
  }
  return ConversionEnd::kInterrupted;
}

}  // namespace logtoevt::testing
