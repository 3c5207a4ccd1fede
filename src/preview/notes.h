// The pitch a tone period stands for, and the names of notes. The period
// p of a tone event sounds at K / (p + 1) Hz: the converter computes
// p = 111875 / (fnum x multiplier / 32) - 1, and the chip, at its usual
// clock of 7,670,454 Hz, plays fnum x 2^block x clock / (144 x 2^20) Hz.
#pragma once

#include <string>

namespace logtoevt {

// The chip's usual clock, in Hz.
inline constexpr double kChipHertz = 7670454.0;

// K = 111875 x 32 x 7,670,454 / (144 x 2^20), about 181,862 Hz.
inline constexpr double kPeriodHertz = 111875.0 * 32.0 * kChipHertz / (144.0 * 1048576.0);

// Notes are numbered in semitones, 69 being A4 at 440 Hz and 60 C4.
inline constexpr int kNoteA4 = 69;

// The frequency in Hz of a period; 0 for the silent period 0.
double period_frequency(int period);

// The period that sounds nearest to a frequency, for scales: K / hz - 1.
double frequency_period(double hz);

// A note and how far a pitch lies from it, in cents (-50 to +50).
struct NearestNote {
  int number;
  int cents;
};

NearestNote nearest_note(double hz);

// The fractional note number of a frequency: 69 + 12 log2(hz / 440).
double note_number(double hz);

// "C4", "F#5", "A-1": the note's name and octave.
std::string note_name(int number);

// "A4-12": the nearest note of a period and its distance in cents, with
// its sign; empty for the period 0.
std::string period_note_label(int period);

}  // namespace logtoevt
