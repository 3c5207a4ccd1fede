/*
 * Answers from the system, at each call, what this process may use.
 */
#include "platform/process.h"

#include <sched.h>
#include <unistd.h>

#include <thread>

namespace logtoevt {

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails where the kernel's mask outgrows cpu_set_t; the count below then ignores affinity.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  // Zero means the count is unknown.
  return n == 0 ? 1 : n;
}

bool standard_error_is_terminal() { return ::isatty(2) == 1; }

}  // namespace logtoevt
