#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace logtoevt {

namespace {

// What a file's status says of its identity and of what the output rule
// keeps of it.
FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          S_ISREG(st.st_mode),
          static_cast<std::uint32_t>(st.st_mode & 07777),
          static_cast<std::uint32_t>(st.st_uid),
          static_cast<std::uint32_t>(st.st_gid),
          static_cast<std::uint64_t>(st.st_nlink),
          S_ISFIFO(st.st_mode),
          static_cast<std::uint64_t>(st.st_size)};
}

// Enough for any chain of links that the system itself would follow.
constexpr int kMostLinks = 40;

// The folder that names this process's open descriptors.
constexpr std::string_view kOwnDescriptors = "/proc/self/fd";

// True when this process may reach its descriptors through kOwnDescriptors,
// as giving an unnamed file a name needs: asked once, as the answer stays
// for the process's life.
bool own_descriptors_reachable() {
  static const bool reachable = ::access(std::string(kOwnDescriptors).c_str(), X_OK) == 0;
  return reachable;
}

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

  // Retries partial writes until the file takes no more; a signal that
  // breaks a blocked write is passed up, so that an interrupt is seen.
  IoResult write(std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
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
    return identity_of(st);
  }

  int truncate(std::uint64_t size) override { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 0 : errno; }

  int set_permissions(std::uint32_t permissions) override {
    return ::fchmod(fd_, static_cast<mode_t>(permissions)) == 0 ? 0 : errno;
  }

  int set_owner(std::uint32_t owner, std::uint32_t group) override {
    return ::fchown(fd_, static_cast<uid_t>(owner), static_cast<gid_t>(group)) == 0 ? 0 : errno;
  }

  int sync() override { return ::fsync(fd_) == 0 ? 0 : errno; }

  int rewind() override { return ::lseek(fd_, 0, SEEK_SET) == 0 ? 0 : errno; }

  int reserve(std::uint64_t size) override {
    if (size == 0) return 0;
    // the size stays: a file given room and then left keeps its bytes
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return 0;
    return errno == EINVAL || errno == EOPNOTSUPP ? EOPNOTSUPP : errno;
  }

  bool ready_for_writing(int wait_ms) override {
    pollfd p{fd_, POLLOUT, 0};
    // an error or a hang-up is ready too: the write then tells what it is
    return ::poll(&p, 1, wait_ms) > 0;
  }

  bool ready_for_reading(int wait_ms) override {
    pollfd p{fd_, POLLIN, 0};
    // an error or a hang-up is ready too: the read then tells what it is
    return ::poll(&p, 1, wait_ms) > 0;
  }

  bool is_terminal() override { return ::isatty(fd_) != 0; }

  bool seekable() override {
    const int flags = ::fcntl(fd_, F_GETFL);
    return flags != -1 && (flags & O_APPEND) == 0 && ::lseek(fd_, 0, SEEK_CUR) >= 0;
  }

  int descriptor() override { return fd_; }

  // The unnamed file is reached through its descriptor's name in /proc.
  int link_as(const std::string& name) override {
    const std::string self = std::string(kOwnDescriptors) + "/" + std::to_string(fd_);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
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

// N for a name of this process's descriptor N: /dev/fd/N, /proc/self/fd/N
// or /proc/PID/fd/N with our own PID; -1 for any other name.
int descriptor_named(std::string_view name) {
  // our own PID is asked for only where the name could hold one
  constexpr std::string_view kProc = "/proc/";
  const bool names_a_pid = name.size() > kProc.size() && name.substr(0, kProc.size()) == kProc &&
                           name[kProc.size()] >= '0' && name[kProc.size()] <= '9';
  const std::string own = names_a_pid ? std::string(kProc) + std::to_string(::getpid()) + "/fd/" : std::string();
  for (const std::string_view prefix :
       {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"), std::string_view(own)}) {
    if (prefix.empty() || name.substr(0, prefix.size()) != prefix) continue;
    const std::string_view digits = name.substr(prefix.size());
    if (digits.empty() || digits.size() > 9) return -1;
    int fd = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return -1;
      fd = fd * 10 + (c - '0');
    }
    return fd;
  }
  return -1;
}

// A link in a sticky folder that everybody may write (/tmp) is followed
// only for its owner or the folder's owner: the kernel's own rule against
// links planted for another user to write through, kept here because the
// output's links are followed by hand.
bool may_follow(const std::string& link, const struct stat& link_status) {
  struct stat folder {};
  if (::stat(folder_of(link).c_str(), &folder) != 0) return true;  // then opening it fails on its own
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || link_status.st_uid == ::geteuid() || link_status.st_uid == folder.st_uid;
}

// The same for every link among the folders of `path` ("shared/stems/" of
// "shared/stems/voice-1.wav"): a planted link to a folder would lead the
// new files, and those replaced with -f, wherever its owner chose.
bool may_follow_folders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && !may_follow(folder, st)) return false;
  }
  return true;
}

// True for a link of /proc/PID/fd/, whose text ("pipe:[4711]") may name no
// file: only opening the link itself reaches what it stands for.
bool is_descriptor_link(const std::string& link) {
  const std::string folder = folder_of(link);
  return folder.rfind("/proc/", 0) == 0 && folder.size() > 3 && folder.compare(folder.size() - 3, 3, "/fd") == 0;
}

// The text of a symbolic link, empty if it cannot be read.
std::string link_text(const std::string& name) {
  std::string text(256, '\0');
  while (true) {
    const ssize_t n = ::readlink(name.c_str(), text.data(), text.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

class PosixFileSystem final : public FileSystem {
 public:
  OpenResult open(const std::string& name, Access access, bool create, std::uint32_t permissions) override {
    // /dev/stdin, /dev/fd/2 and their like, for a standard stream that was
    // closed, lead to the /dev/null that holds its place: events written
    // there would be lost without a word, a log or stream read there empty
    if (const int held = resolve(name).descriptor; held >= 0 && standard_descriptor_was_closed(held))
      return {nullptr, EBADF};
    int flags = open_flags(access) | O_CLOEXEC | O_NOCTTY;
    if (create) flags |= O_CREAT | O_EXCL;
    const int fd = ::open(name.c_str(), flags, static_cast<mode_t>(permissions));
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

  // A relative link is read from the folder that holds it. A dangling link
  // leads to the name its target would have.
  ResolvedName resolve(const std::string& name) override {
    std::string path = name;
    for (int hop = 0; hop < kMostLinks; ++hop) {
      if (const int fd = descriptor_named(path); fd >= 0) return {path, fd};
      if (!may_follow_folders(path)) return {path, -1, EACCES};
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
      if (!may_follow(path, st)) return {path, -1, EACCES};
      const std::string target = link_text(path);
      if (target.empty() || (target.front() != '/' && is_descriptor_link(path))) break;
      if (target.front() == '/') {
        path = target;
        continue;
      }
      const std::size_t slash = path.find_last_of('/');
      path = slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
    }
    return {path, -1};
  }

  OpenResult create_unnamed(const std::string& folder, std::uint32_t permissions) override {
#ifdef O_TMPFILE
    // it can only be named through /proc; without it the file stays unnamed
    if (!own_descriptors_reachable()) return {nullptr, EOPNOTSUPP};
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(permissions));
    if (fd < 0) return {nullptr, errno};
    return {std::make_unique<PosixFile>(fd, true), 0};
#else
    (void)folder;
    (void)permissions;
    return {nullptr, EOPNOTSUPP};
#endif
  }

  OpenResult open_descriptor(int fd) override {
    // a standard stream that was closed holds /dev/null now: events written
    // there would be lost without a word, a log read there would be empty
    if (standard_descriptor_was_closed(fd)) return {nullptr, EBADF};
    if (::fcntl(fd, F_GETFD) == -1) return {nullptr, errno};
    return {adopt_descriptor(fd), 0};
  }

  std::string temporary_folder() override {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  }

  std::optional<NamedFile> look_up(const std::string& name) override {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return std::nullopt;
    const FileIdentity id = identity_of(st);
    return NamedFile{id, static_cast<std::uint64_t>(st.st_size), S_ISDIR(st.st_mode)};
  }

  int why_not_found(const std::string& name) override {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 ? 0 : errno;
  }

  int list_folder(const std::string& folder, std::vector<std::string>& names) override {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return errno;
    int error = 0;
    while (true) {
      errno = 0;  // readdir's end and its failure differ only in errno
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        error = errno;
        break;
      }
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return error;
  }
};

}  // namespace

int FileHandle::set_permissions(std::uint32_t) { return ENOSYS; }

int FileHandle::set_owner(std::uint32_t, std::uint32_t) { return ENOSYS; }

int FileHandle::sync() { return 0; }

int FileHandle::rewind() { return ENOSYS; }

int FileHandle::reserve(std::uint64_t) { return EOPNOTSUPP; }

bool FileHandle::ready_for_writing(int) { return true; }

bool FileHandle::ready_for_reading(int) { return true; }

bool FileHandle::is_terminal() { return false; }

int FileHandle::link_as(const std::string&) { return ENOSYS; }

bool FileHandle::seekable() { return false; }

int FileHandle::descriptor() { return -1; }

bool FileSystem::names_pipe(const std::string&) { return false; }

int FileSystem::rename(const std::string&, const std::string&) { return ENOSYS; }

int FileSystem::remove(const std::string&) { return ENOSYS; }

ResolvedName FileSystem::resolve(const std::string& name) { return {name, -1}; }

OpenResult FileSystem::create_unnamed(const std::string&, std::uint32_t) { return {nullptr, EOPNOTSUPP}; }

std::string FileSystem::temporary_folder() { return "/tmp"; }

OpenResult FileSystem::open_descriptor(int fd) { return {adopt_descriptor(fd), 0}; }

std::optional<NamedFile> FileSystem::look_up(const std::string&) { return std::nullopt; }

int FileSystem::why_not_found(const std::string& name) { return look_up(name) ? 0 : ENOENT; }

int FileSystem::list_folder(const std::string&, std::vector<std::string>&) { return ENOSYS; }

FileSystem& posix_file_system() {
  static PosixFileSystem fs;  // stateless: nothing of a conversion lives here
  return fs;
}

std::unique_ptr<FileHandle> adopt_descriptor(int fd) { return std::make_unique<PosixFile>(fd, false); }

namespace {
// Which standard descriptors make_standard_descriptors_valid found closed.
bool closed_at_start[3] = {false, false, false};

// Which of descriptors 0, 1 and 2 are closed: one poll that waits for
// nothing tells of all three (a closed one is POLLNVAL), one fcntl each
// where poll cannot.
void find_closed_standard_descriptors() {
  pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (::poll(standard, 3, 0) >= 0) {
    for (int fd = 0; fd <= 2; ++fd) closed_at_start[fd] = (standard[fd].revents & POLLNVAL) != 0;
    return;
  }
  for (int fd = 0; fd <= 2; ++fd) closed_at_start[fd] = ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

}  // namespace

void make_standard_descriptors_valid() {
  find_closed_standard_descriptors();
  for (int fd = 0; fd <= 2; ++fd) {
    if (!closed_at_start[fd]) continue;
    // the lowest free descriptor is the closed one
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) std::_Exit(1);  // better no run than text in a data file
    if (null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

bool standard_descriptor_was_closed(int fd) { return fd >= 0 && fd <= 2 && closed_at_start[fd]; }

std::string folder_of(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

}  // namespace logtoevt
