#include "evtdump/sndfile_library.h"

#include <dlfcn.h>

namespace evtdump {

namespace {

// The library by its soname: the version whose calls sndfile.h declares.
constexpr const char* kLibrary = "libsndfile.so.1";

// The symbol as the type of the pointer it is stored in; false when missing.
template <typename Call>
bool resolve(void* library, const char* name, Call& call) {
  call = reinterpret_cast<Call>(::dlsym(library, name));
  return call != nullptr;
}

struct Loaded {
  SndfileCalls calls{};
  const char* reason = nullptr;  // null when loaded
};

Loaded load() {
  Loaded loaded;
  void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    loaded.reason = ::dlerror();
    return loaded;
  }
  SndfileCalls& c = loaded.calls;
  const bool all = resolve(library, "sf_open_fd", c.open_fd) && resolve(library, "sf_open_virtual", c.open_virtual) &&
                   resolve(library, "sf_write_float", c.write_float) &&
                   resolve(library, "sf_write_short", c.write_short) && resolve(library, "sf_close", c.close) &&
                   resolve(library, "sf_strerror", c.strerror) && resolve(library, "sf_error_number", c.error_number);
  if (!all) loaded.reason = ::dlerror();
  return loaded;
}

}  // namespace

const SndfileCalls* sndfile_calls(const char** reason) {
  // loaded once, and kept for the run: the library is never unloaded
  static const Loaded loaded = load();
  *reason = loaded.reason;
  return loaded.reason == nullptr ? &loaded.calls : nullptr;
}

}  // namespace evtdump
