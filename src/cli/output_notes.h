// What both programs say about how an output file was put in place: the
// temporary files of interrupted runs found beside it, the one replacement
// that a kill could leave mixed, and, asked with -v, how the file took its
// name. Each line is "PROGRAM: ...", with its line break.
#pragma once

#include <string>
#include <string_view>

#include "platform/output_file.h"

namespace logtoevt {

// A warning line for each temporary file that an interrupted run left in a
// folder the output writes in: named, never removed.
std::string stale_temporary_lines(std::string_view program, const Output& out);

// A warning line when the output was copied into the old file in place
// (its folder takes no new file), or "".
std::string copied_in_place_line(std::string_view program, const std::string& name, const Output& out);

// How the output `name` took its bytes, for -v: a new file, or a
// replacement under its name and what its other names (hard links) kept;
// "" for a stream, and for the copy in place that its warning tells.
std::string placement_line(std::string_view program, const std::string& name, const Output& out);

}  // namespace logtoevt
