// A run of the command line: one file or a batch, the report's file, the
// lines on standard error and the exit status.
#pragma once

namespace logtoevt {

// Runs the command-line form; returns the exit status.
int run_command_line(int argc, char** argv);

}  // namespace logtoevt
