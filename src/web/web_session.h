// What the web page's module does, in plain C++ so that it also builds and
// is tested natively: a conversion of one register log fed in chunks, with
// its report; the piano roll and the MIDI file of a stream; the log's own
// notes; and the sound of a stream with some voices muted. web_api.cpp
// hands them to the page's script. The drawing is apart from the
// conversion, so that the stream can be offered as soon as it is made and
// drawn in another worker meanwhile.
//
// Neither keeps the log or the stream: memory is bounded whatever their
// length (the piano roll's by its width).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logtoevt/converter.h"
#include "logtoevt/event_stream.h"
#include "preview/audio_renderer.h"
#include "preview/log_midi.h"
#include "preview/midi_file.h"
#include "preview/piano_roll.h"

namespace logtoevt::web {

// One conversion of one log, from its first chunk to its report: the same
// converter as the command line's, the budget counted.
class Session {
 public:
  Session();

  // The chip's channels of voices 1 to 5, before the first chunk; false,
  // and the chip's order kept, for a list that is not five distinct
  // channels from 1 to 6.
  bool choose_channels(const std::array<int, kVoices>& channels);
  // Whether the stream loops (--loop auto), before the first chunk; false
  // once a chunk was fed. The stream is then handed out at finish().
  bool choose_loop(bool loops);
  // The same from the page's chooser, a list such as "1,2,3,4,6": a list
  // that is not five distinct channels from 1 to 6 fails the conversion,
  // in the library's words for what is wrong with it, and false.
  bool choose_channel_list(std::string_view list);

  // Room for the next chunk of `size` bytes, valid until the next call.
  std::uint8_t* input(std::size_t size);
  // Converts the chunk of `size` bytes in the input room; false once the
  // conversion failed.
  bool feed(std::size_t size);
  // The next chunk could not be read: the file is gone (`missing`) or the
  // read failed. Ends the conversion as a failed read does in the program.
  void read_failed(bool missing);
  // What was given is a folder, not a file: refused before any read, in
  // the words that the program opens it with.
  void input_is_folder();

  // After the last chunk: the end of the stream, into events() (with a
  // loop, the whole stream).
  void finish();

  // The event bytes not yet taken; the caller empties the vector.
  std::vector<std::uint8_t>& events() { return converter_.events(); }

  // After the last chunk: the report of the log `file` converted into
  // `output` as a JSON object, with the keys and types of the program's
  // --stats-json; a failure's "error" in the words that follow the file's
  // name in the program's failure line.
  const std::string& report_json(const std::string& file, const std::string& output);

 private:
  ConverterOptions options_;
  Converter converter_;
  std::vector<std::uint8_t> input_;
  std::optional<std::string> failure_;  // its reason and report line
  std::string text_;                    // the last string handed out
};

// The piano roll or the MIDI file of one stream, fed in chunks: the
// drawing that evtdump --svg makes, or the bytes that evtdump --midi
// writes. Each is made apart: the page draws every stream, and makes the
// notes, whose memory grows with the stream, only when they are asked for.
class Drawing {
 public:
  enum class Made { kPicture, kNotes };
  explicit Drawing(Made made) : previews_(made) {}

  // Room for the next chunk of `size` bytes, valid until the next call.
  std::uint8_t* input(std::size_t size);
  // Takes in the events of the chunk of `size` bytes in the input room.
  void feed(std::size_t size);

  // After the last chunk, of a picture: the piano roll titled `title`.
  const std::string& picture_svg(std::string_view title);
  // After the last chunk, of notes: the MIDI file; valid until the drawing ends.
  const std::vector<std::uint8_t>& midi_file();

 private:
  // The events that the stream reader finds go to the piano roll or the
  // MIDI file.
  class Previews final : public StreamVisitor {
   public:
    explicit Previews(Made what) : made(what) {}
    void on_event(const StreamEvent& event) override {
      if (made == Made::kPicture) {
        roll.add(event);
      } else {
        midi.add(event);
      }
    }
    void on_fault(StreamFault, std::uint64_t, std::uint8_t) override {}
    Made made;
    PianoRoll roll;
    MidiFile midi{MidiSettings{}};
  };

  // The end of the stream, told to the reader once.
  void finish();

  Previews previews_;
  EventStreamReader reader_;
  bool finished_ = false;
  std::optional<std::vector<std::uint8_t>> midi_;
  std::vector<std::uint8_t> input_;
  std::string text_;  // the last string handed out
};

// The register log's own notes, the bytes that logtoevt --midi writes: fed
// the log in chunks, on demand, after its conversion. The tracks are kept in
// memory, a few bytes a note.
class SongNotes {
 public:
  SongNotes() = default;

  // Room for the next chunk of `size` bytes, valid until the next call.
  std::uint8_t* input(std::size_t size);
  // Takes the chunk of `size` bytes in the input room.
  void feed(std::size_t size) { notes_.feed(std::span(input_.data(), size)); }
  // After the last chunk: the MIDI file, valid until the notes end.
  const std::vector<std::uint8_t>& file();

 private:
  LogMidi notes_{LogMidiSettings{}};
  std::vector<std::uint8_t> input_;
  std::optional<std::vector<std::uint8_t>> file_;
};

// The sound of one stream, rendered up to the last frame tick of its log
// (the idle ticks after the stream's last delay event sound too), then the
// ring-out of released voices; fed the stream in chunks.
class Preview {
 public:
  // Throws std::invalid_argument for settings out of their ranges.
  Preview(const PreviewSettings& settings, std::uint64_t frame_ticks);

  // Room for the next chunk of `size` bytes, valid until the next call.
  std::uint8_t* input(std::size_t size);
  // Renders what the chunk of `size` bytes in the input room describes.
  void feed(std::size_t size);
  // True once the part asked for is rendered: more of the stream changes nothing.
  bool done() const { return renderer_.done(); }
  // After the last chunk.
  void finish();

  // The samples not yet taken; the caller empties the vector.
  std::vector<float>& samples() { return sink_.samples; }

 private:
  class Sink final : public SampleSink {
   public:
    void write(std::span<const float> more) override { samples.insert(samples.end(), more.begin(), more.end()); }
    std::vector<float> samples;
  };
  // Decoded events go on to the renderer.
  class Rendering final : public StreamVisitor {
   public:
    explicit Rendering(Preview& preview) : preview_(&preview) {}
    void on_event(const StreamEvent& event) override { preview_->renderer_.add(event, preview_->sink_); }
    void on_fault(StreamFault, std::uint64_t, std::uint8_t) override {}

   private:
    Preview* preview_;
  };

  AudioRenderer renderer_;
  Sink sink_;
  Rendering rendering_{*this};
  EventStreamReader reader_;
  std::vector<std::uint8_t> input_;
  std::uint64_t frame_ticks_;
};

}  // namespace logtoevt::web
