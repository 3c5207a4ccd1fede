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

// The temporary file of each thread that converts: a batch converts on
// several at once. A thread takes a slot with its first temporary file and
// keeps it; threads past the last slot have their files removed only by
// their own failure path.
constexpr int kTemporarySlots = kThreadsWithTemporaryFiles;
struct TemporarySlot {
  char name[PATH_MAX + 1];
  std::atomic<int> set;  // 1 while `name` is a file to remove
};
TemporarySlot temporary_files[kTemporarySlots] = {};
std::atomic<int> slots_taken{0};
static_assert(std::atomic<int>::is_always_lock_free, "temporary slots are read from a signal handler");

// The calling thread's slot, or nullptr when none is left.
TemporarySlot* own_temporary_slot() {
  thread_local TemporarySlot* const slot = [] {
    const int taken = slots_taken.fetch_add(1);
    return taken < kTemporarySlots ? &temporary_files[taken] : nullptr;
  }();
  return slot;
}

// Removes every temporary file that a thread has not yet removed or renamed.
void remove_temporary_files() {
  const int taken = slots_taken.load();
  for (int i = 0; i < taken && i < kTemporarySlots; ++i)
    if (temporary_files[i].set.load(std::memory_order_acquire) != 0) ::unlink(temporary_files[i].name);
}

static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt flag is set from a signal handler");

std::atomic<int> stop_signal{SIGINT};

// Signals that stop a run through the flag: it then ends on its own.
constexpr int kInterrupting[] = {SIGINT, SIGHUP, SIGTERM};

// Signals that end the process at once; their default action is to end it.
constexpr int kEnding[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL,
#ifdef SIGPWR
                           SIGPWR,
#endif
#ifdef SIGSTKFLT
                           SIGSTKFLT,
#endif
                           SIGABRT};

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
    for (const int sig : {SIGPIPE, SIGXFSZ}) install(sig, SIG_IGN);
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

void remember_temporary_file(const std::string& name) {
  install_ending_handlers();
  TemporarySlot* const slot = own_temporary_slot();
  if (slot == nullptr) return;
  slot->set.store(0, std::memory_order_release);
  if (name.size() > PATH_MAX) return;
  std::memcpy(slot->name, name.c_str(), name.size() + 1);
  slot->set.store(1, std::memory_order_release);
}

void forget_temporary_file() {
  if (TemporarySlot* const slot = own_temporary_slot()) slot->set.store(0, std::memory_order_release);
}

SignalsHeld::SignalsHeld() {
  const sigset_t held = caught_signals();
  ::sigprocmask(SIG_BLOCK, &held, &saved_);
}

SignalsHeld::~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace logtoevt
