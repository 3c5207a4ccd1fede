#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>

namespace logtoevt {

namespace {

// Process-wide by nature: a signal handler can reach nothing else.
std::atomic<bool> interrupted{false};
termios saved_settings{};
volatile std::sig_atomic_t saved_fd = -1;

// The named temporary files of the run, each in a slot of its own: a
// batch converts on several threads at once, and one conversion or one
// evtdump run writes several outputs at once (the events, a MIDI file, a
// report; a sound, a picture and five stems). A slot is free (0), taken
// while its name is written (1), or holds a file to remove (2); the
// handler reads only the last.
constexpr int kTemporarySlots = 4 * kThreadsWithTemporaryFiles;
struct TemporarySlot {
  char name[PATH_MAX + 1];
  std::atomic<int> state;
};
TemporarySlot temporary_files[kTemporarySlots] = {};
static_assert(std::atomic<int>::is_always_lock_free, "temporary slots are read from a signal handler");

// Removes every temporary file that its run has not yet removed or renamed.
void remove_temporary_files() {
  for (TemporarySlot& slot : temporary_files)
    if (slot.state.load(std::memory_order_acquire) == 2) ::unlink(slot.name);
}

static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt flag is set from a signal handler");

std::atomic<int> stop_signal{SIGINT};

// Signals that stop a run through the flag: it then ends on its own.
constexpr int kInterrupting[] = {SIGINT, SIGHUP, SIGTERM};

// Signals that end the process at once; their default action is to end it.
constexpr int kEnding[] = {SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL,
#ifdef SIGPWR
                           SIGPWR,
#endif
#ifdef SIGSTKFLT
                           SIGSTKFLT,
#endif
                           SIGABRT};

// A closed pipe and a file-size limit, which a failing write reports too.
constexpr int kReportedByTheWrite[] = {SIGPIPE, SIGXFSZ};

// Faults: caught only where no one else (a sanitizer) handles them already.
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// The first interrupting signal is the one remembered.
extern "C" void on_interrupt(int sig) {
  if (!interrupted.exchange(true)) stop_signal.store(sig);
}

// Restores the terminal and removes the temporary file, then lets the
// signal end the process as it would have without this handler (the parent
// sees the signal as the cause).
extern "C" void on_termination(int sig) {
  const int fd = saved_fd;
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &saved_settings);
  remove_temporary_files();
  ::signal(sig, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(sig);
}

// Installs a handler if the signal has its default action (a signal ignored
// when the process started stays ignored, a sanitizer's handler stays). One
// call sets the handler and returns the old action, a second puts back an
// action that was not the default: the signals are held meanwhile (see
// install_interrupt_handling), and a held signal whose action goes back to
// "ignore" is discarded, as it would have been.
void install(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read or write blocked on a pipe or a terminal returns
  // EINTR, so the program sees the flag at once.
  action.sa_flags = 0;
  struct sigaction old {};
  if (::sigaction(sig, &action, &old) == 0 && old.sa_handler != SIG_DFL) ::sigaction(sig, &old, nullptr);
}

// Installs a handler only if the signal has its default action, asking
// first, so that no other thread can meet the handler where the process had
// asked for something else: used once threads may run.
void install_where_default(int sig, void (*handler)(int)) {
  struct sigaction old {};
  if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ::sigaction(sig, &action, nullptr);
}

// Every signal that the handlers catch.
sigset_t caught_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kInterrupting) sigaddset(&set, sig);
  for (const int sig : kEnding) sigaddset(&set, sig);
  return set;
}

}  // namespace

// The handlers of the signals that end the process go in only once there
// is something for them to do, a named temporary file to remove or a
// terminal's settings to put back: most runs write through unnamed files
// and never change a terminal, and so start with 7 system calls for their
// signals instead of 24.
void install_ending_handlers() {
  static const bool installed = [] {
    for (const int sig : kEnding) install_where_default(sig, on_termination);
    for (const int sig : kFaults) install_where_default(sig, on_termination);
    // a program that lets a closed pipe or a file-size limit end it (evtdump
    // writing into | head) leaves no named file behind either
    for (const int sig : kReportedByTheWrite) install_where_default(sig, on_termination);
    return true;
  }();
  (void)installed;
}

const std::atomic<bool>* install_interrupt_handling() {
  static const bool installed = [] {
    // Held while the handlers go in, so that none runs where the process
    // had asked for something else (faults cannot be held, nor arise here).
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &saved);
    for (const int sig : kInterrupting) install(sig, on_interrupt);
    // A closed pipe or a file-size limit is reported by the failing write
    // (EPIPE, EFBIG) and handled like any other failure, instead of killing
    // the process with events still buffered.
    for (const int sig : kReportedByTheWrite) {
      // the ending handler, if it went in first, stands for the default
      struct sigaction ending {};
      if (::sigaction(sig, nullptr, &ending) == 0 && ending.sa_handler == on_termination) ::signal(sig, SIG_DFL);
      install(sig, SIG_IGN);
    }
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
    return true;
  }();
  (void)installed;
  return &interrupted;
}

void remember_terminal_settings(int fd, const termios& settings) {
  install_ending_handlers();
  saved_fd = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  saved_settings = settings;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  saved_fd = fd;
}

int interrupting_signal() { return stop_signal.load(); }

void interrupt_thread(pthread_t thread) {
  if (interrupted.load()) ::pthread_kill(thread, stop_signal.load());
}

void forget_terminal_settings() { saved_fd = -1; }

int remember_temporary_file(const std::string& name) {
  install_ending_handlers();
  if (name.size() > PATH_MAX) return -1;
  for (int i = 0; i < kTemporarySlots; ++i) {
    TemporarySlot& slot = temporary_files[i];
    int free = 0;
    if (!slot.state.compare_exchange_strong(free, 1, std::memory_order_acq_rel)) continue;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    slot.state.store(2, std::memory_order_release);
    return i;
  }
  return -1;
}

void forget_temporary_file(int slot) {
  if (slot >= 0 && slot < kTemporarySlots) temporary_files[slot].state.store(0, std::memory_order_release);
}

SignalsHeld::SignalsHeld() {
  const sigset_t held = caught_signals();
  ::sigprocmask(SIG_BLOCK, &held, &saved_);
}

SignalsHeld::~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace logtoevt
