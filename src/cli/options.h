// What the programs of the project share on their command lines: the GNU
// way with arguments (--help and --version on standard output, a wrong
// usage named on standard error with the usage lines) and the exit
// statuses that go with it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace logtoevt {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Prints a wrong usage of `program`: "PROGRAM: PROBLEM", the usage lines
// and a pointer to --help, on standard error. Returns kExitUsage.
int print_usage_error(std::string_view program, std::string_view problem, std::string_view usage_lines);

// The arguments as the parser reads them, also when they are no right
// usage: the first problem it names before "--" (an option that `app` does
// not know, or a value given to one that takes none, "--stats=1"), empty
// when none; the operands (the arguments that are neither options nor
// their values) and the options given, all of them, past a problem too.
struct ArgumentsRead {
  std::string problem;
  std::vector<std::string> operands;
  std::vector<const CLI::Option*> options;
  bool has(const CLI::Option* option) const;
};
ArgumentsRead read_arguments(const CLI::App& app, int argc, char** argv);

// The files of a run that its arguments name as inputs ("-" standard
// input), which standard error must not be.
using InputsNamed = std::function<std::vector<std::string>(const ArgumentsRead&)>;

// Parses the arguments of a program in the GNU way: --help and --version
// print to standard output and end with 0, a wrong usage prints the
// problem, `usage_line` and a pointer to --help on standard error and ends
// with kExitUsage. Before any of it, a standard error that is one of the
// inputs (the same regular file or pipe, 2>>song.log) ends the run with
// kExitUsage and not a word: every line the run says, a wrong usage's too,
// would go into that input. Returns the exit status when the program ends
// here.
std::optional<int> parse_or_exit(CLI::App& app, int argc, char** argv, std::string_view usage_line,
                                 const InputsNamed& inputs_of);

// The text of --bpm, the tempo of a MIDI file: decimal digits with a
// fraction or not (120, 128.57), from 20 to 999; nothing for any other.
std::optional<double> parse_bpm(std::string_view text);
// What a wrong --bpm is told, with its text.
inline constexpr std::string_view kBpmProblem = "a tempo of 20 to 999 beats a minute, such as 120: ";

}  // namespace logtoevt
