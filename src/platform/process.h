// What the process may use and where its messages go.
#pragma once

namespace logtoevt {

// The processors this process may run on (its affinity), at least 1.
unsigned usable_processors();

// True when standard error is a terminal, where a progress line may be drawn.
bool standard_error_is_terminal();

}  // namespace logtoevt
