// The files that evtdump reads and writes: its input, and each output
// opened, written and put in place by the rule of every output of the
// programs. Each failure is printed with the file's name and the reason.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/output_file.h"

namespace evtdump {

// The exit status of a stream that is not well-formed or cannot be read,
// and of an output that cannot be written.
inline constexpr int kExitNotWellFormed = 1;

// What a terminal is told it does not take: binary data (a sound, a MIDI
// file) goes there only when forced; "" for text.
struct OutputKind {
  std::string_view refused_terminal;
};
inline constexpr OutputKind kText{""};
inline constexpr OutputKind kSound{"the sound goes to a file or a pipe (| aplay)"};
inline constexpr OutputKind kMidi{"the MIDI file goes to a file or a pipe"};

// The named stream, or standard input ("-"); null with the reason printed.
std::unique_ptr<logtoevt::FileHandle> open_input(const std::string& name);

// Opens an output by the rule of every output of the programs; false with
// the reason printed when it is refused.
bool open_output(logtoevt::Output& out, const std::string& name, logtoevt::RunFiles& run, bool force, OutputKind kind);

// Writes all of `bytes` into the output; false with the reason printed,
// or without a word when `stop` was set while a pipe's reader kept the
// write waiting (see write_whole).
bool write_all(logtoevt::Output& out, const std::string& name, std::span<const std::uint8_t> bytes,
               const std::atomic<bool>* stop);

// Puts a finished output in place, or, when it is not complete, leaves the
// old file as it was; false with the reason printed when it cannot be put
// in place. What a signal stopped takes a new name only. How it was put
// in place is said when it was copied in place, and with -v (`verbose`).
bool finish_output(logtoevt::Output& out, const std::string& name, bool complete, bool verbose, bool stopped = false);

// Makes an output that was written whole ready to take its name: what can
// still fail short of the name changing hands is done (see
// Output::prepare), so that a run puts none of its outputs in place when
// one of them cannot be. False with the reason printed, and the output
// abandoned.
bool prepare_output(logtoevt::Output& out, const std::string& name);

class SoundFile;

// How a sound's file ended, from the best to the worst.
enum class SoundEnd {
  kWhole,   // every sample, and in place when complete
  kFull,    // a WAV file that holds no more: what fits is in place, and the run fails
  kFailed,  // not written, the old file as it was
};

// Completes `sound`, written into its output, short of putting it in place;
// the reason of a failure, or of a full WAV file, is printed.
SoundEnd close_sound(SoundFile& sound);

// Completes `sound`, written into `out`, and puts it in place when
// `complete` (the rest of the run went well) as finish_output does. A WAV
// file that filled up keeps what fits, as its message says; the reason of
// a failure is printed.
SoundEnd finish_sound(logtoevt::Output& out, const std::string& name, SoundFile& sound, bool complete, bool verbose,
                      bool stopped = false);

// A listing that could not all be written is a failure too.
bool finish_stdout();

}  // namespace evtdump
