// The console of this process, chosen by what its standard streams are.
#pragma once

#include <memory>

#include "platform/console.h"

namespace logtoevt {

// The console of this process: a terminal console when standard input and
// output are both terminals, a plain one otherwise. Installs the interrupt
// handling, whose flag both consoles watch.
std::unique_ptr<Console> make_process_console();

}  // namespace logtoevt
