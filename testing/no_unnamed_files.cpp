// Preloaded into the converter by the end-to-end tests: a file system that
// cannot create unnamed files (O_TMPFILE), as many network and older file
// systems cannot, so that the named temporary file is what the tests see.
// Tests only.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

using OpenFunction = int (*)(const char*, int, ...);

// The real function of that name, further down the list of libraries.
OpenFunction next(const char* name) { return reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, name)); }

// Refuses an unnamed file as such a file system does, passes the rest on.
int open_unless_unnamed(const char* function, const char* path, int flags, va_list args) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
  return next(function)(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = open_unless_unnamed("open", path, flags, args);
  va_end(args);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = open_unless_unnamed("open64", path, flags, args);
  va_end(args);
  return fd;
}
