// A conversion on several threads. This one reads the log a block at a
// time; sifting threads sift the blocks side by side down to the records
// that can change the event stream (see log_filter.h); one converting
// thread takes the sifted blocks in order and converts them. Sifting is most
// of the work for a real log, in which DAC data and PSG bytes are most of
// the bytes, and converting what is left takes about as long as reading.
#pragma once

#include <atomic>

#include "driver/log_reader.h"

namespace logtoevt {

// The same events, tables, failures and interrupts as the conversion on one
// thread. The reading thread keeps every signal: the other threads block
// them all, so that an interrupt still reaches a read that waits.
ConversionEnd run_conversion_on_threads(Conversion& conv, ByteSource& in, EventWriter& out,
                                        const std::atomic<bool>* stop, unsigned sifting_threads);

// The processors this process may run on.
unsigned usable_processors();

}  // namespace logtoevt
