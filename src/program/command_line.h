// logtoevt INPUT OUTPUT and its options: conversion without a dialogue, for
// scripts and build systems.
//
//   exit status 0    converted
//               1    failed: the report line is on standard error
//               2    wrong usage
//             130    interrupted (Ctrl-C)
//
// A regular output file is replaced only by a complete conversion: the
// events go to a temporary file in the same folder, which is renamed over
// the output at the end, so a failed or interrupted run leaves the old
// output as it was. Any other output (a device, a FIFO, standard output)
// is written directly.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "conversion/conversion_report.h"
#include "platform/file_system.h"

namespace CLI {
class App;
}

namespace logtoevt {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

// The files of a run; "-" names standard input or standard output.
struct ConversionRequest {
  std::string input;
  std::string output;
  bool stats = false;   // count the stream for the budget report
  bool strict = false;  // a warning fails the conversion: the output is not replaced
  bool force = false;   // an existing output may be replaced
};

// How a run ended, and what it has to say on standard error.
struct ConversionOutcome {
  ConversionOutcome() = default;
  ConversionOutcome(int end, std::string text) : status(end), diagnostics(std::move(text)) {}

  int status = 0;
  std::string diagnostics;  // the failure's line, empty when none
  // The figures of a conversion that ran to the end of its input, also
  // when --strict then refused it.
  std::optional<ConversionReport> report;
  Warnings warnings;
};

// Converts the input into the output; never asks anything.
ConversionOutcome convert_files(FileSystem& fs, const ConversionRequest& request, const std::atomic<bool>* stop);

// Prints a wrong usage of logtoevt as the parser does: the problem, the
// usage lines and a pointer to --help. Returns kExitUsage.
int usage_error(std::string_view problem);

// Parses the arguments of a program in the GNU way: --help and --version
// print to standard output and end with 0, a wrong usage prints the
// problem, `usage_line` and a pointer to --help on standard error and ends
// with kExitUsage. Returns the exit status when the program ends here.
std::optional<int> parse_or_exit(CLI::App& app, int argc, char** argv, std::string_view usage_line);

// Runs the command-line form; returns the exit status.
int run_command_line(int argc, char** argv);

}  // namespace logtoevt
