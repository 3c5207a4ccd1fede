// Writing into a file whose reader may keep the writer waiting: a pipe or a
// terminal that nobody reads. A write() that waits there sits through
// SIGINT and SIGTERM, which only set the stop flag, so such a file is given
// a piece that it has room for once it says so, and the flag is looked at
// between the waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "platform/file_system.h"

namespace logtoevt {

// What write_whole returns when the stop flag was set before every byte
// was written: no errno has this value.
inline constexpr int kWriteStopped = -1;

// Writes all of `bytes` into `file`: 0, the errno of a write that failed
// (ENOSPC for one that took nothing), or kWriteStopped once `stop` is set
// while the file waits for its reader or a write was interrupted. A
// regular file, or a run without `stop`, is written whole at once.
int write_whole(FileHandle& file, std::span<const std::uint8_t> bytes, const std::atomic<bool>* stop);

}  // namespace logtoevt
