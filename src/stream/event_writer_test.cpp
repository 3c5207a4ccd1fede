#include "stream/event_writer.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace logtoevt {
namespace {

using testing::Bytes;

// Keeps the bytes and the size of each block they came in.
struct Sizes final : ByteSink {
  void write_bytes(std::span<const std::uint8_t> bytes) override {
    blocks.push_back(bytes.size());
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  std::vector<std::size_t> blocks;
  Bytes data;
};

// Runs of one byte, across the ends of the writer's block, give the same
// bytes in the same blocks as the bytes written one at a time.
TEST(EventWriter, RunsOfOneByteAsBytesOneAtATime) {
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

// Frames gathered where the writer says, in its block or, near the block's
// end, in its spare room, give the same bytes in the same blocks as the
// bytes written one at a time; one that holds a value that is no byte
// writes nothing, and the next frame takes its place.
TEST(EventWriter, FramesInPlaceAsBytesOneAtATime) {
  Sizes by_frame, by_byte;
  EventWriter a(by_frame), b(by_byte);
  // frames of 1 to FrameBytes::kMaxBytes bytes, each byte its place in the
  // stream, until well past two blocks
  std::uint64_t written = 0;
  for (std::size_t n = 1; written < 2 * EventWriter::kBlockSize + 500; n = n % FrameBytes::kMaxBytes + 1) {
    FrameBytes frame(a.frame_room());
    for (std::size_t i = 0; i < n; ++i) {
      const int value = static_cast<int>((written + i) % 251);
      frame.put_if(true, value);
      b.write_event_byte(value);
    }
    frame.put_if(false, 7, 9);  // an unwanted event after the wanted ones
    a.write_frame(frame);
    written += n;
    if (n == 5) {
      FrameBytes faulty(a.frame_room());
      faulty.put_if(true, 1);
      faulty.put_if(false, 300);
      EXPECT_THROW(a.write_frame(faulty), ConversionFailure);
    }
  }
  EXPECT_EQ(a.bytes_written(), b.bytes_written());
  a.flush();
  b.flush();
  EXPECT_EQ(by_frame.data, by_byte.data);
  EXPECT_EQ(by_frame.blocks, by_byte.blocks);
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
