// Reading the stream once, block by block, into the listing, the picture
// and the previews, and playing a loop's further passes after it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "evtdump/loop.h"
#include "evtdump/sound_file.h"
#include "evtdump/stems.h"
#include "evtdump/stream_dump.h"
#include "logtoevt/event_stream.h"
#include "platform/file_system.h"
#include "preview/audio_renderer.h"
#include "preview/midi_file.h"

namespace evtdump {

// How far the stream was read.
enum class Reading : std::uint8_t { kFailed, kStopped, kToTheEnd };

// What the stream is rendered into besides the listing and the picture;
// null where not asked for.
struct Renders {
  logtoevt::AudioRenderer* audio = nullptr;
  SoundFile* sound = nullptr;
  logtoevt::MidiFile* midi = nullptr;
  Stems* stems = nullptr;
  LoopTape* tape = nullptr;  // keeps the loop's bytes for further passes
  bool to_the_end = false;   // the loop is checked at the end of the stream

  // All have what they asked for (--to): the rest of the stream changes
  // none of them.
  bool complete() const {
    if (to_the_end) return false;
    if (audio == nullptr && midi == nullptr && stems == nullptr) return false;
    return (audio == nullptr || audio->done()) && (midi == nullptr || midi->done()) &&
           (stems == nullptr || stems->done());
  }
  // A sound can take no more.
  bool broken() const { return (sound != nullptr && sound->broken()) || (stems != nullptr && stems->broken()); }
};

// Reads the stream block by block, up to its end or a framing fault, or
// until the sound and the notes have all they asked for, or the sound can
// take no more; a read that fails is printed, naming the stream as `name`.
// The Ogg sound is named by the stream's first bytes, and a loop's bytes
// are kept as they pass.
Reading read_stream(logtoevt::FileHandle& in, const std::string& name, logtoevt::EventStreamReader& reader, Dump& dump,
                    const Renders& renders, const logtoevt::PreviewSettings& settings, const std::atomic<bool>* stop);

// The further passes of the loop, and the fade after the last, played into
// the sound, the stems and the notes from the loop's bytes kept, after the
// stream was read to its end and its loop checked. The frame of the last
// event played, which ends them; nothing when the bytes could not be read
// again.
std::optional<std::uint64_t> play_the_loop(const LoopSettings& loop, const LoopCheck& check, LoopTape& tape,
                                           logtoevt::EventStreamReader& reader, Dump& dump, const Renders& renders,
                                           FadingSink* fading, const logtoevt::PreviewSettings& p,
                                           const std::atomic<bool>* stop);

}  // namespace evtdump
