// The functions that the web page's script calls, in plain C so that it
// reaches them by name: a session converts one register log, a drawing
// makes the piano roll and the MIDI file of a stream, a preview renders its
// sound, notes are the log's own (web_session.h). Each is fed in chunks
// that the page copies into its input room; what comes out (event bytes,
// samples) is taken from the module's memory after every chunk. Strings
// come in as UTF-8 with their length, since a file's name may hold a NUL;
// those that go out stay valid until the next call on the same object.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "web/web_session.h"

struct lte_session : logtoevt::web::Session {};
struct lte_drawing : logtoevt::web::Drawing {
  using Drawing::Drawing;
};
struct lte_preview : logtoevt::web::Preview {
  using Preview::Preview;
};
struct lte_notes : logtoevt::web::SongNotes {};

extern "C" {

// A new conversion.
EMSCRIPTEN_KEEPALIVE lte_session* lte_open() { return new lte_session; }

// The end of a conversion and of all it holds.
EMSCRIPTEN_KEEPALIVE void lte_close(lte_session* session) { delete session; }

// The chip's channels of voices 1 to 5 as the page's chooser lists them
// (such as "1,2,3,4,6"), before the first chunk: 1 when they are five
// distinct channels from 1 to 6, else 0 and the conversion failed, in
// words that lte_report gives.
EMSCRIPTEN_KEEPALIVE int lte_channel_list(lte_session* session, const char* list, std::uint32_t size) {
  return session->choose_channel_list(std::string_view(list, size)) ? 1 : 0;
}

// Room for the next chunk of `size` bytes.
// Whether the stream loops (--loop auto), before the first chunk: 1 when
// taken.
EMSCRIPTEN_KEEPALIVE int lte_loop(lte_session* session, int loops) { return session->choose_loop(loops != 0) ? 1 : 0; }

// After the last chunk: the end of the stream, into the events.
EMSCRIPTEN_KEEPALIVE void lte_finish(lte_session* session) { session->finish(); }

EMSCRIPTEN_KEEPALIVE std::uint8_t* lte_input(lte_session* session, std::uint32_t size) { return session->input(size); }

// The next chunk could not be read: the file is gone (`missing`) or the
// read failed.
EMSCRIPTEN_KEEPALIVE void lte_read_failed(lte_session* session, int missing) { session->read_failed(missing != 0); }

// What was dropped is a folder: the conversion fails unread.
EMSCRIPTEN_KEEPALIVE void lte_input_is_folder(lte_session* session) { session->input_is_folder(); }

// Converts the chunk of `size` bytes in the input room: 1 when it went
// well, 0 when the conversion failed (lte_report tells why).
EMSCRIPTEN_KEEPALIVE int lte_feed(lte_session* session, std::uint32_t size) { return session->feed(size) ? 1 : 0; }

// The event bytes not yet taken.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* lte_events(lte_session* session) { return session->events().data(); }
EMSCRIPTEN_KEEPALIVE std::uint32_t lte_events_size(lte_session* session) {
  return static_cast<std::uint32_t>(session->events().size());
}

// The page took the event bytes.
EMSCRIPTEN_KEEPALIVE void lte_events_taken(lte_session* session) { session->events().clear(); }

// After the last chunk: the report of the log `file` converted into
// `output` as a JSON object, in the keys and types of --stats-json.
EMSCRIPTEN_KEEPALIVE const char* lte_report(lte_session* session, const char* file, std::uint32_t file_size,
                                            const char* output, std::uint32_t output_size) {
  return session->report_json(std::string(file, file_size), std::string(output, output_size)).c_str();
}

// A new drawing of a stream: its piano roll, or (`notes` not 0) its MIDI file.
EMSCRIPTEN_KEEPALIVE lte_drawing* lte_drawing_open(int notes) {
  using Made = logtoevt::web::Drawing::Made;
  return new lte_drawing(notes != 0 ? Made::kNotes : Made::kPicture);
}

EMSCRIPTEN_KEEPALIVE void lte_drawing_close(lte_drawing* drawing) { delete drawing; }

// Room for the next chunk of the stream.
EMSCRIPTEN_KEEPALIVE std::uint8_t* lte_drawing_input(lte_drawing* drawing, std::uint32_t size) {
  return drawing->input(size);
}

// Takes in the events of the chunk of `size` bytes in the input room.
EMSCRIPTEN_KEEPALIVE void lte_drawing_feed(lte_drawing* drawing, std::uint32_t size) { drawing->feed(size); }

// After the last chunk: the piano roll as an SVG document titled `title`.
EMSCRIPTEN_KEEPALIVE const char* lte_picture(lte_drawing* drawing, const char* title, std::uint32_t size) {
  return drawing->picture_svg(std::string_view(title, size)).c_str();
}

// After the last chunk: the MIDI file of the stream, as evtdump --midi writes it.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* lte_midi(lte_drawing* drawing) { return drawing->midi_file().data(); }
EMSCRIPTEN_KEEPALIVE std::uint32_t lte_midi_size(lte_drawing* drawing) {
  return static_cast<std::uint32_t>(drawing->midi_file().size());
}

// A preview at `sample_rate` of the voices in `voices` (bit v - 1 for voice
// v) of a log with `frame_ticks` ticks, up to `to_seconds` (below 0: to the
// end); null for settings out of range.
EMSCRIPTEN_KEEPALIVE lte_preview* lte_preview_open(int sample_rate, unsigned voices, double frame_ticks,
                                                   double to_seconds) {
  logtoevt::PreviewSettings settings;
  settings.sample_rate = sample_rate;
  settings.voices = voices;
  settings.to_seconds = to_seconds;
  try {
    return new lte_preview(settings, static_cast<std::uint64_t>(frame_ticks));
  } catch (const std::invalid_argument&) {
    return nullptr;
  }
}

EMSCRIPTEN_KEEPALIVE void lte_preview_close(lte_preview* preview) { delete preview; }

// Room for the next chunk of the stream.
EMSCRIPTEN_KEEPALIVE std::uint8_t* lte_preview_input(lte_preview* preview, std::uint32_t size) {
  return preview->input(size);
}

// Renders what the chunk of `size` bytes in the input room describes.
EMSCRIPTEN_KEEPALIVE void lte_preview_feed(lte_preview* preview, std::uint32_t size) { preview->feed(size); }

// 1 once the part asked for is rendered: the rest of the stream need not
// be read.
EMSCRIPTEN_KEEPALIVE int lte_preview_done(lte_preview* preview) { return preview->done() ? 1 : 0; }

// After the last chunk: the last frame and the ring-out of released voices.
EMSCRIPTEN_KEEPALIVE void lte_preview_finish(lte_preview* preview) { preview->finish(); }

// The samples not yet taken, 32-bit floats.
EMSCRIPTEN_KEEPALIVE const float* lte_preview_samples(lte_preview* preview) { return preview->samples().data(); }
EMSCRIPTEN_KEEPALIVE std::uint32_t lte_preview_samples_size(lte_preview* preview) {
  return static_cast<std::uint32_t>(preview->samples().size());
}
EMSCRIPTEN_KEEPALIVE void lte_preview_samples_taken(lte_preview* preview) { preview->samples().clear(); }

// The log's own notes, made on demand from the log read again.
EMSCRIPTEN_KEEPALIVE lte_notes* lte_notes_open() { return new lte_notes; }
EMSCRIPTEN_KEEPALIVE void lte_notes_close(lte_notes* notes) { delete notes; }
EMSCRIPTEN_KEEPALIVE std::uint8_t* lte_notes_input(lte_notes* notes, std::uint32_t size) { return notes->input(size); }
EMSCRIPTEN_KEEPALIVE void lte_notes_feed(lte_notes* notes, std::uint32_t size) { notes->feed(size); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* lte_notes_file(lte_notes* notes) { return notes->file().data(); }
EMSCRIPTEN_KEEPALIVE std::uint32_t lte_notes_file_size(lte_notes* notes) {
  return static_cast<std::uint32_t>(notes->file().size());
}

}  // extern "C"
