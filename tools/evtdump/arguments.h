// evtdump's command line: the listing's form, the files it writes instead
// of the listing and the options of the previews, checked as a whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "evtdump/loop.h"
#include "platform/file_system.h"
#include "preview/audio_renderer.h"

namespace evtdump {

// The name that stands for standard input or standard output.
using logtoevt::kStandardStream;

struct Arguments {
  std::string input = std::string(kStandardStream);
  bool csv = false;
  std::string svg;       // empty: no picture
  std::string audio;     // empty: no sound
  std::string midi;      // empty: no MIDI file
  std::string stems;     // empty: no stems; else their folder
  double bpm = 0;        // the MIDI file's tempo; 0: estimated
  bool force = false;    // replace existing files; binary data onto a terminal
  bool verbose = false;  // say how each output file took its bytes
  logtoevt::PreviewSettings preview;
  LoopSettings loop;
};

// The arguments, or the exit status when the program ends while parsing
// them (--help, --version, a wrong usage, which is printed).
std::optional<Arguments> parse_arguments(int argc, char** argv, int& status);

}  // namespace evtdump
