// The program without arguments: the console conversation that asks for
// the two data files, opens them, converts, and reports a failure or a
// break before the key prompt.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "failures/failure.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "program/file_conversion.h"

namespace logtoevt {

// A file name taken from one answer line, or a request to answer again.
struct ParsedAnswer {
  std::string name;
  bool redo = false;  // a comma, or text after the closing quote
};

// Leading blanks skipped; a quoted name keeps its spaces; otherwise the name
// runs to a comma or the end of the line, less its trailing spaces.
ParsedAnswer parse_answer(std::string_view line);

// Prints the prompt and "? ", reads answers until one holds a single name.
std::string ask_file_name(Console& console, std::string_view prompt);

// Refuses a name that cannot be a data file (number 1 input, 2 output):
// empty, malformed, or in a folder that does not exist.
void check_data_file_name(FileSystem& fs, const std::string& name, int number);

// The dialogue's text goes to standard output and its answers come from
// standard input, the console's two files. A data file (number 1 input, 2
// output) that is one of those regular files or pipes (/dev/stdout,
// /proc/self/fd/1, /dev/stdin, or the file under another name) is refused
// before anything is written: an output would get the events in among the
// text, or into the answers' own pipe with nobody to read them, and a
// regular file would be emptied under the dialogue; an input would be read
// from the text written so far, or from the answers' pipe after what the
// console has already taken of it, or wait for ever on a pipe that the
// program writes itself. A terminal as the output would show the binary
// stream as text. A device (/dev/null) is no such file.
void refuse_console_file(FileSystem& fs, FileHandle& file, int number);

// Opens a data file (number 1 input, 2 output) for reading and writing,
// falling back to write-only and read-only, creating it when missing.
std::unique_ptr<FileHandle> open_data_file(FileSystem& fs, const std::string& name, int number);

// Opens both files, refusing one regular file under two names, and empties
// an existing regular output file.
void open_both(FileSystem& fs, const std::string& in_name, const std::string& out_name, OpenFiles& files);

// The report line (preceded by a line break), then the files closed and the
// key prompt when the console is interactive.
void report_failure(Console& console, const Failure& failure, OpenFiles& files);

// "*Break*" and the key prompt, files closed.
void report_break(Console& console, OpenFiles& files);

// The whole dialogue run. Returns the exit status, which is always 0.
int run_main_sequence(Console& console, FileSystem& fs, const std::atomic<bool>* stop);

}  // namespace logtoevt
