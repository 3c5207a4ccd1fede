// What the page and its workers share: the chip's timing, the voices, the
// preview's sample rate and the names that a log's downloads take.
'use strict';

// The frame ticks of a register log: 60 a second.
const TICKS_PER_SECOND = 60;
const VOICES = 5;
const SAMPLE_RATE = 44100;

// "song.log" downloads as "song.evt".
function streamName(logName) {
  const dot = logName.lastIndexOf('.');
  return (dot > 0 ? logName.slice(0, dot) : logName) + '.evt';
}

// "song.log" gives its notes as "song.mid".
function notesName(logName) {
  const dot = logName.lastIndexOf('.');
  return (dot > 0 ? logName.slice(0, dot) : logName) + '.mid';
}

// "song.log" gives its own notes, the log's, as "song.notes.mid".
function songNotesName(logName) {
  const dot = logName.lastIndexOf('.');
  return (dot > 0 ? logName.slice(0, dot) : logName) + '.notes.mid';
}
