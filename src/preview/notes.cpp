/*
 * Turns a tone period into Hz, Hz into a fractional semitone number, and that into the nearest
 * note plus cents, which the label function chains into text.
 */
#include "preview/notes.h"

#include <cmath>
#include <cstdio>

namespace logtoevt {

namespace {

constexpr const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

}  // namespace

double period_frequency(int period) { return period <= 0 ? 0.0 : kPeriodHertz / (period + 1.0); }

double frequency_period(double hz) { return kPeriodHertz / hz - 1.0; }

double note_number(double hz) { return kNoteA4 + 12.0 * std::log2(hz / 440.0); }

NearestNote nearest_note(double hz) {
  const double exact = note_number(hz);
  // Period 725 gives about 250.5 Hz, exact 59.25: note 59 and +25 cents.
  const double nearest = std::nearbyint(exact);
  return {static_cast<int>(nearest), static_cast<int>(std::nearbyint((exact - nearest) * 100.0))};
}

std::string note_name(int number) {
  // the octave changes at C; the floor keeps notes below C-1 in order
  const int octave = static_cast<int>(std::floor(number / 12.0)) - 1;
  // Stays within 0 to 11 for negative numbers too: -1 has octave -2, so step is -1 + 12 = 11, a B.
  const int step = number - (octave + 1) * 12;
  return std::string(kNames[step]) + std::to_string(octave);
}

std::string period_note_label(int period) {
  if (period <= 0) return {};
  const NearestNote note = nearest_note(period_frequency(period));
  char cents[16];
  std::snprintf(cents, sizeof cents, "%+d", note.cents);
  return note_name(note.number) + cents;
}

}  // namespace logtoevt
