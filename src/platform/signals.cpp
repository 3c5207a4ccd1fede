#include "platform/signals.h"

#include <signal.h>

#include <csignal>

namespace logtoevt {

namespace {

// Process-wide by nature: a signal handler can reach nothing else.
std::atomic<bool> interrupted{false};
termios saved_settings{};
volatile std::sig_atomic_t saved_fd = -1;

static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt flag is set from a signal handler");

std::atomic<int> stop_signal{SIGINT};

extern "C" void on_interrupt(int) { interrupted.store(true, std::memory_order_relaxed); }

// A termination signal taken as an interrupt: the first one is remembered.
extern "C" void on_termination_interrupt(int sig) {
  if (!interrupted.exchange(true)) stop_signal.store(sig);
}

// Restores the terminal, then lets the signal end the process as it would
// have without this handler (the parent sees the signal as the cause).
extern "C" void on_termination(int sig) {
  const int fd = saved_fd;
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &saved_settings);
  ::signal(sig, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(sig);
}

// Installs a handler unless the signal was ignored when the process started.
void install(int sig, void (*handler)(int), int flags) {
  struct sigaction old {};
  if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(sig, &action, nullptr);
}

}  // namespace

const std::atomic<bool>* install_interrupt_handling(bool termination_interrupts) {
  static const bool installed = [termination_interrupts] {
    // No SA_RESTART: a read blocked on a pipe or a terminal returns EINTR,
    // so the reader sees the flag at once.
    install(SIGINT, on_interrupt, 0);
    for (const int sig : {SIGHUP, SIGTERM}) install(sig, termination_interrupts ? on_termination_interrupt : on_termination, 0);
    install(SIGQUIT, on_termination, 0);
    // A closed pipe or a file-size limit is reported by the failing write
    // (EPIPE, EFBIG) and goes through the failure report like any other
    // failure, instead of killing the process with events still buffered.
    for (const int sig : {SIGPIPE, SIGXFSZ}) install(sig, SIG_IGN, 0);
    return true;
  }();
  (void)installed;
  return &interrupted;
}

void remember_terminal_settings(int fd, const termios& settings) {
  saved_fd = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  saved_settings = settings;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  saved_fd = fd;
}

int interrupting_signal() { return stop_signal.load(); }

void forget_terminal_settings() { saved_fd = -1; }

}  // namespace logtoevt
