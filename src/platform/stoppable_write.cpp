#include "platform/stoppable_write.h"

#include <algorithm>
#include <cerrno>

namespace logtoevt {

namespace {

// What a pipe takes in one piece once it says it has room: no more than
// one page, which a pipe that has room for anything has room for.
constexpr std::size_t kPipePiece = 4096;
// How often a write that waits on a pipe looks at the stop flag: a signal
// that came between the last look and the wait is seen this late.
constexpr int kStopLookMs = 100;

}  // namespace

int write_whole(FileHandle& file, std::span<const std::uint8_t> bytes, const std::atomic<bool>* stop) {
  return write_until_stopped(file, bytes, stop, writes_may_wait(file, stop));
}

bool writes_may_wait(FileHandle& file, const std::atomic<bool>* stop) {
  return stop != nullptr && !file.identity().regular;
}

int write_until_stopped(FileHandle& file, std::span<const std::uint8_t>& bytes, const std::atomic<bool>* stop,
                        bool may_wait) {
  const auto stopped = [stop] { return stop != nullptr && stop->load(); };
  while (!bytes.empty()) {
    if (may_wait && !file.ready_for_writing(kStopLookMs)) {
      if (stopped()) return kWriteStopped;
      continue;
    }
    const IoResult r = file.write(may_wait ? bytes.first(std::min(bytes.size(), kPipePiece)) : bytes);
    bytes = bytes.subspan(r.count);
    if (r.error == EINTR) {
      if (stopped()) return kWriteStopped;
      continue;  // a signal that does not stop the run
    }
    if (r.error != 0) return r.error;
    if (r.count == 0) return ENOSPC;
  }
  return 0;
}

int write_what_is_taken(FileHandle& file, std::span<const std::uint8_t> bytes, int wait_ms) {
  while (!bytes.empty() && file.ready_for_writing(wait_ms)) {
    const IoResult r = file.write(bytes.first(std::min(bytes.size(), kPipePiece)));
    bytes = bytes.subspan(r.count);
    if (r.error == EINTR) return 0;
    if (r.error != 0) return r.error;
    if (r.count == 0) return ENOSPC;
  }
  return 0;
}

}  // namespace logtoevt
