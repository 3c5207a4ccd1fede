// Preloaded into the converter by the end-to-end tests: every read, write
// and poll of a pipe or a FIFO starts a while late, so that a signal can be
// sent in the moment between the program's last look at its stop flag and
// the call that may wait for ever, a moment that is otherwise too short to
// hit. Tests only.
#include <dlfcn.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

// How late each call starts, in milliseconds.
constexpr long kLateMs = 300;

// True for a pipe or a FIFO.
bool is_pipe(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// Waits kLateMs whatever signals come meanwhile (their handlers run), and
// leaves errno as it was.
void come_late() {
  const int saved = errno;
  timespec left{0, kLateMs * 1'000'000};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  errno = saved;
}

// The real function of that name, further down the list of libraries.
template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t read(int fd, void* into, size_t size) {
  if (is_pipe(fd)) come_late();
  return next<ssize_t (*)(int, void*, size_t)>("read")(fd, into, size);
}

extern "C" ssize_t write(int fd, const void* bytes, size_t size) {
  if (is_pipe(fd)) come_late();
  return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, bytes, size);
}

extern "C" int poll(pollfd* fds, nfds_t count, int wait_ms) {
  if (count > 0 && is_pipe(fds[0].fd)) come_late();
  return next<int (*)(pollfd*, nfds_t, int)>("poll")(fds, count, wait_ms);
}
