// The one table from the file system's errors to the report's messages.
#pragma once

#include <string_view>

namespace logtoevt {

// What the file system was asked to do when it failed.
enum class FileOperation { kOpen, kCreate, kRead, kWrite, kClose };

// The report message for an errno value met during an operation.
std::string_view failure_message_for(FileOperation op, int error);

}  // namespace logtoevt
