// evtdump's run: reads the stream once and lists, draws, sounds or writes
// its notes, then puts each complete output in place.
#pragma once

namespace evtdump {

// The exit status: 0 for a well-formed stream, 1 when it is not, cannot be
// read or an output cannot be written, 2 for a wrong usage.
int run(int argc, char** argv);

}  // namespace evtdump
