// logtoevt: converts a YM2612 register log into a five-voice event stream.
#include <unistd.h>

#include "driver/console_and_files.h"

int main() {
  auto console = logtoevt::make_process_console();
  return logtoevt::run_main_sequence(*console, logtoevt::posix_file_system(), nullptr);
}
