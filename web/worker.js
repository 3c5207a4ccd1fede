// The workers of the page, both from this script: each loads the
// WebAssembly module and runs the jobs it is sent, one at a time in the
// order they came. The page sends one worker its logs to convert and the
// other the streams whose previews are rendered, so that a song can play
// while the next log converts.
'use strict';

// A read of a log that gives nothing for this long fails its card: the
// file is on a device that stopped answering.
const STALL_SECONDS = 30;
// A reader of bytes that gives nothing for this long is taken for one
// that will never give anything (see feedFile).
const BYTES_READER_SECONDS = 2;
// Logs are read in pieces of at most this size, never whole.
const PIECE_BYTES = 1 << 20;
// A stream is drawn in pieces of this size.
const DRAW_PIECE_BYTES = 1 << 20;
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
    // the page no longer wants it (a log to convert again, a preview of other voices)
    if (cancelled.delete(job.id)) continue;
    try {
      if (job.type === 'convert') await convert(lib, job);
      if (job.type === 'draw') await draw(lib, job);
      if (job.type === 'midi') await makeMidi(lib, job);
      if (job.type === 'render') await render(lib, job);
      if (job.type === 'notes') await songNotes(lib, job);
    } catch (error) {
      const what = {convert: job.name, draw: 'The piano roll', midi: 'The MIDI file', render: 'The preview',
        notes: `The notes of ${job.file && job.file.name}`}[job.type];
      self.postMessage({type: job.type === 'notes' ? 'notes-failed' : 'failed', job: job.type, id: job.id,
        message: `${what} failed: ${error && error.message ? error.message : error}`});
    }
    cancelled.delete(job.id);
  }
  running = false;
}

// Converts one log as its stream gives it, posting progress as it goes,
// and then the report and the stream: its picture and its notes are the
// other worker's work, so that the download is offered at once.
async function convert(lib, job) {
  const file = job.file;
  const session = lib._lte_open();
  try {
    // the chip's channels of voices 1 to 5, as --channels takes them
    const chosen = withText(lib, [job.channels], (list) => lib._lte_channel_list(session, ...list)) === 1;
    // one pass of the song's loop, as --loop auto gives it
    if (chosen && job.loop && lib._lte_loop(session, 1) !== 1) throw new Error('no loop');
    const events = new EventGatherer();
    const progress = new ProgressPoster(job.id, file.size);
    if (job.folder) {
      lib._lte_input_is_folder(session);
    } else if (chosen) {
      await feedFile(lib, session, file, events, progress, () => cancelled.has(job.id));
    }
    if (cancelled.has(job.id)) return;
    // the end of the stream: with a loop, all of it
    lib._lte_finish(session);
    events.take(lib, session);
    const report = JSON.parse(lib.UTF8ToString(withText(lib, [job.name, streamName(job.name)],
      (name, output) => lib._lte_report(session, ...name, ...output))));
    self.postMessage({type: 'converted', id: job.id, report, events: events.blob(), memory: lib.HEAPU8.length});
  } finally {
    lib._lte_close(session);
  }
}

// Feeds a file to the session piece by piece as File.stream() reads it,
// until its end or the conversion's failure. The pieces are read into one
// buffer, over and over (a reader of bytes that is given the buffer): a
// new array for every piece, as the stream's default reader gives them,
// leaves some fifty megabytes more for the garbage collector on a large
// log. But a reader of bytes stops giving anything, and waits for ever,
// once the page holds a hundred or so Blobs (some fifty cards with their
// downloads): one that gives nothing for BYTES_READER_SECONDS gives way to
// a default reader from where it stood, and to default readers for the
// rest of the session. A read that gives nothing for STALL_SECONDS fails
// the conversion.
let bytesReadersStall = false;
async function feedFile(lib, session, file, events, progress, isCancelled) {
  let ofBytes = !bytesReadersStall;
  let reader = ofBytes ? file.stream().getReader({mode: 'byob'}) : file.stream().getReader();
  let buffer = new ArrayBuffer(PIECE_BYTES);
  let position = 0;
  try {
    for (;;) {
      let piece;
      try {
        piece = ofBytes ? await withinStallTime(reader.read(new Uint8Array(buffer)), BYTES_READER_SECONDS)
                        : await withinStallTime(reader.read(), STALL_SECONDS);
      } catch (error) {
        if (error instanceof StallError && ofBytes) {
          reader.cancel().catch(() => {});
          reader = file.slice(position).stream().getReader();
          ofBytes = false;
          bytesReadersStall = true;
          continue;
        }
        if (error instanceof StallError) throw error;
        // the file went away or cannot be read any more
        lib._lte_read_failed(session, await isGone(file, error) ? 1 : 0);
        return;
      }
      if (piece.done || isCancelled()) return;
      const bytes = piece.value;
      if (ofBytes) buffer = bytes.buffer;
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

// A read that gave nothing for STALL_SECONDS.
class StallError extends Error {}

// The promise of a read, or a StallError once it has given nothing for
// `seconds`.
function withinStallTime(read, seconds) {
  let timer = 0;
  const stalled = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new StallError(`nothing came from the file for ${seconds} s`)), seconds * 1000);
  });
  return Promise.race([read, stalled]).finally(() => clearTimeout(timer));
}

// Draws the piano roll of a converted stream.
async function draw(lib, job) {
  const drawing = await drawingOf(lib, job.events, 0);
  try {
    const svg = lib.UTF8ToString(withText(lib, [job.title], (title) => lib._lte_picture(drawing, ...title)));
    self.postMessage({type: 'drawn', id: job.id, svg, memory: lib.HEAPU8.length});
  } finally {
    lib._lte_drawing_close(drawing);
  }
}

// Makes the MIDI file of a converted stream, when it is asked for: its
// tracks are held whole until the end, a few bytes a note.
async function makeMidi(lib, job) {
  const drawing = await drawingOf(lib, job.events, 1);
  try {
    const at = lib._lte_midi(drawing);
    const midi = new Blob([lib.HEAPU8.subarray(at, at + lib._lte_midi_size(drawing))], {type: 'audio/midi'});
    self.postMessage({type: 'midi', id: job.id, midi, memory: lib.HEAPU8.length});
  } finally {
    lib._lte_drawing_close(drawing);
  }
}

// A drawing (`notes` 0: the piano roll, 1: the MIDI file) fed the whole
// stream, read from its Blob in pieces; the caller closes it.
async function drawingOf(lib, events, notes) {
  const drawing = lib._lte_drawing_open(notes);
  try {
    for (let position = 0; position < events.size; position += DRAW_PIECE_BYTES) {
      const bytes = new Uint8Array(await events.slice(position, position + DRAW_PIECE_BYTES).arrayBuffer());
      const room = lib._lte_drawing_input(drawing, bytes.length);
      lib.HEAPU8.set(bytes, room);
      lib._lte_drawing_feed(drawing, bytes.length);
    }
    return drawing;
  } catch (error) {
    lib._lte_drawing_close(drawing);
    throw error;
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
// every chunk into one array of EVENT_PART_BYTES, used over and over: a
// Blob copies the bytes it is made of, so each full array becomes a Blob
// and is filled again (a new array for every chunk's bytes left a few
// hundred of them to the garbage collector, and took twice the time).
class EventGatherer {
  constructor() {
    this.parts = [];
    this.part = new Uint8Array(EVENT_PART_BYTES);
    this.used = 0;
  }

  take(lib, session) {
    let at = lib._lte_events(session);
    let size = lib._lte_events_size(session);
    while (size > 0) {
      const n = Math.min(size, this.part.length - this.used);
      this.part.set(lib.HEAPU8.subarray(at, at + n), this.used);
      this.used += n;
      at += n;
      size -= n;
      if (this.used === this.part.length) this.seal();
    }
    lib._lte_events_taken(session);
  }

  seal() {
    if (this.used > 0) this.parts.push(new Blob([this.part.subarray(0, this.used)]));
    this.used = 0;
  }

  blob() {
    this.seal();
    return new Blob(this.parts, {type: 'application/octet-stream'});
  }
}

// Calls `use` with each of `texts` as UTF-8 in the module's memory, a
// [place, length] pair each (a name may hold a NUL, which a C string
// would end at), and returns what it gives back. A lone surrogate, which
// UTF-8 cannot spell, becomes the replacement character.
function withText(lib, texts, use) {
  const places = [];
  try {
    for (const text of texts) {
      const bytes = new TextEncoder().encode(text);
      const at = lib._malloc(bytes.length + 1);
      places.push([at, bytes.length]);
      lib.HEAPU8.set(bytes, at);
    }
    return use(...places);
  } finally {
    for (const [at] of places) lib._free(at);
  }
}

// ---------------------------------------------------------------- page
