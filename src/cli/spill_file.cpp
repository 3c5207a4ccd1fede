/*
 * Supplies the temporary storage that tracks are written to and later read back from. The returned
 * factory opens a file on each call, trying an unnamed one first and a named one, removed at once,
 * as the fallback. The file is then owned by a spill object that appends bytes, copies the whole
 * content into a sink in blocks and closes the file at its end. Errors come back from the platform
 * calls as errno values and leave here as exceptions.
 */
#include "cli/spill_file.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "platform/stoppable_write.h"

namespace logtoevt {

namespace {

[[noreturn]] void fail(int error, const char* what) { throw std::system_error(error, std::generic_category(), what); }

class SpillFile final : public TrackSpill {
 public:
  explicit SpillFile(std::unique_ptr<FileHandle> file) : file_(std::move(file)) {}
  ~SpillFile() override { file_->close(); }

  void append(std::span<const std::uint8_t> bytes) override {
    if (const int e = write_whole(*file_, bytes, nullptr); e != 0) fail(e, "a temporary file");
  }

  void copy_to(ByteSink& sink) override {
    // Writing leaves the position after the last byte, so without the rewind the first read would
    // find the end and copy nothing.
    if (const int e = file_->rewind(); e != 0) fail(e, "a temporary file");
    std::vector<std::uint8_t> block(std::size_t{1} << 16);
    while (true) {
      const IoResult r = file_->read(block);
      // Tested before the general error: a read interrupted by a signal is repeated, not reported
      // as a failure.
      if (r.error == EINTR) continue;
      if (r.error != 0) fail(r.error, "a temporary file");
      if (r.count == 0) break;
      // Only the bytes just read go on; the rest of the block still holds older data when a read
      // comes up short.
      sink.write_bytes(std::span<const std::uint8_t>(block.data(), r.count));
    }
  }

 private:
  std::unique_ptr<FileHandle> file_;
};

// Where the folder's file system makes no unnamed file: a new name, removed
// as soon as the file is open, so that it is unnamed from then on.
OpenResult named_then_removed(FileSystem& fs, const std::string& folder) {
  std::random_device random;
  OpenResult opened;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "/.logtoevt-midi-%08x.tmp", random());
    opened = fs.open(folder + name, Access::kReadWrite, true, 0600);
    if (opened.file) {
      fs.remove(folder + name);
      return opened;
    }
    // Only a name already taken is worth another random one; any other error would meet the next
    // name too. After 16 taken names the caller gets EEXIST.
    if (opened.error != EEXIST) return opened;
  }
  return opened;
}

}  // namespace

TrackSpills temporary_file_spills(FileSystem& fs) {
  return [&fs]() -> std::unique_ptr<TrackSpill> {
    const std::string folder = fs.temporary_folder();
    OpenResult opened = fs.create_unnamed(folder, 0600);
    if (!opened.file) opened = named_then_removed(fs, folder);
    // A failure without an errno still needs one for the exception, since 0 would read as success.
    if (!opened.file) fail(opened.error != 0 ? opened.error : EOPNOTSUPP, "a temporary file");
    return std::make_unique<SpillFile>(std::move(opened.file));
  };
}

}  // namespace logtoevt
