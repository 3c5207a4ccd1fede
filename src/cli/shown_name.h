// How the programs show a file's name, and what was typed, in their
// messages: no control character gets through raw.
#pragma once

#include <string>

namespace logtoevt {

// A file's name as a message shows it: "-" as the standard stream in words,
// the empty name as '', and a name that holds a control character in the
// shell's $'...' form, so that a line break in a name cannot make a line
// of its own (a forged "converted" line under a failure, say).
std::string shown_file_name(const std::string& name, bool output);

// A message's text with every control character (as shown_file_name
// tells them) written as its \xHH escape: a usage error repeats what was
// typed, which a terminal must not take for a command.
std::string shown_text(const std::string& text);

}  // namespace logtoevt
