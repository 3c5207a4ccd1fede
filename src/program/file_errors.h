// The one table from the file system's errors to the report's messages.
#pragma once

#include <string_view>

#include "failures/failure.h"

namespace logtoevt {

// What the file system was asked to do when it failed.
enum class FileOperation { kOpen, kCreate, kRead, kWrite, kClose };

// The report message for an errno value met during an operation.
std::string_view failure_message_for(FileOperation op, int error);

// The failure for an errno met on a data file; `number` (1 input, 2 output)
// is added to the site's address.
Failure file_failure(FileOperation op, int error, FailureSite site, int number = 0);

}  // namespace logtoevt
