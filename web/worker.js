// The workers of the page, both from this script: each loads the
// WebAssembly module and runs the jobs it is sent, one at a time in the
// order they came. The page sends one worker its logs to convert and the
// other the streams whose previews are rendered, so that a song can play
// while the next log converts.
'use strict';

// Logs are read in pieces of at most this size, never whole.
const PIECE_BYTES = 1 << 20;
// Progress is posted once this many more bytes are read, so that the page
// is not flooded with a message for every piece of a large log.
const PROGRESS_STEP_BYTES = 4 << 20;
// Event bytes are gathered into a Blob at this size, so that the worker
// holds at most this much of the stream at a time.
const EVENT_PART_BYTES = 4 << 20;
// The stream is rendered in small chunks: a chunk of events can stand for
// half a minute of sound.
const PREVIEW_CHUNK_BYTES = 16 << 10;

importScripts('common.js', 'logtoevt_web.js');
const module = createLogtoevt();
// from here on the page needs nothing more from the server
module.then(() => self.postMessage({type: 'ready'}));
const jobs = [];
let running = false;
const cancelled = new Set();

self.onmessage = (message) => {
  const job = message.data;
  if (job.type === 'cancel') {
    cancelled.add(job.id);
    return;
  }
  jobs.push(job);
  if (!running) runJobs();
};

// One job at a time, in the order they came.
async function runJobs() {
  running = true;
  const lib = await module;
  while (jobs.length > 0) {
    const job = jobs.shift();
    try {
      if (job.type === 'convert') await convert(lib, job);
      if (job.type === 'render') await render(lib, job);
      if (job.type === 'notes') await songNotes(lib, job);
    } catch (error) {
      const what = job.type === 'render' ? 'The preview' : job.type === 'notes' ? `The notes of ${job.file.name}` :
        job.file.name;
      self.postMessage({type: job.type === 'notes' ? 'notes-failed' : 'failed', id: job.id,
        message: `${what} failed: ${error && error.message ? error.message : error}`});
    }
    cancelled.delete(job.id);
  }
  running = false;
}

// Converts one log as its stream gives it, posting progress as it goes.
async function convert(lib, job) {
  const file = job.file;
  const session = lib._lte_open();
  try {
    // the chip's channels of voices 1 to 5, as --channels takes them
    const [v1, v2, v3, v4, v5] = job.channels.split(',').map(Number);
    if (lib._lte_channels(session, v1, v2, v3, v4, v5) !== 1) throw new Error(`no channels ${job.channels}`);
    // one pass of the song's loop, as --loop auto gives it
    if (job.loop && lib._lte_loop(session, 1) !== 1) throw new Error('no loop');
    const events = new EventGatherer();
    const progress = new ProgressPoster(job.id, file.size);
    if (job.folder) {
      lib._lte_input_is_folder(session);
    } else {
      await feedFile(lib, session, file, events, progress);
    }
    // the end of the stream: with a loop, all of it
    lib._lte_finish(session);
    events.take(lib, session);
    const report = JSON.parse(withText(lib, [file.name, streamName(file.name)],
      (name, output) => lib._lte_report(session, name, output)));
    const failed = report.status === 'failed';
    const midi = failed ? null : midiFile(lib, session);
    self.postMessage({type: 'converted', id: job.id, report, events: events.blob(), midi,
      memory: lib.HEAPU8.length});
    // the stream and its notes can be downloaded while its picture is drawn
    const svg = failed ? '' :
      withText(lib, streamName(file.name), (title) => lib._lte_picture(session, title));
    self.postMessage({type: 'drawn', id: job.id, svg, memory: lib.HEAPU8.length});
  } finally {
    lib._lte_close(session);
  }
}

// Feeds a file to the session piece by piece as File.stream() reads it,
// until its end or the conversion's failure. The pieces are read into
// one buffer, over and over (a reader of bytes that is given the buffer):
// a new array for every piece would leave hundreds of megabytes for the
// garbage collector on a large log, and a slice read piece by piece
// waits for every piece in turn.
async function feedFile(lib, session, file, events, progress) {
  const reader = file.stream().getReader({mode: 'byob'});
  let buffer = new ArrayBuffer(PIECE_BYTES);
  try {
    let position = 0;
    for (;;) {
      let piece;
      try {
        piece = await reader.read(new Uint8Array(buffer));
      } catch (error) {
        // the file went away or cannot be read any more
        lib._lte_read_failed(session, await isGone(file, error) ? 1 : 0);
        return;
      }
      if (piece.done) return;
      const bytes = piece.value;
      buffer = bytes.buffer;
      const room = lib._lte_input(session, bytes.length);
      lib.HEAPU8.set(bytes, room);
      const converting = lib._lte_feed(session, bytes.length) === 1;
      events.take(lib, session);
      position += bytes.length;
      progress.post(position, lib.HEAPU8.length);
      if (!converting) return;
    }
  } finally {
    reader.cancel().catch(() => {});
  }
}

// The log's own notes, the bytes that logtoevt --midi writes, made when
// asked for: the log is read again, piece by piece, into the notes alone.
async function songNotes(lib, job) {
  const notes = lib._lte_notes_open();
  try {
    const reader = job.file.stream().getReader();
    for (;;) {
      const piece = await reader.read();
      if (piece.done) break;
      const bytes = piece.value;
      lib.HEAPU8.set(bytes, lib._lte_notes_input(notes, bytes.length));
      lib._lte_notes_feed(notes, bytes.length);
    }
    const at = lib._lte_notes_file(notes);
    const midi = new Blob([lib.HEAPU8.slice(at, at + lib._lte_notes_file_size(notes))], {type: 'audio/midi'});
    self.postMessage({type: 'notes', id: job.id, midi});
  } finally {
    lib._lte_notes_close(notes);
  }
}

// Whether a file that could not be read is gone. Its stream's failure
// may not say; a read of its first byte does.
async function isGone(file, error) {
  if (error.name === 'NotFoundError') return true;
  try {
    await file.slice(0, 1).arrayBuffer();
    return false;
  } catch (again) {
    return again.name === 'NotFoundError';
  }
}

// Renders the preview of a stream with the voices of `mask`, into one
// array of the length the song can have at most.
async function render(lib, job) {
  const renderer = lib._lte_preview_open(job.sampleRate, job.mask, job.frameTicks, job.toSeconds);
  if (renderer === 0) throw new Error('the preview cannot be rendered with these settings');
  try {
    const out = new Float32Array(job.sampleLimit);
    let filled = 0;
    for (let position = 0; position < job.events.size; position += PREVIEW_CHUNK_BYTES) {
      const bytes = new Uint8Array(await job.events.slice(position, position + PREVIEW_CHUNK_BYTES).arrayBuffer());
      if (cancelled.has(job.id)) return;
      const room = lib._lte_preview_input(renderer, bytes.length);
      lib.HEAPU8.set(bytes, room);
      lib._lte_preview_feed(renderer, bytes.length);
      filled = takeSamples(lib, renderer, out, filled);
      if (lib._lte_preview_done(renderer)) break;
    }
    lib._lte_preview_finish(renderer);
    filled = takeSamples(lib, renderer, out, filled);
    self.postMessage({type: 'rendered', id: job.id, samples: out, length: filled}, [out.buffer]);
  } finally {
    lib._lte_preview_close(renderer);
  }
}

// Moves the samples the renderer made out of the module's memory.
function takeSamples(lib, renderer, out, filled) {
  const count = Math.min(lib._lte_preview_samples_size(renderer), out.length - filled);
  const at = lib._lte_preview_samples(renderer) >> 2;
  out.set(lib.HEAPF32.subarray(at, at + count), filled);
  lib._lte_preview_samples_taken(renderer);
  return filled + count;
}

// The progress of a conversion, posted to the page at every step of
// PROGRESS_STEP_BYTES and at the end.
class ProgressPoster {
  constructor(id, total) {
    this.id = id;
    this.total = total;
    this.next = 0;
  }

  post(done, memory) {
    if (done < this.next && done < this.total) return;
    this.next = done + PROGRESS_STEP_BYTES;
    self.postMessage({type: 'progress', id: this.id, done, total: this.total, memory});
  }
}

// The event bytes of a conversion, taken out of the module's memory after
// every chunk and gathered into Blobs.
class EventGatherer {
  constructor() {
    this.parts = [];
    this.pending = [];
    this.pendingBytes = 0;
  }

  take(lib, session) {
    const size = lib._lte_events_size(session);
    if (size > 0) {
      const at = lib._lte_events(session);
      this.pending.push(lib.HEAPU8.slice(at, at + size));
      this.pendingBytes += size;
      lib._lte_events_taken(session);
    }
    if (this.pendingBytes >= EVENT_PART_BYTES) this.seal();
  }

  seal() {
    if (this.pending.length > 0) this.parts.push(new Blob(this.pending));
    this.pending = [];
    this.pendingBytes = 0;
  }

  blob() {
    this.seal();
    return new Blob(this.parts, {type: 'application/octet-stream'});
  }
}

// The stream's notes as a MIDI file, the bytes that evtdump --midi writes.
function midiFile(lib, session) {
  const at = lib._lte_midi(session);
  return new Blob([lib.HEAPU8.slice(at, at + lib._lte_midi_size(session))], {type: 'audio/midi'});
}

// Calls `use` with `text` (a string, or an array of them) as C strings in
// the module's memory and returns the string it gives back.
function withText(lib, text, use) {
  const texts = Array.isArray(text) ? text : [text];
  const places = [];
  try {
    for (const t of texts) {
      const size = lib.lengthBytesUTF8(t) + 1;
      const at = lib._malloc(size);
      places.push(at);
      lib.stringToUTF8(t, at, size);
    }
    return lib.UTF8ToString(use(...places));
  } finally {
    for (const at of places) lib._free(at);
  }
}

// ---------------------------------------------------------------- page
