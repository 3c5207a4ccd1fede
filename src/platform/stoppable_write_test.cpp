#include "platform/stoppable_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

namespace logtoevt {
namespace {

// A pipe whose reader takes `room` bytes and then nothing, until told.
class StalledPipe final : public FileHandle {
 public:
  explicit StalledPipe(std::size_t room) : room_(room) {}
  IoResult read(std::span<std::uint8_t>) override { return {0, EBADF}; }
  IoResult write(std::span<const std::uint8_t> bytes) override {
    largest_ = std::max(largest_, bytes.size());
    if (room_ == 0) return {0, EINTR};  // a signal came while it waited
    const std::size_t n = std::min(room_, bytes.size());
    taken_.insert(taken_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    room_ -= n;
    return {n, 0};
  }
  int close() override { return 0; }
  FileIdentity identity() override { return {1, 2, false}; }
  int truncate(std::uint64_t) override { return 0; }
  bool ready_for_writing(int) override { return room_ > 0; }
  std::size_t room_;
  std::vector<std::uint8_t> taken_;
  std::size_t largest_ = 0;
};

TEST(StoppableWrite, APipeIsGivenPiecesOnceItHasRoomAndAStopEndsTheWait) {
  const std::vector<std::uint8_t> bytes(20000, 7);
  std::atomic<bool> stop{false};
  StalledPipe pipe(9000);
  stop = true;  // the reader stalls after 9000 bytes; the signal has come
  EXPECT_EQ(write_whole(pipe, bytes, &stop), kWriteStopped);
  EXPECT_EQ(pipe.taken_.size(), 9000u);
  EXPECT_LE(pipe.largest_, 4096u);
}

TEST(StoppableWrite, WithoutAStopEveryByteIsWrittenOrTheErrorSaid) {
  const std::vector<std::uint8_t> bytes(20000, 7);
  StalledPipe pipe(bytes.size());
  EXPECT_EQ(write_whole(pipe, bytes, nullptr), 0);
  EXPECT_EQ(pipe.taken_, bytes);
  EXPECT_EQ(pipe.largest_, bytes.size());  // nothing to look at between pieces
  std::atomic<bool> stop{false};
  StalledPipe open(bytes.size());
  EXPECT_EQ(write_whole(open, bytes, &stop), 0);
  EXPECT_EQ(open.taken_, bytes);
}

TEST(StoppableWrite, AStoppedWriteLeavesWhatWasNotWrittenForWhatThePipeStillTakes) {
  const std::vector<std::uint8_t> bytes(20000, 7);
  std::atomic<bool> stop{true};
  StalledPipe pipe(9000);
  std::span<const std::uint8_t> left = bytes;
  EXPECT_EQ(write_until_stopped(pipe, left, &stop, writes_may_wait(pipe, &stop)), kWriteStopped);
  EXPECT_EQ(left.size(), 11000u);
  // the reader takes a little more, then stalls again: what it took is written, and the wait ends quietly
  pipe.room_ = 5000;
  EXPECT_EQ(write_what_is_taken(pipe, left, 0), 0);
  EXPECT_EQ(pipe.taken_.size(), 14000u);
  EXPECT_LE(pipe.largest_, 4096u);
}

TEST(StoppableWrite, AWriteThatTakesNothingIsADiskFull) {
  // a file that says it has room and takes nothing
  class Full final : public FileHandle {
   public:
    IoResult read(std::span<std::uint8_t>) override { return {0, EBADF}; }
    IoResult write(std::span<const std::uint8_t>) override { return {0, 0}; }
    int close() override { return 0; }
    FileIdentity identity() override { return {1, 3, true}; }
    int truncate(std::uint64_t) override { return 0; }
    bool ready_for_writing(int) override { return true; }
  } full;
  const std::vector<std::uint8_t> bytes(100, 7);
  std::atomic<bool> stop{false};
  EXPECT_FALSE(writes_may_wait(full, &stop));  // a regular file
  EXPECT_EQ(write_whole(full, bytes, &stop), ENOSPC);
  EXPECT_EQ(write_what_is_taken(full, bytes, 0), ENOSPC);
}

}  // namespace
}  // namespace logtoevt
