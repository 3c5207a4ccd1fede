#include "program/dialogue.h"

#include <gtest/gtest.h>

#include <cctype>
#include <deque>

#include "fault_injection.h"
#include "logtoevt/logtoevt.h"

namespace logtoevt {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Fault;
using testing::FaultAt;
using testing::FaultyFileSystem;

TEST(ParseAnswer, Table) {
  struct Case {
    std::string line;
    std::string name;
    bool redo;
  };
  const Case cases[] = {
      {"song.log", "song.log", false},
      {"  song.log  ", "song.log", false},
      {"\t\n song.log", "song.log", false},
      {"\"my song.log\"", "my song.log", false},
      {"\"  padded  \"  ", "  padded  ", false},
      {"\"unclosed name ", "unclosed name ", false},
      {"\"a\" b", "a", true},
      {"\"a\",b", "a", true},
      {"a,b", "a", true},
      {"a,", "a", true},
      {"name\t", "name\t", false},
      {"name \t ", "name \t", false},
      {"", "", false},
      {"   ", "", false},
      {"\"\"", "", false},
      {"in ner", "in ner", false},
      {"a\"b", "a\"b", false},
  };
  for (const Case& c : cases) {
    const ParsedAnswer a = parse_answer(c.line);
    EXPECT_EQ(a.name, c.name) << "[" << c.line << "]";
    EXPECT_EQ(a.redo, c.redo) << "[" << c.line << "]";
  }
}

// Answers from a list, the screen as one string.
class ScriptedConsole final : public Console {
 public:
  ScriptedConsole(std::deque<std::string> answers, bool redirected)
      : answers_(std::move(answers)), redirected_(redirected) {}
  void print(std::string_view text) override { screen += text; }
  LineEnd read_line(std::string& line) override {
    if (answers_.empty()) return LineEnd::kEndOfInput;
    line = answers_.front();
    answers_.pop_front();
    screen += line + "\n";
    return LineEnd::kEnter;
  }
  bool redirected() const override { return redirected_; }
  void wait_for_key() override { ++keys_waited; }

  std::string screen;
  int keys_waited = 0;

 private:
  std::deque<std::string> answers_;
  bool redirected_;
};

// A log whose events fill several of the writer's blocks: every frame keys
// channels 1 to 5 on or off (key register channel fields 0, 1, 2, 4, 5).
const Bytes& long_log() {
  static const Bytes log = [] {
    Bytes bytes;
    for (int i = 0; i < 28000; ++i) {
      const int key = i % 2 == 0 ? 0xF0 : 0x00;
      for (const int field : {0, 1, 2, 4, 5})
        bytes.insert(bytes.end(), {1, 0x28, static_cast<std::uint8_t>(key | field)});
      bytes.push_back(0);
    }
    return bytes;
  }();
  return log;
}

const Bytes& long_log_events() {
  static const Bytes events = convert(long_log());
  return events;
}

constexpr const char* kSession = "\ninfile ? in.log\noutfile ? out.evt\n\nOpening files...\n";

// The dialogue, the report and the key prompt of one run over `fs`.
struct DialogueRun {
  ScriptedConsole console;
  int status;

  DialogueRun(FaultyFileSystem& fs, bool redirected = true, const std::atomic<bool>* stop = nullptr)
      : console({"in.log", "out.evt"}, redirected), status(run_main_sequence(console, fs, stop)) {}
};

// The screen must end with the report of `message` and nothing after it:
// "MESSAGE in module LOGTOEVT at address XXXX:XXXX" after an empty line.
void expect_report(const std::string& screen, const std::string& message) {
  const std::string head = "\n\n" + message + " in module LOGTOEVT at address ";
  const std::size_t at = screen.size() - std::min(screen.size(), head.size() + 10);
  ASSERT_EQ(screen.substr(at, head.size()), head) << screen;
  const std::string address = screen.substr(at + head.size());
  EXPECT_EQ(address.size(), 10u) << screen;
  for (std::size_t i = 0; i < address.size(); ++i) {
    const char c = address[i];
    const bool expected = i == 4 ? c == ':' : i == 9 ? c == '\n' : std::isxdigit(c) && !std::islower(c);
    EXPECT_TRUE(expected) << "address " << address;
  }
}

Bytes prefix(const Bytes& bytes, std::size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

// Faults at opening: every access to an existing file refused the same way,
// or the creation of a missing one.
TEST(FailureTable, OpeningFaults) {
  struct Case {
    const char* what;
    std::string name;  // the file that fails
    bool exists;       // there before the run: every access refused; else its creation fails
    int error;
    std::string message;
  };
  const Case cases[] = {
      {"device error on the input", "in.log", true, EIO, "Device I/O error"},
      {"no medium for the output", "out.evt", true, ENOMEDIUM, "Disk not ready"},
      {"device not there", "out.evt", true, ENXIO, "Disk not ready"},
      {"no such device", "in.log", true, ENODEV, "Disk not ready"},
      {"unknown medium", "out.evt", true, EMEDIUMTYPE, "Disk-media error"},
      {"sharing conflict", "out.evt", true, ETXTBSY, "Permission denied"},
      {"lock conflict", "in.log", true, EAGAIN, "Permission denied"},
      {"access refused", "out.evt", true, EACCES, "Path/File access error"},
      {"operation not permitted", "out.evt", true, EPERM, "Path/File access error"},
      {"name too long", "in.log", true, ENAMETOOLONG, "Bad file name"},
      {"folder vanished", "out.evt", true, ENOTDIR, "Path not found"},
      {"directory full", "out.evt", false, ENOSPC, "Too many files"},
      {"quota of entries", "in.log", false, EDQUOT, "Too many files"},
      {"write-protected medium", "out.evt", false, EROFS, "Permission denied"},
      {"creation refused", "out.evt", false, EACCES, "Path/File access error"},
      {"byte the file system forbids", "out.evt", false, EILSEQ, "Bad file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultyFileSystem fs;
    fs.files["in.log"] = long_log();
    if (c.exists) {
      fs.files[c.name] = {7, 7, 7};
    } else {
      fs.files.erase(c.name);
    }
    if (c.exists) {
      for (const FaultAt at : {FaultAt::kOpenReadWrite, FaultAt::kOpenWriteOnly, FaultAt::kOpenReadOnly})
        fs.faults.push_back({c.name, at, c.error});
    } else {
      fs.faults.push_back({c.name, FaultAt::kCreate, c.error});
    }
    DialogueRun run(fs);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.console.screen.starts_with(kSession)) << run.console.screen;
    expect_report(run.console.screen, c.message);
    EXPECT_EQ(fs.open_handles, 0);
    if (c.name == "out.evt" && c.exists) {
      EXPECT_EQ(fs.files["out.evt"], Bytes({7, 7, 7}));
    }
    if (c.name != "in.log") {
      EXPECT_EQ(fs.files["in.log"], long_log());
    }
  }
}

// A file that only opens for reading: as the input it converts; as the
// output it opens, is left as it was, and the first event byte fails.
TEST(FailureTable, FileThatOpensOnlyForReading) {
  struct Case {
    const char* what;
    std::string name;
    int error;
    std::string message;  // empty: the run ends normally
  };
  const Case cases[] = {
      {"read-only input", "in.log", EACCES, ""},
      {"input on a write-protected medium", "in.log", EROFS, ""},
      {"read-only output", "out.evt", EACCES, "Path/File access error"},
      {"output on a write-protected medium", "out.evt", EROFS, "Permission denied"},
      {"output in use", "out.evt", ETXTBSY, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultyFileSystem fs;
    fs.files["in.log"] = long_log();
    fs.files["out.evt"] = {7, 7, 7};
    fs.faults = {{c.name, FaultAt::kOpenReadWrite, c.error}, {c.name, FaultAt::kOpenWriteOnly, c.error}};
    DialogueRun run(fs);
    EXPECT_EQ(fs.open_handles, 0);
    EXPECT_EQ(fs.files["in.log"], long_log());
    if (c.message.empty()) {
      EXPECT_EQ(run.console.screen, std::string(kSession) + "Converting...\n\n");
      EXPECT_EQ(fs.files["out.evt"], long_log_events());
    } else {
      expect_report(run.console.screen, c.message);
      EXPECT_EQ(fs.files["out.evt"], Bytes({7, 7, 7}));
    }
  }
}

// Faults while converting and closing: every event byte before the fault
// stays in the output, and both files are closed.
TEST(FailureTable, ConversionFaultsKeepEveryByteWrittenBefore) {
  const Bytes& all = long_log_events();
  ASSERT_GT(all.size(), 2 * kEventBlockSize);
  const std::size_t mid = kEventBlockSize + 1234;  // inside the second block
  struct Case {
    const char* what;
    Fault fault;
    std::string message;
    Bytes kept;
  };
  const Case cases[] = {
      {"device error reading",
       {"in.log", FaultAt::kRead, EIO, 100001},
       "Device I/O error",
       convert(prefix(long_log(), 100001))},
      {"medium gone while reading",
       {"in.log", FaultAt::kRead, ENOMEDIUM, 5},
       "Disk not ready",
       convert(prefix(long_log(), 5))},
      {"other error reading",
       {"in.log", FaultAt::kRead, EBADF, 4096},
       "Path/File access error",
       convert(prefix(long_log(), 4096))},
      {"disk full", {"out.evt", FaultAt::kWrite, ENOSPC, mid}, "Disk full", prefix(all, mid)},
      {"quota full", {"out.evt", FaultAt::kWrite, EDQUOT, mid}, "Disk full", prefix(all, mid)},
      {"file too large", {"out.evt", FaultAt::kWrite, EFBIG, mid}, "Disk full", prefix(all, mid)},
      {"short write", {"out.evt", FaultAt::kWrite, 0, mid}, "Disk full", prefix(all, mid)},
      {"short write of the first block", {"out.evt", FaultAt::kWrite, 0, 17}, "Disk full", prefix(all, 17)},
      {"device error writing", {"out.evt", FaultAt::kWrite, EIO, mid}, "Device I/O error", prefix(all, mid)},
      {"medium unknown writing", {"out.evt", FaultAt::kWrite, EMEDIUMTYPE, 0}, "Disk-media error", {}},
      {"write-protected while writing",
       {"out.evt", FaultAt::kWrite, EROFS, mid},
       "Permission denied",
       prefix(all, mid)},
      {"device error closing the output", {"out.evt", FaultAt::kClose, EIO}, "Device I/O error", all},
      {"last bytes not stored at close", {"out.evt", FaultAt::kClose, ENOSPC}, "Disk full", all},
      {"device error closing the input", {"in.log", FaultAt::kClose, EIO}, "Device I/O error", all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultyFileSystem fs;
    fs.files["in.log"] = long_log();
    fs.faults = {c.fault};
    DialogueRun run(fs);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.console.screen.starts_with(std::string(kSession) + "Converting...\n\n\n"));
    expect_report(run.console.screen, c.message);
    EXPECT_EQ(fs.files["out.evt"], c.kept);
    EXPECT_EQ(fs.open_handles, 0);
    EXPECT_EQ(fs.files["in.log"], long_log());
  }
}

// Ctrl-C while a read waits: the read returns EINTR with the flag set.
TEST(FailureTable, InterruptWhileReadingKeepsEveryEvent) {
  for (const bool redirected : {true, false}) {
    SCOPED_TRACE(redirected ? "redirected" : "console");
    std::atomic<bool> interrupted{false};
    FaultyFileSystem fs;
    fs.files["in.log"] = long_log();
    fs.faults = {{"in.log", FaultAt::kRead, EINTR, 150003, &interrupted}};
    DialogueRun run(fs, redirected, &interrupted);
    EXPECT_EQ(run.status, 0);
    // redirected, nothing follows "*Break*": the line break is the key prompt's
    const std::string prompt = redirected ? "" : "\nHit any key to return to system\n";
    EXPECT_EQ(run.console.screen, std::string(kSession) + "Converting...\n\n*Break*" + prompt);
    EXPECT_EQ(run.console.keys_waited, redirected ? 0 : 1);
    EXPECT_EQ(fs.files["out.evt"], convert(prefix(long_log(), 150003)));
    EXPECT_EQ(fs.open_handles, 0);
  }
}

// Ctrl-C while a write waits (a reader that stalls): the write returns
// EINTR with the flag set and the run ends with the bytes the file took; a
// file that is interrupted again is not waited for.
TEST(FailureTable, InterruptWhileWritingKeepsWhatTheFileTakes) {
  std::atomic<bool> interrupted{false};
  FaultyFileSystem fs;
  fs.files["in.log"] = long_log();
  fs.faults = {{"out.evt", FaultAt::kWrite, EINTR, 70000, &interrupted}};
  DialogueRun run(fs, true, &interrupted);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console.screen, std::string(kSession) + "Converting...\n\n*Break*");
  const Bytes whole = convert(long_log());
  const Bytes& kept = fs.files["out.evt"];
  EXPECT_EQ(kept, prefix(whole, 70000));
  EXPECT_EQ(fs.open_handles, 0);
}

// The report, then the key prompt only on the console itself.
TEST(FailureTable, KeyPromptOnlyWhenNothingIsRedirected) {
  for (const bool redirected : {true, false}) {
    FaultyFileSystem fs;
    fs.missing_folders = {"gone"};
    ScriptedConsole console({"in.log", "gone/out.evt"}, redirected);
    EXPECT_EQ(run_main_sequence(console, fs, nullptr), 0);
    const std::string report = "\n\nPath not found in module LOGTOEVT at address 1100:0032\n";
    EXPECT_TRUE(console.screen.ends_with(redirected ? report : report + "\nHit any key to return to system\n"))
        << console.screen;
    EXPECT_EQ(console.keys_waited, redirected ? 0 : 1);
    EXPECT_EQ(fs.open_handles, 0);
    EXPECT_EQ(fs.files.count("gone/out.evt"), 0u);
  }
}

}  // namespace
}  // namespace logtoevt
