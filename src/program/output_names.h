// The names of the event streams that the command line writes when it is
// given no OUTPUT: NAME.evt for NAME.EXT.
#pragma once

#include <string>

namespace logtoevt {

// The name of a file without its folder.
std::string base_name(const std::string& name);

// DIR/NAME.evt for an input NAME.EXT or NAME, in whatever folder it is:
// only the last extension goes ("a.b.log" gives "a.b.evt"), a leading dot
// is part of the name (".log" gives ".log.evt").
std::string batch_output_name(const std::string& folder, const std::string& input);

// The output of `logtoevt FILE`: NAME.evt beside an input NAME.EXT or NAME,
// in the input's folder, by the same rule as a batch's ("songs/a.b.log"
// gives "songs/a.b.evt"); "-" stays "-", standard output.
std::string output_name_beside(const std::string& input);

}  // namespace logtoevt
