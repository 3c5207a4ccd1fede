// Interrupts and termination signals. Ctrl-C (SIGINT) only sets a flag that
// the dialogue and the conversion poll, so that a run ends at a record
// boundary with every written byte kept. A termination signal (SIGHUP,
// SIGTERM, SIGQUIT) puts the terminal's own settings back before it ends the
// process, so a console left in raw mode is never left behind.
#pragma once

#include <termios.h>

#include <atomic>

namespace logtoevt {

// Installs the process's interrupt handling once and returns the flag that
// Ctrl-C sets. A signal that the process was started with ignored (nohup, a
// background job) stays ignored. With `termination_interrupts`, SIGHUP and
// SIGTERM set the flag too instead of ending the process, so that a run
// that replaces a file can clean up after itself.
const std::atomic<bool>* install_interrupt_handling(bool termination_interrupts = false);

// The signal that set the flag (SIGINT unless a termination signal did).
int interrupting_signal();

// The settings to put back on terminal `fd` if a signal ends the process
// while the console has changed them.
void remember_terminal_settings(int fd, const termios& settings);

// The console has put the settings back itself.
void forget_terminal_settings();

}  // namespace logtoevt
