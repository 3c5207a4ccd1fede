// How the programs show a file's name, and what was typed, in their
// messages: as typed, in any script, with nothing through raw that a
// terminal would act on or that would change how the line reads.
#pragma once

#include <cstddef>
#include <string>

namespace logtoevt {

// How many bytes from text[at] on make one unit that a message must not
// show raw, or 0 for a character shown as it is: a byte that starts no
// valid UTF-8 character (a lone 0xFF, a cut or overlong sequence, a
// surrogate); a C0 control or DEL; a C1 control (U+0080 to U+009F); a
// character that changes the line's display (the bidirectional marks,
// embeddings, overrides and isolates, the line and paragraph separators).
// The one test of what is escaped, for names and typed text alike.
std::size_t escaped_length(const std::string& text, std::size_t at);

// A file's name as a message shows it: "-" as the standard stream in words,
// the empty name as '', and a name that holds a unit to escape in the
// shell's $'...' form, each such byte as \xHH, so that a line break in a
// name cannot make a line of its own (a forged "converted" line under a
// failure, say) and the shell reads the same name back.
std::string shown_file_name(const std::string& name, bool output);

// A message's text with each unit to escape written as its \xHH bytes: a
// usage error repeats what was typed, which a terminal must not take for a
// command.
std::string shown_text(const std::string& text);

}  // namespace logtoevt
