// Where the tracks of a MIDI file wait, on both programs' command lines:
// an unnamed file in the temporary folder, which goes when it is closed or
// the program ends, so that a song of any length is written in a few
// megabytes of memory.
#pragma once

#include <memory>

#include "platform/file_system.h"
#include "preview/midi_tracks.h"

namespace logtoevt {

// Spills into unnamed files of fs's temporary folder. A folder that cannot
// make one, or a write or read that fails, throws std::system_error with
// the errno; the file system must outlive the spills.
TrackSpills temporary_file_spills(FileSystem& fs);

}  // namespace logtoevt
