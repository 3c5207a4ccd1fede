// How the programs name a file in their messages.
#pragma once

#include <string>

namespace logtoevt {

// A file's name as a message shows it: "-" as the standard stream in words,
// the empty name as '', and a name that holds a control character in the
// shell's $'...' form, so that a line break in a name cannot make a line
// of its own (a forged "converted" line under a failure, say).
std::string shown_file_name(const std::string& name, bool output);

}  // namespace logtoevt
