#include "program/command_line.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "program/batch.h"
#include "program/file_reports.h"
#include "program/console_and_files.h"
#include "program/file_errors.h"
#include "logtoevt/logtoevt.h"
#include "platform/signals.h"

namespace logtoevt {

namespace {

constexpr std::string_view kStandardStream = "-";
constexpr std::string_view kUsageLine =
    "Usage: logtoevt [OPTIONS] INPUT [OUTPUT]\n"
    "       logtoevt [OPTIONS] -o DIR FILE...\n";
constexpr int kInputNumber = 1;
constexpr int kOutputNumber = 2;
constexpr int kTemporaryAttempts = 100;
constexpr std::size_t kCopyBlock = std::size_t{64} * 1024;
// A temporary file in the shared temporary folder is the user's alone.
constexpr std::uint32_t kPrivatePermissions = 0600;

// How the finished events come to bear the output's name.
enum class Finish {
  kDirect,       // written into the output itself: a device, a pipe, a descriptor
  kLinkUnnamed,  // an unnamed file in the output's folder, given the name
  kRenameNamed,  // a temporary file in the output's folder, renamed over it
  kCopyInPlace,  // a temporary file copied into the output, which stays the same file
};

// Where the events go, and how they reach the output at the end.
struct OutputPlan {
  std::unique_ptr<FileHandle> file;
  Finish finish = Finish::kDirect;
  std::string target;     // the name the events end under: a link's target
  std::string temporary;  // a named temporary file, removed if the run fails
  bool replaces = false;  // an existing file is replaced
};

// The input, which must exist: a mistyped name must not read as an empty log.
std::unique_ptr<FileHandle> open_input(FileSystem& fs, const std::string& name) {
  if (name == kStandardStream) {
    OpenResult in = fs.open_descriptor(0);
    if (in.file) return std::move(in.file);
    throw open_failure(in.error, kInputNumber);
  }
  check_system_file_name(fs, name, kInputNumber);
  // /dev/stdin and its like, for a standard input that was closed
  if (const int fd = fs.resolve(name).descriptor; fd >= 0 && standard_descriptor_was_closed(fd))
    throw open_failure(EBADF, kInputNumber);
  OpenResult opened = fs.open(name, Access::kReadOnly, false);
  if (opened.file) return std::move(opened.file);
  if (opened.error == ENOENT)
    throw Failure(messages::kFileNotFound, static_cast<std::uint32_t>(FailureSite::kOpenInputMissing) + kInputNumber,
                  ENOENT);
  throw open_failure(opened.error, kInputNumber);
}

// A name in `folder_prefix` ("" or ending in "/") that no file has yet,
// such as "songs/.logtoevt-q3ZxT0bA.tmp".
std::string temporary_name(const std::string& folder_prefix, std::mt19937_64& random) {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = folder_prefix + ".logtoevt-";
  for (int i = 0; i < 8; ++i) name += kLetters[random() % kLetters.size()];
  name += ".tmp";
  return name;
}

// The folder part of a name with its slash, "" for a name without one.
std::string folder_prefix_of(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Creates the file that the events go to before they take the output's
// name, in the folder of `target` (prefix "" or ending in "/"): unnamed
// where the file system can, so that nothing can be left behind, else a
// named file of the final mode that a signal's handler removes. 0 or the
// errno that refused it.
int create_temporary(FileSystem& fs, const std::string& prefix, std::uint32_t permissions, OutputPlan& plan) {
  OpenResult unnamed = fs.create_unnamed(prefix.empty() ? "." : prefix, permissions);
  if (unnamed.file) {
    plan.file = std::move(unnamed.file);
    plan.finish = Finish::kLinkUnnamed;
    return 0;
  }
  if (unnamed.error == EACCES || unnamed.error == EPERM || unnamed.error == EROFS) return unnamed.error;
  std::mt19937_64 random(std::random_device{}());
  int error = EEXIST;
  for (int attempt = 0; attempt < kTemporaryAttempts && error == EEXIST; ++attempt) {
    std::string name = temporary_name(prefix, random);
    OpenResult created = fs.open(name, Access::kReadWrite, true, permissions);
    if (created.file) {
      remember_temporary_file(name);
      plan.file = std::move(created.file);
      plan.temporary = std::move(name);
      plan.finish = Finish::kRenameNamed;
      return 0;
    }
    error = created.error;
  }
  return error;
}

// A file that replaces another takes over its owner and group where the
// process may give them (the group alone is often allowed), then its mode;
// set-user-ID and set-group-ID only with the owner and the group they
// stood for, or the new file would run as whoever replaced it.
void keep_owner_and_mode(FileHandle& file, const FileIdentity& old) {
  if (file.set_owner(old.owner, old.group) != 0) file.set_owner(static_cast<std::uint32_t>(-1), old.group);
  const FileIdentity now = file.identity();
  std::uint32_t permissions = old.permissions;
  if (now.owner != old.owner) permissions &= ~std::uint32_t{04000};
  if (now.group != old.group) permissions &= ~std::uint32_t{02000};
  file.set_permissions(permissions);
}

// True for the errors with which a folder refuses a new file.
bool folder_refuses(int error) { return error == EACCES || error == EPERM; }

// An existing regular file, replaced only when asked: by a file that takes
// its name, or, when it has other names too or its folder takes no new
// file, by copying the finished events into it.
OutputPlan plan_replacement(FileSystem& fs, const std::string& target, const FileIdentity& old) {
  OutputPlan plan;
  plan.target = target;
  plan.replaces = true;
  const std::string prefix = folder_prefix_of(target);
  if (old.links <= 1) {
    const int e = create_temporary(fs, prefix, old.permissions & 0777, plan);
    if (e == 0) {
      keep_owner_and_mode(*plan.file, old);
      return plan;
    }
    if (!folder_refuses(e)) throw file_failure(FileOperation::kCreate, e, FailureSite::kOpenTemporary, kOutputNumber);
  } else if (create_temporary(fs, prefix, kPrivatePermissions, plan) == 0) {
    plan.finish = Finish::kCopyInPlace;
    return plan;
  }
  const std::string folder = fs.temporary_folder();
  if (const int e = create_temporary(fs, folder + "/", kPrivatePermissions, plan); e != 0)
    throw file_failure(FileOperation::kCreate, e, FailureSite::kOpenSpareTemporary, kOutputNumber);
  plan.finish = Finish::kCopyInPlace;
  return plan;
}

// An output written directly must be no terminal, unless forced: the
// stream is binary.
OutputPlan direct_output(std::unique_ptr<FileHandle> file, const FileIdentity& input, bool force) {
  refuse_same_file(input, file->identity());
  if (file->is_terminal() && !force)
    throw Failure(messages::kPathFileAccess, static_cast<std::uint32_t>(FailureSite::kOpenTerminal) + kOutputNumber);
  OutputPlan plan;
  plan.file = std::move(file);
  return plan;
}

// Opens the output, or plans its replacement when it is a regular file or
// does not exist yet. The name's links are followed first: a link to a
// regular file has its target replaced and stays a link; a name that leads
// to anything else is written directly. An existing output must be
// writable: opening it for writing, without emptying it, proves that and
// tells what kind it is.
OutputPlan open_output(FileSystem& fs, const ConversionRequest& request, const FileIdentity& input) {
  if (request.output == kStandardStream) {
    OpenResult out = fs.open_descriptor(1);
    if (!out.file) throw open_failure(out.error, kOutputNumber);
    return direct_output(std::move(out.file), input, request.force);
  }
  check_system_file_name(fs, request.output, kOutputNumber);
  const ResolvedName resolved = fs.resolve(request.output);
  if (resolved.error != 0) throw open_failure(resolved.error, kOutputNumber);
  if (resolved.descriptor >= 0) {
    OpenResult out = fs.open_descriptor(resolved.descriptor);
    if (!out.file) throw open_failure(out.error, kOutputNumber);
    return direct_output(std::move(out.file), input, request.force);
  }
  OpenResult existing = fs.open(resolved.path, Access::kWriteOnly, false);
  if (existing.file) {
    const FileIdentity id = existing.file->identity();
    refuse_same_file(input, id);
    if (!id.regular) return direct_output(std::move(existing.file), input, request.force);
    existing.file->close();  // opened for the checks only, nothing written
    if (!request.force)
      throw Failure(messages::kPathFileAccess, static_cast<std::uint32_t>(FailureSite::kOpenExisting) + kOutputNumber,
                    EEXIST);
    return plan_replacement(fs, resolved.path, id);
  }
  if (existing.error != ENOENT) throw open_failure(existing.error, kOutputNumber);
  if (!fs.folder_of_exists(resolved.path))  // a link into a folder that is not there
    throw Failure(messages::kPathNotFound,
                  static_cast<std::uint32_t>(FailureSite::kOpenPathMissing) + kOutputNumber, ENOENT);
  OutputPlan plan;
  plan.target = resolved.path;
  if (const int e = create_temporary(fs, folder_prefix_of(resolved.path), kNewFilePermissions, plan); e != 0)
    throw file_failure(FileOperation::kCreate, e, FailureSite::kOpenTemporary, kOutputNumber);
  return plan;
}

// The finished events, read back from the temporary file, replace the
// output's bytes in place. Room for all of them is taken first where the
// file system can, so that a full medium leaves the old bytes; the signals
// that could end the program wait until the copy is whole.
void copy_into_output(FileSystem& fs, FileHandle& finished, const std::string& target, std::uint64_t size) {
  auto fail = [](FileOperation op, int e) { return file_failure(op, e, FailureSite::kCopyOutput); };
  const SignalsHeld held;
  if (const int e = finished.rewind(); e != 0) throw fail(FileOperation::kRead, e);
  OpenResult opened = fs.open(target, Access::kWriteOnly, false);
  if (!opened.file) throw fail(FileOperation::kOpen, opened.error);
  FileHandle& out = *opened.file;
  if (const int e = out.reserve(size); e != 0 && e != EOPNOTSUPP) {
    out.close();
    throw fail(FileOperation::kWrite, e);
  }
  std::vector<std::uint8_t> block(kCopyBlock);
  int error = 0;
  for (std::uint64_t copied = 0; copied < size && error == 0;) {
    const IoResult r = finished.read(block);
    if (r.error == EINTR) continue;  // the run is complete: a late signal does not stop the copy
    if (r.error != 0 || r.count == 0) {
      error = r.error != 0 ? r.error : EIO;
      break;
    }
    std::span<const std::uint8_t> bytes(block.data(), r.count);
    while (!bytes.empty()) {
      const IoResult w = out.write(bytes);
      bytes = bytes.subspan(w.count);
      if (w.error == EINTR) continue;
      if (w.error != 0 || w.count == 0) {
        error = w.error != 0 ? w.error : ENOSPC;
        break;
      }
    }
    copied += r.count;
  }
  if (error == 0) error = out.truncate(size);
  if (error == 0) error = out.sync();
  const int closed = out.close();
  if (error == 0) error = closed;
  if (error != 0) throw fail(FileOperation::kWrite, error);
}

// Gives the finished unnamed file the output's name. An existing output is
// replaced in one rename from a name of the folder that lives only between
// two system calls, with the signals that could end the process held back.
void link_into_place(FileSystem& fs, FileHandle& finished, const OutputPlan& plan) {
  auto fail = [](int e) { return file_failure(FileOperation::kCreate, e, FailureSite::kReplaceOutput); };
  if (!plan.replaces) {
    if (const int e = finished.link_as(plan.target); e != 0) throw fail(e);
    return;
  }
  const SignalsHeld held;
  std::mt19937_64 random(std::random_device{}());
  int error = EEXIST;
  for (int attempt = 0; attempt < kTemporaryAttempts && error == EEXIST; ++attempt) {
    const std::string name = temporary_name(folder_prefix_of(plan.target), random);
    error = finished.link_as(name);
    if (error != 0) continue;
    error = fs.rename(name, plan.target);
    if (error != 0) fs.remove(name);
    break;
  }
  if (error != 0) throw fail(error);
}

// Brings the finished events to the output's name and closes the files. A
// file that replaces another reaches the medium first, so that a crash
// cannot leave an empty file where a good old one was; a new name loses
// nothing and is not made to wait.
void finish_output(FileSystem& fs, OpenFiles& files, OutputPlan& plan, std::uint64_t size) {
  FileHandle& finished = *files.output;
  if (plan.replaces && plan.finish != Finish::kCopyInPlace) {
    if (const int e = finished.sync(); e != 0) throw file_failure(FileOperation::kWrite, e, FailureSite::kSyncOutput);
  }
  switch (plan.finish) {
    case Finish::kDirect:
      break;
    case Finish::kLinkUnnamed:
      link_into_place(fs, finished, plan);
      break;
    case Finish::kRenameNamed:
      files.close_all();
      if (const int e = fs.rename(plan.temporary, plan.target); e != 0)
        throw file_failure(FileOperation::kCreate, e, FailureSite::kReplaceOutput);
      forget_temporary_file();
      plan.temporary.clear();
      break;
    case Finish::kCopyInPlace:
      copy_into_output(fs, finished, plan.target, size);
      break;
  }
  files.close_all();
  if (!plan.temporary.empty()) {  // copied: the temporary file has done its work
    fs.remove(plan.temporary);
    forget_temporary_file();
    plan.temporary.clear();
  }
}

// True for the sites whose failure concerns the output rather than the input.
bool concerns_output(std::uint32_t address) {
  const std::uint32_t unit = address & 0xFFFF'0000;
  if (unit == 0x1100'0000) return (address & 0xF) == kOutputNumber || address == static_cast<std::uint32_t>(FailureSite::kOpenSameFile);
  if (unit == 0x1200'0000) return (address & 0xF) == kOutputNumber;
  return false;
}

// The system's own words for a failure, or ours where it has none.
std::string reason_for(const Failure& failure) {
  if (failure.error != 0) return std::strerror(failure.error);
  switch (static_cast<FailureSite>(failure.address & 0xFFFF'FFF0)) {
    case FailureSite::kOpenEmptyName:
      return "empty file name";
    case FailureSite::kOpenSameFile:
      return "input and output are the same file";
    default:
      break;
  }
  return "cannot be converted";
}

// One line in the Unix form: program, file, reason, then the report for
// those who know it; or how to force what was refused. `spare_folder` is
// the temporary folder, named when it could not take the events either.
std::string failure_line(const Failure& failure, const ConversionRequest& request, const std::string& spare_folder) {
  const bool output = concerns_output(failure.address);
  std::string line = "logtoevt: " + shown_file_name(output ? request.output : request.input, output) + ": ";
  const auto site = static_cast<FailureSite>(failure.address & 0xFFFF'FFF0);
  if (site == FailureSite::kOpenSpareTemporary)
    line += "its folder takes no new file, nor does the temporary folder " +
            (spare_folder == kStandardStream ? spare_folder : shown_file_name(spare_folder, true)) + ": ";
  if (site == FailureSite::kOpenExisting) return line + reason_for(failure) + " (use -f or --force to replace it)\n";
  if (site == FailureSite::kOpenTerminal)
    return line + "is a terminal, and the event stream is binary (use -f or --force to write it there)\n";
  return line + reason_for(failure) + " (" + failure_report_line(failure) + ")\n";
}

// --help shows both forms of the command line in its usage lines.
class UsageFormatter final : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override { return std::string(kUsageLine); }
};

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

// Why the value of -j is no number of conversions, or "": digits only,
// not 0, and within what an unsigned number holds (more than the batch
// runs at once anyway).
std::string jobs_problem(const std::string& value) {
  const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
  const std::size_t first = value.find_first_not_of('0');
  const std::string quoted = "'" + value + "'";
  if (!digits || first == std::string::npos) return quoted + " is not a number of conversions at once (1 or more)";
  const bool fits = value.size() - first <= std::numeric_limits<unsigned>::digits10;
  if (!fits) return quoted + " is too many conversions at once";
  return {};
}

// Why the value of a byte budget is no number of bytes, or "".
std::string bytes_problem(const std::string& value) {
  const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
  const std::size_t first = value.find_first_not_of('0');
  const std::string quoted = "'" + value + "'";
  if (!digits || first == std::string::npos) return quoted + " is not a number of bytes (1 or more)";
  if (value.size() - first > std::numeric_limits<std::uint64_t>::digits10) return quoted + " is too many bytes";
  return {};
}

// The arguments of a run, or the exit status when the program ends while
// parsing them.
std::optional<CommandLine> parse_arguments(int argc, char** argv, int& status) {
  CLI::App app{
      "Converts a YM2612 register log into the event stream of five voices.\n"
      "Without OUTPUT it writes INPUT's name with .evt in place of its extension,\n"
      "beside it. Started without arguments, it asks for the two file names.\n"
      "With -o DIR it converts every FILE into DIR/NAME.evt, several at once.\n",
      "logtoevt"};
  app.formatter(std::make_shared<UsageFormatter>());
  CommandLine line;
  ConversionRequest& request = line.request;
  const CLI::Option* folder_option =
      app.add_option("-o,--output-dir", line.folder, "Convert every FILE into DIR/NAME.evt (DIR must exist)")
          ->type_name("DIR");
  app.add_option("-j,--jobs", line.jobs,
                 "Conversions at once in a batch (default: the usable processors; at most " +
                     std::to_string(kThreadsWithTemporaryFiles) + ")")
      ->type_name("N")
      ->check(CLI::Validator(jobs_problem, "", "COUNT"));
  app.add_flag("-f,--force", request.force, "Replace an existing output; write to a terminal");
  app.add_flag("-q,--quiet", line.quiet, "Print failures only: no warnings, no summary of a batch");
  app.add_flag("--strict", request.strict, "A warning fails its file: the output is not replaced");
  app.add_flag("--stats", line.stats, "Print the budget report of each file on standard error");
  app.add_option("--stats-json", line.stats_json, "Write the budget report as JSON Lines; - is standard output")
      ->type_name("FILE");
  std::string channels;
  app.add_option("--channels", channels,
                 "The chip's FM channels of voices 1 to 5, in voice order (default 1,2,3,4,5; channel 6 "
                 "is port 1's third)")
      ->type_name("LIST")
      ->check(CLI::Validator(
          [](const std::string& value) {
            std::array<int, kVoices> parsed{};
            return parse_voice_channels(value, parsed);
          },
          "", "CHANNELS"));
  app.add_flag("--keep-end", request.keep_end,
               "End the stream with the idle ticks after the last change (the report's trailing idle "
               "ticks), so that a driver looping it keeps the beat");
  app.add_option("--max-frame-bytes", request.max_frame_bytes,
                 "Warn of each frame over N bytes, the buffer a driver reads a frame's events into")
      ->type_name("N")
      ->check(CLI::Validator(bytes_problem, "", "BYTES"));
  app.add_option("--max-bytes", request.max_bytes, "Warn of a stream over N bytes")
      ->type_name("N")
      ->check(CLI::Validator(bytes_problem, "", "BYTES"));
  app.add_option("FILE", line.files, "INPUT [OUTPUT], or with -o the register logs; - is standard input or output")
      ->required()
      ->type_name("");
  app.set_version_flag("--version", std::string("logtoevt ") + std::string(version()));
  app.footer(
      "Exit status: 0 converted, 1 failed (a line on standard error names the file\n"
      "and the reason), 2 wrong usage, 130, 129, 143 interrupted by SIGINT, SIGHUP,\n"
      "SIGTERM, 141 the reader of the output went away. A failed run leaves an\n"
      "existing output file as it was.\n");
  if (const std::optional<int> end = parse_or_exit(app, argc, argv, kUsageLine)) {
    status = *end;
    return std::nullopt;
  }
  if (!channels.empty()) parse_voice_channels(channels, request.channels);
  if (folder_option->count() != 0 && line.folder.empty()) {
    status = usage_error("-o: an empty name is no folder");
    return std::nullopt;
  }
  if (line.folder.empty() && line.files.size() > 2) {
    status = usage_error("The following argument was not expected: " + line.files[2] + " (a batch needs -o DIR)");
    return std::nullopt;
  }
  // INPUT alone: NAME.evt beside it, as other converters name their output
  if (line.folder.empty() && line.files.size() == 1) {
    line.files.push_back(output_name_beside(line.files[0]));
    if (line.files[1] == line.files[0] && line.files[0] != kStandardStream) {
      status = usage_error(shown_file_name(line.files[0], false) +
                           ": already ends in .evt, so it would be its own output (name the OUTPUT)");
      return std::nullopt;
    }
  }
  if (line.folder.empty() && line.jobs != 0) {
    status = usage_error("-j is for a batch (-o DIR)");
    return std::nullopt;
  }
  if (line.folder.empty()) {
    request.input = line.files[0];
    request.output = line.files[1];
    if (line.stats_json == kStandardStream && request.output == kStandardStream) {
      status = usage_error("--stats-json -: the events already go to standard output");
      return std::nullopt;
    }
  }
  // the JSON report needs the counted stream as much as --stats does
  request.stats = line.stats || !line.stats_json.empty() || request.max_frame_bytes != 0;
  return line;
}

// Help text is kept to this many columns, a terminal's usual width.
constexpr std::size_t kHelpWidth = 80;

// The first argument before "--" that names no option of `app`, or gives a
// value to an option that takes none ("--stats=1"), as the usage error
// says it; empty when every option is known and used as it is meant.
std::string misused_option(const CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-') continue;  // a name, or "-" for a standard stream
    if (arg[1] == '-') {
      const std::size_t equals = arg.find('=');
      const std::string option = arg.substr(0, equals);
      const CLI::Option* opt = app.get_option_no_throw(option);
      if (opt == nullptr) return "unknown option '" + option + "'";
      const bool takes_value = opt->get_expected_max() != 0;
      if (!takes_value && equals != std::string::npos) return "option '" + option + "' takes no value";
      if (takes_value && equals == std::string::npos) ++i;  // its value, which may begin with '-'
      continue;
    }
    // short options, several of them in one argument as in "-hV"
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const std::string option = {'-', arg[k]};
      const CLI::Option* opt = app.get_option_no_throw(option);
      if (opt == nullptr) return "unknown option '" + option + "'";
      if (opt->get_expected_max() == 0) continue;
      if (k + 1 == arg.size()) ++i;  // the value is the next argument
      break;                         // or the rest of this one
    }
  }
  return {};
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

// True once Ctrl-C has been pressed.
bool was_interrupted(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

// The inputs and outputs that a run would read and write.
std::pair<std::vector<std::string>, std::vector<std::string>> files_of(const CommandLine& line) {
  if (line.folder.empty()) return {{line.request.input}, {line.request.output}};
  std::vector<std::string> outputs;
  for (const std::string& input : line.files) outputs.push_back(batch_output_name(line.folder, input));
  return {line.files, outputs};
}

// Opens the file of --stats-json, which must be none of the inputs and
// outputs: opening it empties what it held. A new file is checked once it
// exists too, since an output's name may lead to it through a link. The
// exit status when the run ends here.
std::optional<int> open_report_file(const CommandLine& line, JsonLines& json) {
  FileSystem& fs = posix_file_system();
  const auto [inputs, outputs] = files_of(line);
  if (const std::string refusal = refuse_report_file(fs, line.stats_json, inputs, outputs); !refusal.empty())
    return usage_error(refusal);
  const bool existed = line.stats_json == kStandardStream || fs.look_up(line.stats_json).has_value();
  if (!json.open(line.stats_json)) return kExitFailure;
  if (existed) return std::nullopt;
  if (const std::string refusal = refuse_report_file(fs, line.stats_json, inputs, outputs); !refusal.empty()) {
    json.close();
    fs.remove(fs.resolve(line.stats_json).path);  // the file just made, a link's target
    return usage_error(refusal);
  }
  return std::nullopt;
}

}  // namespace

std::string parse_voice_channels(const std::string& text, std::array<int, kVoices>& channels) {
  const std::string quoted = "'" + text + "'";
  std::array<int, kVoices> parsed{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    if (item.size() != 1 || item[0] < '0' || item[0] > '9')
      return quoted + " is not a list of channels (five of 1 to 6, such as 1,2,3,4,6)";
    if (count == parsed.size()) return quoted + " names more than five channels, one for each voice";
    parsed[count++] = item[0] - '0';
    if (comma == text.size()) break;
    start = comma + 1;
  }
  if (count != parsed.size()) return quoted + " names " + std::to_string(count) + " of the five channels, one for each voice";
  if (const std::string problem = channels_problem(parsed); !problem.empty()) return quoted + ": " + problem;
  channels = parsed;
  return {};
}

int usage_error(std::string_view problem) {
  std::fprintf(stderr, "logtoevt: %.*s\n%.*sTry 'logtoevt --help' for more information.\n",
               static_cast<int>(problem.size()), problem.data(), static_cast<int>(kUsageLine.size()), kUsageLine.data());
  return kExitUsage;
}

std::optional<int> parse_or_exit(CLI::App& app, int argc, char** argv, std::string_view usage_line) {
  const std::string& name = app.get_name();
  auto usage_error = [&](const std::string& problem) {
    std::fprintf(stderr, "%s: %s\n%.*sTry '%s --help' for more information.\n", name.c_str(), problem.c_str(),
                 static_cast<int>(usage_line.size()), usage_line.data(), name.c_str());
    return kExitUsage;
  };
  // named before anything else: a missing argument may only be the word
  // that a mistyped option took
  if (const std::string problem = misused_option(app, argc, argv); !problem.empty()) return usage_error(problem);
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

ConversionOutcome convert_files(FileSystem& fs, const ConversionRequest& request, const std::atomic<bool>* stop) {
  // Declared before the failure path so that it can still flush them.
  OpenFiles files;
  OutputPlan plan;
  // Whatever ends a run early leaves no temporary file and the old output.
  auto abandon = [&] {
    files.close_all_quietly();
    if (!plan.temporary.empty()) {
      fs.remove(plan.temporary);
      forget_temporary_file();
    }
  };
  try {
    files.input = open_input(fs, request.input);
    plan = open_output(fs, request, files.input->identity());
    files.output = std::move(plan.file);
    ConverterOptions options;
    options.channels = request.channels;
    options.keep_end = request.keep_end;
    options.max_frame_bytes = request.max_frame_bytes;
    options.max_bytes = request.max_bytes;
    const Report report = convert_open_files(files, stop, request.stats, options);
    if (was_interrupted(stop)) throw BreakRequest{};
    ConversionOutcome done;
    done.report = report;
    if (request.strict && done.warned()) {
      abandon();  // the old output stays
      done.status = kExitFailure;
      done.diagnostics = warning_line(request.input, report, true);
      return done;
    }
    finish_output(fs, files, plan, report.bytes_out);
    return done;
  } catch (const Failure& failure) {
    abandon();
    // an interrupted open or read fails too; the interrupt is what ended it
    if (was_interrupted(stop)) return {kExitInterrupted, {}};
    // the reader of the stream went away: quiet, as filters are
    if (failure.error == EPIPE && failure.address == static_cast<std::uint32_t>(FailureSite::kWriteEvent))
      return {kExitBrokenPipe, {}};
    return {kExitFailure, failure_line(failure, request, fs.temporary_folder())};
  } catch (const BreakRequest&) {
    abandon();
    return {kExitInterrupted, {}};
  }
}

int run_command_line(int argc, char** argv) {
  int status = 0;
  const std::optional<CommandLine> line = parse_arguments(argc, argv, status);
  if (!line) return status;
  const BatchRequest batch{line->files, line->folder, line->jobs, line->request};
  // a batch that cannot be is refused before anything is written, the
  // report's file too
  if (!line->folder.empty())
    if (const std::string refusal = refuse_batch(posix_file_system(), batch); !refusal.empty())
      return usage_error(refusal);
  JsonLines json;
  if (!line->stats_json.empty()) {
    if (const std::optional<int> end = open_report_file(*line, json)) return *end;
  }
  const std::atomic<bool>* stop = install_interrupt_handling();
  FileReporter reporter({line->quiet, line->stats, line->request.strict, !line->folder.empty()}, json);
  if (!line->folder.empty()) {
    status = run_batch(posix_file_system(), batch, reporter, stop);
  } else {
    const ConversionOutcome outcome = convert_files(posix_file_system(), line->request, stop);
    reporter.report(0, line->request.input, line->request.output, outcome);
    status = outcome.status;
  }
  // a lost report fails the run; one whose reader went away ends it as
  // the events' reader would, unless a signal or a failure said more
  if (const int report = json.close(); report != 0 && (status == 0 || report == kExitFailure))
    status = std::max(status, report);
  // 128 + the signal, as shells report a run that a signal ended
  if (status == kExitInterrupted) return 128 + interrupting_signal();
  return status;
}

}  // namespace logtoevt
