#include "stream/event_writer.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace logtoevt {
namespace {

using testing::Bytes;

// Runs of one byte, across the ends of the writer's block, give the same
// bytes in the same blocks as the bytes written one at a time.
TEST(EventWriter, RunsOfOneByteAsBytesOneAtATime) {
  struct Sizes final : ByteSink {
    void write_bytes(std::span<const std::uint8_t> bytes) override {
      blocks.push_back(bytes.size());
      data.insert(data.end(), bytes.begin(), bytes.end());
    }
    std::vector<std::size_t> blocks;
    Bytes data;
  };
  const std::uint64_t runs[] = {0, 1, 30, EventWriter::kBlockSize - 31, 1, 3 * EventWriter::kBlockSize + 7, 5};
  Sizes by_run, by_byte;
  EventWriter a(by_run), b(by_byte);
  int value = 32;
  for (const std::uint64_t n : runs) {
    a.write_event_bytes(value, n);
    for (std::uint64_t i = 0; i < n; ++i) b.write_event_byte(value);
    ++value;
  }
  EXPECT_EQ(a.bytes_written(), b.bytes_written());
  a.flush();
  b.flush();
  EXPECT_EQ(by_run.data, by_byte.data);
  EXPECT_EQ(by_run.blocks, by_byte.blocks);
}

TEST(EventWriter, OnlyBytesAreWritten) {
  Bytes sink_bytes;
  VectorSink sink(sink_bytes);
  EventWriter out(sink);
  for (const int value : {-1, 256}) {
    EXPECT_THROW(out.write_event_byte(value), ConversionFailure) << value;
    EXPECT_THROW(out.write_event_bytes(value, 3), ConversionFailure) << value;
  }
  EXPECT_EQ(out.bytes_written(), 0u);
}

}  // namespace
}  // namespace logtoevt
