/*
 * Ignores its arguments and gives the caller exit status 2.
 */
#include "driver/command_line.h"

namespace logtoevt {

int run_command_line(int, char**) { return 2; }

}  // namespace logtoevt
