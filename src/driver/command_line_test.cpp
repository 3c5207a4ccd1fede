/*
 * Runs convert_files against a file system held in memory and checks the status, the diagnostics
 * and the files left behind. A test first puts the input and an old output straight into the map
 * and sets the faults it wants, then converts. Open handles work on the same map and the same
 * remaining room through a pointer, so the file system must outlive them. A final count of two
 * files shows that no temporary file stayed.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "test_support.h"

namespace logtoevt {
namespace {

using testing::Bytes;

// Two register writes and a key-on, three ticks, then a key-off and one last tick.
const Bytes kWorkedExample = {1, 0xA4, 0x22, 1, 0xA0, 0x69, 1, 0x28, 0xF0, 0, 0, 0, 1, 0x28, 0x00, 0};
const Bytes kOldOutput = {1, 2, 3};

// Files in memory, with the faults that real disks have but tests cannot
// make on demand: a full disk, a failing close, a refused rename.
class MemoryFileSystem final : public FileSystem {
 public:
  std::map<std::string, Bytes> files;
  // Shared by the writes to any file and not given back by truncate or remove; bytes that a test
  // puts into the map directly do not count.
  std::size_t room = SIZE_MAX;  // bytes that writes may still store
  int close_error = 0;          // for files opened for writing
  int rename_error = 0;
  int taken_names = 0;  // creations refused with EEXIST before one works

  OpenResult open(const std::string& name, Access access, bool create) override {
    const bool exists = files.count(name) != 0;
    // A name that really exists is refused first, without using up one of the taken_names
    // refusals.
    if (create && exists) return {nullptr, EEXIST};
    if (create && taken_names > 0) return --taken_names, OpenResult{nullptr, EEXIST};
    if (!create && !exists) return {nullptr, ENOENT};
    // Indexing the map makes the empty file at once, so it counts as existing even before the
    // first write.
    if (create) files[name];
    return {std::make_unique<Handle>(*this, name, access), 0};
  }
  bool folder_of_exists(const std::string&) override { return true; }
  int rename(const std::string& from, const std::string& to) override {
    // A refused rename returns before the map is touched, so both source and target keep their
    // contents.
    if (rename_error != 0) return rename_error;
    files[to] = files[from];
    files.erase(from);
    return 0;
  }
  int remove(const std::string& name) override { return files.erase(name) == 1 ? 0 : ENOENT; }

 private:
  class Handle final : public FileHandle {
   public:
    Handle(MemoryFileSystem& fs, std::string name, Access access) : fs_(&fs), name_(std::move(name)), access_(access) {}
    IoResult read(std::span<std::uint8_t> into) override {
      const Bytes& data = fs_->files[name_];
      // At the end of the data this gives 0 bytes with error 0, which marks the end of the input.
      const std::size_t n = std::min(into.size(), data.size() - pos_);
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos_), n, into.begin());
      pos_ += n;
      return {n, 0};
    }
    IoResult write(std::span<const std::uint8_t> bytes) override {
      // A full disk shows as a short write with error 0, not as an error code: with room for 10
      // bytes, a write of 16 stores 10 and the next one stores none.
      const std::size_t n = std::min(bytes.size(), fs_->room);
      fs_->room -= n;
      Bytes& data = fs_->files[name_];
      data.insert(data.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      return {n, 0};
    }
    // Only handles opened for writing can fail here, so close_error never hits the input file.
    int close() override { return access_ == Access::kReadOnly ? 0 : fs_->close_error; }
    // Derived from the name, so two handles on one name compare as the same file.
    FileIdentity identity() override { return {1, std::hash<std::string>{}(name_), true}; }
    int truncate() override { return fs_->files[name_].clear(), 0; }

   private:
    MemoryFileSystem* fs_;
    std::string name_;
    Access access_;
    std::size_t pos_ = 0;
  };
};

// A song of many frames, so that its stream is longer than a writer block.
Bytes long_log() {
  // The value written to 0xA0 alternates between 0x60 and 0x10, so successive ticks see a change
  // and are not idle. 40000 rounds of 10 bytes make a log of 400000 bytes, more than three read
  // blocks.
  Bytes log;
  for (int i = 0; i < 40000; ++i) {
    const auto f = static_cast<std::uint8_t>(i % 2 ? 0x10 : 0x60);
    log.insert(log.end(), {1, 0xA4, 0x22, 1, 0xA0, f, 1, 0x28, 0xF0, 0});
  }
  return log;
}

TEST(ConvertFiles, ReplacesTheOutputWithTheWholeStream) {
  MemoryFileSystem fs;
  fs.files["in.log"] = kWorkedExample;
  fs.files["out.evt"] = kOldOutput;
  fs.taken_names = 3;  // three temporary names are taken: the fourth is used
  const ConversionOutcome outcome = convert_files(fs, {"in.log", "out.evt", false}, nullptr);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.diagnostics, "");
  EXPECT_EQ(fs.files["out.evt"], testing::convert_log(kWorkedExample));
  EXPECT_EQ(fs.files.size(), 2u);  // no temporary file left
}

// Failures that only the last steps meet: the old output stays as it was
// and the temporary file goes.
TEST(ConvertFiles, FailureAtTheEndLeavesTheOldOutput) {
  struct Case {
    const char* what;
    std::size_t room;
    int close_error;
    int rename_error;
    std::string report;
  };
  // The two rename cases fail at the same address, and the error code alone selects the message.
  const Case cases[] = {
      {"disk full while converting", 70000, 0, 0, "Disk full in module LOGTOEVT at address 1200:0002\n"},
      {"close fails", SIZE_MAX, EIO, 0, "Device I/O error in module LOGTOEVT at address 1200:0012\n"},
      {"rename refused", SIZE_MAX, 0, EACCES, "Path/File access error in module LOGTOEVT at address 1200:0022\n"},
      {"no room for the name", SIZE_MAX, 0, ENOSPC, "Too many files in module LOGTOEVT at address 1200:0022\n"},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh file system, because writes use up room and a conversion may change
    // the files.
    MemoryFileSystem fs;
    fs.files["in.log"] = long_log();
    fs.files["out.evt"] = kOldOutput;
    fs.room = c.room;
    fs.close_error = c.close_error;
    fs.rename_error = c.rename_error;
    const ConversionOutcome outcome = convert_files(fs, {"in.log", "out.evt", false}, nullptr);
    EXPECT_EQ(outcome.status, 1) << c.what;
    EXPECT_EQ(outcome.diagnostics, c.report) << c.what;
    EXPECT_EQ(fs.files["out.evt"], kOldOutput) << c.what;
    EXPECT_EQ(fs.files.size(), 2u) << c.what;
  }
}

TEST(ConvertFiles, InterruptLeavesTheOldOutput) {
  MemoryFileSystem fs;
  fs.files["in.log"] = long_log();
  fs.files["out.evt"] = kOldOutput;
  // Set before the conversion starts, so the run is interrupted without any timing in the test.
  // Status 130 is the shell convention of 128 plus signal 2, and an interrupt leaves the
  // diagnostics empty.
  const std::atomic<bool> stop{true};
  const ConversionOutcome outcome = convert_files(fs, {"in.log", "out.evt", false}, &stop);
  EXPECT_EQ(outcome.status, 130);
  EXPECT_EQ(outcome.diagnostics, "");
  EXPECT_EQ(fs.files["out.evt"], kOldOutput);
  EXPECT_EQ(fs.files.size(), 2u);
}

}  // namespace
}  // namespace logtoevt
