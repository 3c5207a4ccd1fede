#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/shown_name.h"
#include "platform/file_system.h"
#include "platform/output_file.h"

namespace logtoevt {

namespace {

// Help text is kept to this many columns, a terminal's usual width.
constexpr std::size_t kHelpWidth = 80;

// True when standard error is the same regular file or pipe as one of the
// inputs that `read` names. A terminal or a device spoils no input, and
// its inputs are not looked at.
bool standard_error_is_an_input(const ArgumentsRead& read, const InputsNamed& inputs_of) {
  FileSystem& fs = posix_file_system();
  const OpenResult error = fs.open_descriptor(2);
  if (!error.file) return false;
  const FileIdentity stream = error.file->identity();
  if (!stream.regular && !stream.pipe) return false;
  RunFiles run;
  for (const std::string& input : inputs_of(read)) run.add_input(fs, input);
  return run.input_like(stream) != nullptr;
}

// Where the description of an option's help line starts (after a gap of
// two spaces or more), so that its continued lines start there too; 0 for
// a line of plain text.
std::size_t description_column(std::string_view line, std::size_t width) {
  const std::size_t name = line.find_first_not_of(' ');
  if (name == std::string_view::npos || name == 0) return 0;
  const std::size_t gap = line.find("  ", name);
  if (gap == std::string_view::npos) return 0;
  const std::size_t column = line.find_first_not_of(' ', gap);
  return column == std::string_view::npos || column > width / 2 ? 0 : column;
}

// One help line, broken at spaces into lines of at most `width` columns.
void append_wrapped(std::string& out, std::string_view line, std::size_t width) {
  const std::size_t indent = description_column(line, width);
  std::size_t room = width;
  std::size_t keep = indent;  // the first line's name column is never cut
  while (line.size() > room) {
    const std::size_t cut = line.rfind(' ', room);
    if (cut == std::string_view::npos || cut <= keep) break;  // a word wider than the line stays whole
    out.append(line.substr(0, cut)).append("\n").append(indent, ' ');
    line.remove_prefix(cut + 1);
    room = width - indent;
    keep = 0;
  }
  out.append(line);
}

// Help text with every line longer than `width` wrapped.
std::string wrap_help(std::string_view text, std::size_t width) {
  std::string out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    append_wrapped(out, text.substr(0, end), width);
    if (end == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(end + 1);
  }
  return out;
}

// Prints the help or the version on standard output; a text that cannot
// be written all is a failure, named as every failure is.
int print_or_fail(const std::string& program, const std::string& text) {
  if (standard_descriptor_was_closed(1)) {  // it holds /dev/null now, which takes the text unseen
    std::fprintf(stderr, "%s: standard output: %s\n", program.c_str(), std::strerror(EBADF));
    return kExitFailure;
  }
  errno = 0;
  const bool written = std::fputs(text.c_str(), stdout) >= 0;
  if (std::fflush(stdout) == 0 && written && !std::ferror(stdout)) return 0;
  const int error = errno;
  if (error == EPIPE) return kExitFailure;  // the reader has gone: nothing to tell it
  std::fprintf(stderr, "%s: standard output: %s\n", program.c_str(), std::strerror(error != 0 ? error : EIO));
  return kExitFailure;
}

}  // namespace

bool ArgumentsRead::has(const CLI::Option* option) const {
  return std::find(options.begin(), options.end(), option) != options.end();
}

ArgumentsRead read_arguments(const CLI::App& app, int argc, char** argv) {
  ArgumentsRead read;
  const auto misused = [&read](const std::string& problem) {
    if (read.problem.empty()) read.problem = problem;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      read.operands.insert(read.operands.end(), argv + i + 1, argv + argc);
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {  // a name, or "-" for a standard stream
      read.operands.push_back(arg);
      continue;
    }
    if (arg[1] == '-') {
      const std::size_t equals = arg.find('=');
      const std::string option = arg.substr(0, equals);
      const CLI::Option* opt = app.get_option_no_throw(option);
      if (opt == nullptr) {
        misused("unknown option '" + option + "'");
        continue;
      }
      read.options.push_back(opt);
      const bool takes_value = opt->get_expected_max() != 0;
      if (!takes_value && equals != std::string::npos) misused("option '" + option + "' takes no value");
      if (takes_value && equals == std::string::npos) ++i;  // its value, which may begin with '-'
      continue;
    }
    // short options, several of them in one argument as in "-hV"
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const std::string option = {'-', arg[k]};
      const CLI::Option* opt = app.get_option_no_throw(option);
      if (opt == nullptr) {
        misused("unknown option '" + option + "'");
        break;
      }
      read.options.push_back(opt);
      if (opt->get_expected_max() == 0) continue;
      if (k + 1 == arg.size()) ++i;  // the value is the next argument
      break;                         // or the rest of this one
    }
  }
  return read;
}

int print_usage_error(std::string_view program, std::string_view problem, std::string_view usage_lines) {
  const std::string shown = shown_text(std::string(problem));  // what was typed, repeated
  std::fprintf(stderr, "%.*s: %.*s\n%.*sTry '%.*s --help' for more information.\n", static_cast<int>(program.size()),
               program.data(), static_cast<int>(shown.size()), shown.data(), static_cast<int>(usage_lines.size()),
               usage_lines.data(), static_cast<int>(program.size()), program.data());
  return kExitUsage;
}

std::optional<int> parse_or_exit(CLI::App& app, int argc, char** argv, std::string_view usage_line,
                                 const InputsNamed& inputs_of) {
  const std::string& name = app.get_name();
  auto usage_error = [&](const std::string& problem) { return print_usage_error(name, problem, usage_line); };
  const ArgumentsRead read = read_arguments(app, argc, argv);
  // refused without a word: the only place to say it is the input itself
  if (standard_error_is_an_input(read, inputs_of)) return kExitUsage;
  // named before anything else: a missing argument may only be the word
  // that a mistyped option took
  if (!read.problem.empty()) return usage_error(read.problem);
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::CallForHelp&) {
    return print_or_fail(name, wrap_help(app.help(), kHelpWidth));
  } catch (const CLI::CallForVersion& e) {
    return print_or_fail(name, std::string(e.what()) + "\n");
  } catch (const CLI::ParseError& e) {
    return usage_error(e.what());
  }
}
std::optional<double> parse_bpm(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (whole.empty() || whole.size() > 3 || !digits(whole) || !digits(fraction) || fraction.size() > 6 ||
      (point != std::string_view::npos && fraction.empty()))
    return std::nullopt;
  const double bpm = std::strtod(std::string(text).c_str(), nullptr);
  if (bpm < 20 || bpm > 999) return std::nullopt;
  return bpm;
}

}  // namespace logtoevt
