// Interrupts and termination signals. Ctrl-C (SIGINT), SIGHUP and SIGTERM
// only set a flag that the dialogue and the conversion poll, so that a run
// ends at a record boundary with every written byte kept. Every other
// signal that ends the process and can be caught (SIGQUIT, SIGUSR1,
// SIGALRM, a fault...) first puts the terminal's own settings back and
// removes the temporary file of a run, then ends the process as it would
// have: a console left in raw mode or a half-written file is never left
// behind. Those handlers go in when a run first has a named temporary file
// or changes a terminal's settings, not at every start.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <termios.h>

#include <atomic>
#include <string>

namespace logtoevt {

// Installs the process's interrupt handling (once, whoever calls first) and
// returns the flag that the interrupting signals set. A signal that the
// process was started with ignored (nohup, a background job) stays ignored.
const std::atomic<bool>* install_interrupt_handling();

// The signal that set the flag (SIGINT unless a termination signal did).
int interrupting_signal();

// Once the flag is set, breaks the system call that `thread` may be blocked
// in (the opening of a FIFO that no one writes, a read of a slow pipe): a
// signal breaks one thread's call only. The thread is sent the signal that
// set the flag, which the flag then notes again and no more.
void interrupt_thread(pthread_t thread);

// The settings to put back on terminal `fd` if a signal ends the process
// while the console has changed them.
void remember_terminal_settings(int fd, const termios& settings);

// The console has put the settings back itself.
void forget_terminal_settings();

// Threads whose temporary files a signal that ends the process removes;
// a thread past these removes its own only on its failure path.
inline constexpr int kThreadsWithTemporaryFiles = 256;

// Installs the handlers of the signals that end the process, once, where
// the signal has its default action; from any thread. Called before a named
// temporary file is made, and by the two calls below.
void install_ending_handlers();

// A file to remove if a signal ends the process before the run does; one
// per thread, so that conversions on several threads each have theirs.
void remember_temporary_file(const std::string& name);

// The calling thread's run has removed or renamed it itself.
void forget_temporary_file();

// Holds back every signal that the handlers above catch while it lives, for
// the few system calls that must not be parted (a rename after a link).
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;  // the signal mask before
};

}  // namespace logtoevt
