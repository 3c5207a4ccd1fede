// logtoevt INPUT [OUTPUT], logtoevt -o DIR FILE... and their options,
// read into what a run is asked to do.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logtoevt/converter.h"
#include "program/convert_file.h"

namespace logtoevt {

// Everything the arguments ask for.
struct CommandLine {
  ConversionRequest request;       // a batch fills in input and output per file
  std::vector<std::string> files;  // INPUT [OUTPUT], or a batch's inputs
  std::string folder;              // -o DIR: a batch into this folder
  unsigned jobs = 0;               // 0: the processors the process may use
  bool quiet = false;
  bool stats = false;      // --stats: the report in words
  std::string stats_json;  // "" for none, "-" standard output
};

// The arguments of a run, or none with `status` set when the program ends
// while reading them (--help, --version, a wrong usage).
std::optional<CommandLine> parse_command_line(int argc, char** argv, int& status);

// Reads the value of --loop: "auto", a frame number (from 1) or a time
// M:SS.hh (the frame that starts then, to the nearest tick); returns why it
// is none of them, or "".
std::string parse_loop(const std::string& text, LoopChoice& loop);

// Prints a wrong usage of logtoevt as the parser does: the problem, the
// usage lines and a pointer to --help. Returns kExitUsage.
int usage_error(std::string_view problem);

}  // namespace logtoevt
