// Interrupts: Ctrl-C (SIGINT) sets a flag that the conversion polls; the
// terminal's own settings are restored on every way out.
#pragma once

#include <atomic>

namespace logtoevt {

// Installs the process's interrupt handling once and returns the flag that
// Ctrl-C sets.
const std::atomic<bool>* install_interrupt_handling();

}  // namespace logtoevt
