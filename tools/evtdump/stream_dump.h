// The reader's visitor: hands each event to the listing, the picture, the
// sound and the notes, and prints each fault of the stream.
#pragma once

#include <cstdint>
#include <string_view>

#include "evtdump/listing.h"
#include "evtdump/loop.h"
#include "evtdump/stems.h"
#include "logtoevt/event_stream.h"
#include "preview/audio_renderer.h"
#include "preview/midi_file.h"
#include "preview/piano_roll.h"

namespace evtdump {

class Dump final : public logtoevt::StreamVisitor {
 public:
  // `name` is the stream's name as messages show it; a null listing or
  // picture is not made.
  Dump(std::string_view name, Listing* listing, logtoevt::PianoRoll* picture)
      : name_(name), listing_(listing), picture_(picture) {}

  // The sound goes into `sink` as the events pass.
  void render_into(logtoevt::AudioRenderer* audio, logtoevt::SampleSink* sink) {
    audio_ = audio;
    sink_ = sink;
  }
  void write_notes_into(logtoevt::MidiFile* midi) { midi_ = midi; }
  void render_stems_into(Stems* stems) { stems_ = stems; }
  void check_loop(LoopCheck* check) { loop_check_ = check; }

  // The loop is played again: its events go to the sound, the stems and
  // the notes only, and none after `last_frame` (the fade's end).
  void replay_until(std::uint64_t last_frame) {
    replaying_ = true;
    last_played_ = last_frame;
  }

  // Only the frames of this part are listed (`last` included).
  void list_frames(std::uint64_t first, std::uint64_t last) {
    first_listed_ = first;
    last_listed_ = last;
  }

  // Only the events of these voices are listed (bit v - 1 for voice v),
  // with every delay event, which carries the frames.
  void list_voices(unsigned voices) { listed_voices_ = voices; }

  void on_event(const logtoevt::StreamEvent& event) override;
  void on_fault(logtoevt::StreamFault fault, std::uint64_t offset, std::uint8_t byte) override;

  bool well_formed() const { return well_formed_; }

 private:
  std::string_view name_;
  Listing* listing_;
  logtoevt::PianoRoll* picture_;
  logtoevt::AudioRenderer* audio_ = nullptr;
  logtoevt::SampleSink* sink_ = nullptr;
  logtoevt::MidiFile* midi_ = nullptr;
  Stems* stems_ = nullptr;
  LoopCheck* loop_check_ = nullptr;
  bool replaying_ = false;
  std::uint64_t last_played_ = UINT64_MAX;
  std::uint64_t first_listed_ = 0;
  std::uint64_t last_listed_ = UINT64_MAX;
  unsigned listed_voices_ = 0x1F;
  bool well_formed_ = true;
};

}  // namespace evtdump
