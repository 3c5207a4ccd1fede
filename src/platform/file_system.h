// The file system as the converter sees it: open a named file with a given
// access, read and write blocks, close. Errors come back as errno values so
// that the driver can map them onto its failure messages; tests put a
// fault-injecting file system in place of the real one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace logtoevt {

enum class Access { kReadWrite, kWriteOnly, kReadOnly };

// What identifies an open file, for telling whether two names are one file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool regular = false;
  std::uint32_t permissions = 0;  // the mode's permission bits
};

// A byte count, or the errno that stopped the operation (count is then 0).
struct IoResult {
  std::size_t count = 0;
  int error = 0;
};

class FileHandle {
 public:
  virtual ~FileHandle() = default;
  // Up to into.size() bytes; a count of 0 without error is the end of file.
  // EINTR is passed up so that an interrupt can stop a slow read.
  virtual IoResult read(std::span<std::uint8_t> into) = 0;
  // Writes as much as the file takes; a count below bytes.size() without an
  // error means the medium took no more.
  virtual IoResult write(std::span<const std::uint8_t> bytes) = 0;
  // 0 or errno. Closing twice is harmless.
  virtual int close() = 0;
  virtual FileIdentity identity() = 0;
  // Empties the file; 0 or errno.
  virtual int truncate() = 0;
  // Sets the permission bits, as those of the file it replaces; 0 or errno.
  // A file that has none says ENOSYS.
  virtual int set_permissions(std::uint32_t permissions);
};

struct OpenResult {
  std::unique_ptr<FileHandle> file;  // null on failure
  int error = 0;
};

// What a name stands for, before anything is opened.
struct NamedFile {
  FileIdentity identity;
  std::uint64_t size = 0;
  bool folder = false;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing file (create = false) or creates a missing one
  // (create = true, failing if it exists). A folder is refused with EISDIR
  // whatever the access.
  virtual OpenResult open(const std::string& name, Access access, bool create) = 0;
  // False only if a part of the name's folder is missing or is no folder.
  virtual bool folder_of_exists(const std::string& name) = 0;
  // True if the name is a FIFO, which is opened for one direction only.
  virtual bool names_pipe(const std::string& name);
  // Gives a file a new name, replacing whatever had that name; 0 or errno.
  // A file system that cannot do it says ENOSYS.
  virtual int rename(const std::string& from, const std::string& to);
  // Removes a name; 0 or errno.
  virtual int remove(const std::string& name);
  // What the name stands for, following links; nothing when it names
  // nothing (or a file system cannot tell).
  virtual std::optional<NamedFile> look_up(const std::string& name);
};

// The machine's own file system.
FileSystem& posix_file_system();

// Adopts an already open descriptor (standard input or output); closing it
// leaves the descriptor open.
std::unique_ptr<FileHandle> adopt_descriptor(int fd);

}  // namespace logtoevt
