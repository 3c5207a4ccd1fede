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
#include <string_view>
#include <vector>

namespace logtoevt {

// The name of the standard stream on both programs' command lines:
// standard input as an input, standard output as an output.
inline constexpr std::string_view kStandardStream = "-";

enum class Access { kReadWrite, kWriteOnly, kReadOnly };

// The mode a new file asks for; the process's umask narrows it.
inline constexpr std::uint32_t kNewFilePermissions = 0666;

// What identifies an open file, for telling whether two names are one file,
// and what a file that replaces it has to keep.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool regular = false;
  std::uint32_t permissions = 0;  // the mode's permission bits
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint64_t links = 1;  // names the file has
  bool pipe = false;        // a pipe or a FIFO
  std::uint64_t size = 0;   // bytes, for a regular file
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
  // error means the medium took no more. A signal that breaks a blocked
  // write comes back as EINTR with the bytes written before it.
  virtual IoResult write(std::span<const std::uint8_t> bytes) = 0;
  // 0 or errno. Closing twice is harmless.
  virtual int close() = 0;
  virtual FileIdentity identity() = 0;
  // Cuts the file to `size` bytes (empties it by default); 0 or errno.
  virtual int truncate(std::uint64_t size = 0) = 0;
  // Sets the permission bits, as those of the file it replaces; 0 or errno.
  // A file that has none says ENOSYS.
  virtual int set_permissions(std::uint32_t permissions);
  // Gives the file the owner and group of the file it replaces; 0 or errno.
  virtual int set_owner(std::uint32_t owner, std::uint32_t group);
  // The bytes written reach the medium; 0 or errno.
  virtual int sync();
  // Back to the first byte, to read back what was written; 0 or errno.
  virtual int rewind();
  // Reserves room for `size` bytes, so that a later write cannot find the
  // medium full, and leaves the file's size and bytes as they are; 0,
  // errno, or EOPNOTSUPP where the file system cannot.
  virtual int reserve(std::uint64_t size);
  // True if a write would be taken within `wait_ms` milliseconds.
  virtual bool ready_for_writing(int wait_ms);
  // True if a read would not wait (bytes or the end are there) within
  // `wait_ms` milliseconds; false also when a signal came meanwhile.
  virtual bool ready_for_reading(int wait_ms);
  // True for a terminal.
  virtual bool is_terminal();
  // Gives a file created without a name (create_unnamed) the name `name`,
  // which must not exist; 0 or errno.
  virtual int link_as(const std::string& name);
  // True where a write may go back to an earlier byte: not a pipe, nor a
  // file opened for appending, where every write lands at the end.
  virtual bool seekable();
  // The system's descriptor, for a library that writes through one of its
  // own (libsndfile); -1 for a file that has none. It stays the handle's.
  virtual int descriptor();
};

struct OpenResult {
  std::unique_ptr<FileHandle> file;  // null on failure
  int error = 0;
};

// Where a name leads once its symbolic links are followed.
struct ResolvedName {
  std::string path;     // the name whose file is replaced; a link's target
  int descriptor = -1;  // a name of an open descriptor (/dev/fd/N, /dev/stdout...)
  int error = 0;        // EACCES: a link that others planted in a shared folder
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
  // (create = true, failing if it exists, with `permissions` as its mode
  // less the umask). A folder is refused with EISDIR whatever the access.
  virtual OpenResult open(const std::string& name, Access access, bool create,
                          std::uint32_t permissions = kNewFilePermissions) = 0;
  // False only if a part of the name's folder is missing or is no folder.
  virtual bool folder_of_exists(const std::string& name) = 0;
  // True if the name is a FIFO, which is opened for one direction only.
  virtual bool names_pipe(const std::string& name);
  // Gives a file a new name, replacing whatever had that name; 0 or errno.
  // A file system that cannot do it says ENOSYS.
  virtual int rename(const std::string& from, const std::string& to);
  // Removes a name; 0 or errno.
  virtual int remove(const std::string& name);
  // Follows the symbolic links of the name's last part.
  virtual ResolvedName resolve(const std::string& name);
  // A file for reading and writing in `folder` that has no name until
  // link_as gives it one, so that nothing is left if the program ends
  // first; EOPNOTSUPP (or another errno) where the file system cannot.
  virtual OpenResult create_unnamed(const std::string& folder, std::uint32_t permissions);
  // The folder for temporary files: $TMPDIR, else /tmp.
  virtual std::string temporary_folder();
  // Descriptor `fd` of the process, which stays open when the handle is
  // closed; EBADF if it is not open.
  virtual OpenResult open_descriptor(int fd);
  // What the name stands for, following links; nothing when it names
  // nothing (or a file system cannot tell).
  virtual std::optional<NamedFile> look_up(const std::string& name);
  // Why look_up finds nothing: ENOENT, or what else stops it
  // (ENAMETOOLONG, EACCES, ELOOP...); 0 when the name stands for a file.
  virtual int why_not_found(const std::string& name);
  // The names in `folder` ("." and ".." left out), in no order; 0 or
  // errno. A file system that cannot list says ENOSYS.
  virtual int list_folder(const std::string& folder, std::vector<std::string>& names);
};

// The machine's own file system.
FileSystem& posix_file_system();

// Adopts an already open descriptor (standard input or output); closing it
// leaves the descriptor open.
std::unique_ptr<FileHandle> adopt_descriptor(int fd);

// Opens /dev/null on descriptors 0, 1 and 2 where they are closed, so that
// no file opened later takes their place and receives the console's text.
void make_standard_descriptors_valid();

// True when descriptor fd (0, 1 or 2) was closed before
// make_standard_descriptors_valid put /dev/null there: text meant for it
// reaches no one.
bool standard_descriptor_was_closed(int fd);

// The folder part of a name, "." when it has none: "a/b.evt" gives "a".
std::string folder_of(const std::string& name);

}  // namespace logtoevt
