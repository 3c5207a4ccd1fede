// What the programs of the project share on their command lines: the GNU
// way with arguments (--help and --version on standard output, a wrong
// usage named on standard error with the usage lines) and the exit
// statuses that go with it.
#pragma once

#include <optional>
#include <string_view>

namespace CLI {
class App;
}

namespace logtoevt {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Prints a wrong usage of `program`: "PROGRAM: PROBLEM", the usage lines
// and a pointer to --help, on standard error. Returns kExitUsage.
int print_usage_error(std::string_view program, std::string_view problem, std::string_view usage_lines);

// Parses the arguments of a program in the GNU way: --help and --version
// print to standard output and end with 0, a wrong usage prints the
// problem, `usage_line` and a pointer to --help on standard error and ends
// with kExitUsage. Returns the exit status when the program ends here.
std::optional<int> parse_or_exit(CLI::App& app, int argc, char** argv, std::string_view usage_line);

// The text of --bpm, the tempo of a MIDI file: decimal digits with a
// fraction or not (120, 128.57), from 20 to 999; nothing for any other.
std::optional<double> parse_bpm(std::string_view text);
// What a wrong --bpm is told, with its text.
inline constexpr std::string_view kBpmProblem = "a tempo of 20 to 999 beats a minute, such as 120: ";

}  // namespace logtoevt
