// logtoevt: converts a YM2612 register log into a five-voice event stream.
// Without arguments it asks for the two file names; with arguments it runs
// as a command-line tool.
#include <csignal>

#include "platform/file_system.h"
#include "platform/process_console.h"
#include "platform/signals.h"
#include "program/command_run.h"
#include "program/dialogue.h"

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard descriptor would be taken
  // by a data file, which would then receive the console's text.
  logtoevt::make_standard_descriptors_valid();
  if (argc > 1) return logtoevt::run_command_line(argc, argv);
  // SIGHUP and SIGTERM stop the run like Ctrl-C, so the events written so
  // far reach the output; the signal then ends the process as it would have.
  const auto* interrupted = logtoevt::install_interrupt_handling();
  const int status = [&] {
    auto console = logtoevt::make_process_console();
    return logtoevt::run_main_sequence(*console, logtoevt::posix_file_system(), interrupted);
  }();
  if (interrupted->load() && logtoevt::interrupting_signal() != SIGINT) {
    std::signal(logtoevt::interrupting_signal(), SIG_DFL);
    std::raise(logtoevt::interrupting_signal());
  }
  return status;
}
