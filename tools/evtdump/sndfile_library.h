// libsndfile, loaded only when a sound is written. A listing, a picture or
// a MIDI file never needs it, and linking it would have every run pay for
// relocating it and its codecs' libraries before reading a byte.
#pragma once

#include <sndfile.h>

namespace evtdump {

// The calls of libsndfile that the sound files make.
struct SndfileCalls {
  decltype(&sf_open_fd) open_fd;
  decltype(&sf_open_virtual) open_virtual;
  decltype(&sf_write_float) write_float;
  decltype(&sf_write_short) write_short;
  decltype(&sf_close) close;
  decltype(&sf_strerror) strerror;
  decltype(&sf_error_number) error_number;
};

// Loads libsndfile on the first call; null when it cannot be, with the
// loader's reason in `reason`.
const SndfileCalls* sndfile_calls(const char** reason);

}  // namespace evtdump
