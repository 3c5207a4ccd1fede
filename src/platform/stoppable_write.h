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

// True when writes into `file` may wait for its reader, so that they go in
// pieces with the stop flag looked at between: a file that is no regular
// file, in a run that `stop` can end.
bool writes_may_wait(FileHandle& file, const std::atomic<bool>* stop);

// As write_whole, for a writer that asked writes_may_wait() once: `bytes`
// is left holding what was not written.
int write_until_stopped(FileHandle& file, std::span<const std::uint8_t>& bytes, const std::atomic<bool>* stop,
                        bool may_wait);

// What a run that was stopped still writes: as much of `bytes` as `file`
// takes while it has room within `wait_ms` for each piece, so that a
// reader that stalls cannot hold the program. 0 when all went in, the
// file kept the rest waiting or a second interrupt came; else the errno of
// a write that failed (ENOSPC for one that took nothing).
int write_what_is_taken(FileHandle& file, std::span<const std::uint8_t> bytes, int wait_ms);

}  // namespace logtoevt
