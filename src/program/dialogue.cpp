#include "program/dialogue.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <optional>

#include "platform/output_file.h"
#include "platform/signals.h"
#include "program/file_errors.h"

namespace logtoevt {

namespace {

constexpr std::string_view kKeyPrompt = "Hit any key to return to system";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// A wildcard, a control character or NUL cannot be part of a file name.
bool is_bad_name(const std::string& name) {
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '*' || c == '?' || c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// A file that the file system would open for reading only. It opens, and
// every write is refused with the errno that refused its write access; it
// is never emptied.
class ReadOnlyFile final : public FileHandle {
 public:
  ReadOnlyFile(std::unique_ptr<FileHandle> file, int write_refusal)
      : file_(std::move(file)), write_refusal_(write_refusal) {}
  IoResult read(std::span<std::uint8_t> into) override { return file_->read(into); }
  IoResult write(std::span<const std::uint8_t>) override { return {0, write_refusal_}; }
  int close() override { return file_->close(); }
  FileIdentity identity() override { return file_->identity(); }
  int truncate(std::uint64_t) override { return 0; }
  bool is_terminal() override { return file_->is_terminal(); }

 private:
  std::unique_ptr<FileHandle> file_;
  int write_refusal_;
};

// The key prompt, shown only when the console is really the console.
void show_key_prompt(Console& console) {
  if (console.redirected()) return;
  console.print("\n");
  console.print(kKeyPrompt);
  console.wait_for_key();
  console.print("\n");
}

// Tries read-write, write-only, then read-only access to an existing file.
// When all three are refused, the read-write refusal is the one reported.
OpenResult open_existing(FileSystem& fs, const std::string& name) {
  OpenResult read_write = fs.open(name, Access::kReadWrite, false);
  if (read_write.file || read_write.error == ENOENT) return read_write;
  OpenResult write_only = fs.open(name, Access::kWriteOnly, false);
  if (write_only.file || write_only.error == ENOENT) return write_only;
  OpenResult read_only = fs.open(name, Access::kReadOnly, false);
  if (read_only.error == ENOENT) return read_only;
  if (read_only.file) return {std::make_unique<ReadOnlyFile>(std::move(read_only.file), write_only.error), 0};
  return {nullptr, read_write.error};
}

// A FIFO opened for reading and writing would hold both of its ends itself:
// the input would never see the end of the log when its writer finishes, and
// the output would swallow events when no reader is there. So a FIFO is
// opened for its one direction, waiting for its other end as FIFOs do.
std::unique_ptr<FileHandle> open_pipe(FileSystem& fs, const std::string& name, int number) {
  OpenResult one_way = fs.open(name, number == 1 ? Access::kReadOnly : Access::kWriteOnly, false);
  if (one_way.file) return std::move(one_way.file);
  // opening a FIFO waits for its other end; only an interrupt breaks that
  if (one_way.error == EINTR) throw BreakRequest{};
  throw file_failure(FileOperation::kOpen, one_way.error, FailureSite::kOpenOther, number);
}

// Where a missing file is created: a symbolic link to a missing file has
// its target created, in the target's folder, which must exist.
std::string name_to_create(FileSystem& fs, const std::string& name, int number) {
  const ResolvedName resolved = fs.resolve(name);
  if (resolved.error != 0) throw open_failure(resolved.error, number);
  if (resolved.descriptor >= 0 || resolved.path == name) return name;
  if (!fs.folder_of_exists(resolved.path))
    throw Failure(messages::kPathNotFound, address_at(FailureSite::kOpenPathMissing, number), ENOENT);
  return resolved.path;
}

// Creates a missing file empty and opens it for reading and writing.
std::unique_ptr<FileHandle> create_data_file(FileSystem& fs, const std::string& name, int number) {
  const std::string target = name_to_create(fs, name, number);
  OpenResult created = fs.open(target, Access::kReadWrite, true);
  if (created.file) return std::move(created.file);
  if (created.error == EEXIST) {  // appeared meanwhile: open it after all
    OpenResult again = open_existing(fs, target);
    if (again.file) return std::move(again.file);
    created.error = again.error;
  }
  throw file_failure(FileOperation::kCreate, created.error, FailureSite::kOpenCreate, number);
}

// True when the terminal is the console's: that of standard input or
// output, or the process's controlling terminal (/dev/tty).
bool is_console_terminal(FileSystem& fs, const FileIdentity& terminal) {
  for (const int fd : {0, 1}) {
    const OpenResult console = fs.open_descriptor(fd);
    if (console.file && console.file->is_terminal() && same_file(terminal, console.file->identity())) return true;
  }
  const OpenResult controlling = fs.open("/dev/tty", Access::kReadOnly, false);
  return controlling.file && same_file(terminal, controlling.file->identity());
}

}  // namespace

ParsedAnswer parse_answer(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && is_blank(line[i])) ++i;
  ParsedAnswer answer;
  if (i < line.size() && line[i] == '"') {
    const std::size_t close = line.find('"', i + 1);
    answer.name = std::string(line.substr(i + 1, close == std::string_view::npos ? close : close - i - 1));
    if (close == std::string_view::npos) return answer;
    std::size_t j = close + 1;
    while (j < line.size() && is_blank(line[j])) ++j;
    answer.redo = j < line.size();
    return answer;
  }
  const std::size_t comma = line.find(',', i);
  std::string_view name = line.substr(i, comma == std::string_view::npos ? comma : comma - i);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  answer.name = std::string(name);
  answer.redo = comma != std::string_view::npos;
  return answer;
}

std::string ask_file_name(Console& console, std::string_view prompt) {
  console.print(prompt);
  std::string line;
  while (true) {
    console.print("? ");
    switch (console.read_line(line)) {
      case LineEnd::kEnter:
        break;
      case LineEnd::kEndOfInput:
        throw Failure(messages::kInputPastEnd, FailureSite::kAnswerEndOfInput);
      case LineEnd::kBreak:
        throw BreakRequest{};
      case LineEnd::kError:
        throw Failure(messages::kPathFileAccess, FailureSite::kAnswerRead);
    }
    ParsedAnswer answer = parse_answer(line);
    if (!answer.redo) return std::move(answer.name);
    console.print("Redo from start\n");
  }
}

void check_data_file_name(FileSystem& fs, const std::string& name, int number) {
  if (!name.empty() && is_bad_name(name))
    throw Failure(messages::kBadFileName, address_at(FailureSite::kOpenBadName, number));
  check_system_file_name(fs, name, number);
}

void refuse_console_file(FileSystem& fs, FileHandle& file, int number) {
  const FileIdentity file_id = file.identity();
  // the console's own screen: the bytes of the stream would be taken for
  // text and control sequences, in among the dialogue's. Another terminal
  // (a serial line to a player, another pty) is a destination like a file.
  if (number == kOutputFile && file.is_terminal()) {
    if (is_console_terminal(fs, file_id))
      throw Failure(messages::kPathFileAccess, address_at(FailureSite::kOpenTerminal, number));
    return;
  }
  if ((!file_id.regular && !file_id.pipe) || file_id.inode == 0) return;
  for (const int fd : {0, 1}) {
    const OpenResult console = fs.open_descriptor(fd);
    if (!console.file) continue;  // closed when the program started: it is no file of the console
    if (same_file(file_id, console.file->identity()))
      throw Failure(messages::kPathFileAccess, address_at(FailureSite::kOpenConsoleFile, number));
  }
}

std::unique_ptr<FileHandle> open_data_file(FileSystem& fs, const std::string& name, int number) {
  check_data_file_name(fs, name, number);
  if (fs.names_pipe(name)) return open_pipe(fs, name, number);
  OpenResult existing = open_existing(fs, name);
  if (existing.file) return std::move(existing.file);
  if (existing.error == ENOENT) return create_data_file(fs, name, number);
  throw open_failure(existing.error, number);
}

void open_both(FileSystem& fs, const std::string& in_name, const std::string& out_name, OpenFiles& files) {
  files.input = open_data_file(fs, in_name, 1);
  refuse_console_file(fs, *files.input, 1);
  files.owned_output = open_data_file(fs, out_name, 2);
  files.output = files.owned_output.get();
  const FileIdentity out_id = files.output->identity();
  refuse_same_file(files.input->identity(), out_id);
  refuse_console_file(fs, *files.output, 2);
  if (!out_id.regular) return;
  if (const int e = files.output->truncate(); e != 0)
    throw file_failure(FileOperation::kWrite, e, FailureSite::kOpenTruncate);
}

void report_failure(Console& console, const Failure& failure, OpenFiles& files) {
  console.print("\n");
  console.print(failure_report_line(failure));
  console.print("\n");
  files.close_all_quietly();
  show_key_prompt(console);
}

void report_break(Console& console, OpenFiles& files) {
  try {
    files.close_all();  // the events so far are kept, or their loss reported
  } catch (const Failure& failure) {
    report_failure(console, failure, files);
    return;
  }
  // A termination signal ends the process once the files are safe; the
  // caller lets the signal take its course, with no text and no key.
  if (interrupting_signal() != SIGINT) return;
  // the key prompt begins with its own line break; without it the text
  // ends right after "*Break*"
  console.print("*Break*");
  show_key_prompt(console);
}

int run_main_sequence(Console& console, FileSystem& fs, const std::atomic<bool>* stop) {
  // Declared before the failure path so that it can still flush them.
  OpenFiles files;
  try {
    console.print("\n");
    const std::string in_name = ask_file_name(console, "infile ");
    const std::string out_name = ask_file_name(console, "outfile ");
    console.print("\n");
    console.print("Opening files...\n");
    open_both(fs, in_name, out_name, files);
    console.print("Converting...\n");
    console.print("\n");
    convert_open_files(files, stop, false);
    files.close_all();
  } catch (const Failure& failure) {
    report_failure(console, failure, files);
  } catch (const BreakRequest&) {
    report_break(console, files);
  }
  return 0;
}

}  // namespace logtoevt
