// The piano roll of an event stream: time across, one lane per voice, each
// lane's rows in note names (higher up) from just under the lowest note its
// voice plays to just over the highest, an octave at least; rows are as
// high in every lane, so that an interval looks the same. A note is drawn
// while its voice is keyed on with a period to play, as a bar on the row of
// its nearest note, coloured by its volume; the period shows on a scale at
// the right and, for every row, when the pointer rests on its bars. Under
// each lane a strip shows when the key is held, with a tick at each key on,
// and a band where key-ons come too close together to tick them one by one.
//
// Memory is bounded by the picture's width, not by the stream's length:
// time is gathered into at most twice as many columns as the plot has
// pixels, and when the stream runs past them, neighbouring columns merge
// and each column covers twice the frames. The columns keep which notes
// sounded, so the rows of each lane are chosen when the picture is drawn.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logtoevt/event_stream.h"

namespace logtoevt {

struct PictureSettings {
  double ticks_per_second = 60;
  double from_seconds = 0;  // the picture starts at this time
  double to_seconds = -1;   // and ends here; below 0: at the end of the stream
};

class PianoRoll {
 public:
  static constexpr int kNotes = 128;

  explicit PianoRoll(const PictureSettings& settings = {});

  // Takes the tone, volume and key events; the others do not show.
  void add(const StreamEvent& event);

  // A line across the lanes at the start of `frame`, labelled "loop":
  // where a looping driver goes on. None outside the picture's part.
  void mark_loop(std::uint64_t frame) { loop_frame_ = frame; }

  // An SVG document of everything added, up to the end of `last_frame`.
  std::string svg(std::string_view title, std::uint64_t last_frame);

  // What one voice did within one column of time.
  struct Cell {
    std::array<std::uint64_t, 2> notes{};  // bit n: note n sounded
    std::uint8_t loudest = 0;              // 1 + volume / 4 of the loudest note; 0 for none
    std::uint8_t key_ons = 0;              // up to 255
    bool keyed = false;                    // the key was held at some time
  };

  // Columns in use and the frames each covers, for tests of the bound.
  std::size_t columns() const { return cells_.size(); }
  std::uint64_t frames_per_column() const { return std::uint64_t{1} << shift_; }

 private:
  // What a voice plays from a frame on, until its next change.
  struct VoiceState {
    std::uint64_t since = 0;
    int period = 0;
    int volume = 0;
    bool key_on = false;
  };

  // Draws the voice's state from its `since` up to `frame`, into the cells.
  void settle(std::size_t voice, std::uint64_t frame);
  // The cell of a frame, merging columns when the frame lies past them;
  // null outside the picture's part.
  Cell* cell(std::size_t voice, std::uint64_t frame);
  void merge_columns();

  PictureSettings settings_;
  std::uint64_t first_frame_;     // the first frame drawn
  std::uint64_t last_frame_;      // the last frame that may be drawn
  std::uint64_t loop_frame_ = 0;  // 0: no loop drawn
  std::array<VoiceState, kVoices> voices_{};
  std::vector<std::array<Cell, kVoices>> cells_;
  int shift_ = 0;  // each column covers 2^shift frames
  std::array<std::uint8_t, 1024> note_of_period_{};
  // the periods that sounded as each note, per voice: lowest and highest
  std::array<std::array<std::uint16_t, kNotes>, kVoices> low_period_{};
  std::array<std::array<std::uint16_t, kNotes>, kVoices> high_period_{};
};

}  // namespace logtoevt
