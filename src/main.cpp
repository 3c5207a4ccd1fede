// logtoevt: converts a YM2612 register log into a five-voice event stream.
// Without arguments it asks for the two file names; with arguments it runs
// as a command-line tool.
#include "driver/command_line.h"
#include "driver/console_and_files.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  if (argc > 1) return logtoevt::run_command_line(argc, argv);
  const auto* interrupted = logtoevt::install_interrupt_handling();
  auto console = logtoevt::make_process_console();
  return logtoevt::run_main_sequence(*console, logtoevt::posix_file_system(), interrupted);
}
