// evtdump: reads an event stream, prints one line per event (or CSV, an
// SVG piano roll of the song, its sound or its notes as a MIDI file) and
// checks its framing. Exit status 0 for a well-formed stream, 1 when it is
// not or cannot be read, 2 for wrong usage.
#include <cstdio>
#include <exception>

#include "evtdump/run.h"
#include "platform/file_system.h"

int main(int argc, char** argv) {
  // a closed standard descriptor would be taken by the input or the picture,
  // which would then receive the listing or the messages
  logtoevt::make_standard_descriptors_valid();
  try {
    return evtdump::run(argc, argv);
  } catch (const std::exception& e) {  // out of memory, or settings the renderer refuses
    std::fprintf(stderr, "evtdump: %s\n", e.what());
    return 1;
  }
}
