#include "platform/process_console.h"

#include <unistd.h>

#include "platform/signals.h"
#include "platform/terminal_console.h"

namespace logtoevt {

std::unique_ptr<Console> make_process_console() {
  const std::atomic<bool>* interrupted = install_interrupt_handling();
  if (::isatty(0) != 0 && ::isatty(1) != 0) return std::make_unique<TerminalConsole>(0, 1, interrupted);
  // answers typed on a terminal while the text goes to a file or a pipe
  const int bell_fd = ::isatty(0) != 0 ? 0 : -1;
  return std::make_unique<PlainConsole>(0, 1, true, interrupted, bell_fd);
}

}  // namespace logtoevt
