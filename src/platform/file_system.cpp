#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace logtoevt {

namespace {

// A POSIX descriptor. Every call is one system call for a whole block.
class PosixFile final : public FileHandle {
 public:
  PosixFile(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~PosixFile() override { close(); }

  IoResult read(std::span<std::uint8_t> into) override {
    const ssize_t n = ::read(fd_, into.data(), into.size());
    if (n < 0) return {0, errno};
    return {static_cast<std::size_t>(n), 0};
  }

  // Retries partial writes until the file takes no more.
  IoResult write(std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {done, errno};
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return {done, 0};
  }

  int close() override {
    if (fd_ < 0) return 0;
    const int fd = fd_;
    fd_ = -1;
    if (!owned_) return 0;
    return ::close(fd) == 0 ? 0 : errno;
  }

  FileIdentity identity() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), S_ISREG(st.st_mode),
            static_cast<std::uint32_t>(st.st_mode & 07777)};
  }

  int truncate() override { return ::ftruncate(fd_, 0) == 0 ? 0 : errno; }

  int set_permissions(std::uint32_t permissions) override {
    return ::fchmod(fd_, static_cast<mode_t>(permissions)) == 0 ? 0 : errno;
  }

 private:
  int fd_;
  bool owned_;
};

// open(2) flags for an access mode.
int open_flags(Access access) {
  switch (access) {
    case Access::kReadWrite:
      return O_RDWR;
    case Access::kWriteOnly:
      return O_WRONLY;
    case Access::kReadOnly:
      break;
  }
  return O_RDONLY;
}

class PosixFileSystem final : public FileSystem {
 public:
  OpenResult open(const std::string& name, Access access, bool create) override {
    int flags = open_flags(access) | O_CLOEXEC | O_NOCTTY;
    if (create) flags |= O_CREAT | O_EXCL;
    const int fd = ::open(name.c_str(), flags, 0666);
    if (fd < 0) return {nullptr, errno};
    // a folder opens for reading, but it is no file of bytes
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return {nullptr, EISDIR};
    }
    return {std::make_unique<PosixFile>(fd, true), 0};
  }

  // A folder that exists but cannot be searched counts as existing: opening
  // the file then tells what is refused.
  bool folder_of_exists(const std::string& name) override {
    const std::size_t slash = name.find_last_of('/');
    if (slash == std::string::npos) return true;
    const std::string folder = slash == 0 ? "/" : name.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return errno != ENOENT && errno != ENOTDIR;
    return S_ISDIR(st.st_mode);
  }

  bool names_pipe(const std::string& name) override {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  }

  int rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int remove(const std::string& name) override { return ::unlink(name.c_str()) == 0 ? 0 : errno; }

  std::optional<NamedFile> look_up(const std::string& name) override {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return std::nullopt;
    const FileIdentity id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                          S_ISREG(st.st_mode), static_cast<std::uint32_t>(st.st_mode & 07777)};
    return NamedFile{id, static_cast<std::uint64_t>(st.st_size), S_ISDIR(st.st_mode)};
  }
};

}  // namespace

int FileHandle::set_permissions(std::uint32_t) { return ENOSYS; }

bool FileSystem::names_pipe(const std::string&) { return false; }

int FileSystem::rename(const std::string&, const std::string&) { return ENOSYS; }

int FileSystem::remove(const std::string&) { return ENOSYS; }

std::optional<NamedFile> FileSystem::look_up(const std::string&) { return std::nullopt; }

FileSystem& posix_file_system() {
  static PosixFileSystem fs;  // stateless: nothing of a conversion lives here
  return fs;
}

std::unique_ptr<FileHandle> adopt_descriptor(int fd) { return std::make_unique<PosixFile>(fd, false); }

}  // namespace logtoevt
