// The page and its workers in one script. In the page it builds a card for
// every chosen log; in a worker it runs the WebAssembly module: one worker
// converts the logs one after another, another renders the previews, so
// that a song can play while the next log converts.
'use strict';

// Logs are read in pieces of at most this size, never whole.
const PIECE_BYTES = 1 << 20;
// Progress is posted once this many more bytes are read, so that the page
// is not flooded with a message for every piece of a large log.
const PROGRESS_STEP_BYTES = 4 << 20;
// Event bytes are gathered into a Blob at this size, so that the worker
// holds at most this much of the stream at a time.
const EVENT_PART_BYTES = 4 << 20;
// The frame ticks of a register log: 60 a second.
const TICKS_PER_SECOND = 60;
const VOICES = 5;
// The preview plays at most this much of a song: ten minutes of samples
// take 100 MiB.
const PREVIEW_SECONDS_MAX = 10 * 60;
// Released voices ring out for at most this long after the last tick.
const RING_OUT_SECONDS = 1;
const SAMPLE_RATE = 44100;
// The piano roll's smallest labels are 10 units high in its drawing: shown
// at 1.1 times its natural size they read 11 px.
const PICTURE_SCALE = 1.1;
// The stream is rendered in small chunks: a chunk of events can stand for
// half a minute of sound.
const PREVIEW_CHUNK_BYTES = 16 << 10;

if (typeof document === 'undefined') {
  runWorker();
} else {
  runPage();
}

// ---------------------------------------------------------------- worker

function runWorker() {
  importScripts('logtoevt_web.js');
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
      } catch (error) {
        self.postMessage({type: 'failed', id: job.id, message: `${job.type === 'render' ? 'The preview' :
          job.file.name} failed: ${error && error.message ? error.message : error}`});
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
      const events = new EventGatherer();
      const progress = new ProgressPoster(job.id, file.size);
      if (job.folder) {
        lib._lte_input_is_folder(session);
      } else {
        await feedFile(lib, session, file, events, progress);
      }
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

function runPage() {
  const converter = new Worker('app.js');
  const renderer = new Worker('app.js');
  const cards = new Map();  // job id to card
  let nextId = 1;
  let audio = null;  // the AudioContext, made at the first play
  let playing = null;  // the card that plays

  const input = document.getElementById('logs');
  const results = document.getElementById('results');
  const status = document.getElementById('status');
  const channels = document.getElementById('channels');

  input.addEventListener('change', () => {
    addFiles(input.files);
    input.value = '';
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) document.body.classList.remove('dragging');
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    addFiles(event.dataTransfer.files, droppedFolders(event.dataTransfer));
  });

  // The names of the folders among what was dropped: a folder comes as a
  // File too, but one that cannot be read.
  function droppedFolders(transfer) {
    const folders = new Set();
    for (const item of transfer.items) {
      const entry = item.kind === 'file' && item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
      if (entry && entry.isDirectory) folders.add(entry.name);
    }
    return folders;
  }

  let workersReady = 0;
  for (const worker of [converter, renderer]) {
    worker.addEventListener('message', (message) => {
      if (message.data.type !== 'ready') return;
      // both workers have their module: the page works offline from now on
      if (++workersReady === 2) document.documentElement.dataset.ready = '';
    });
  }
  converter.onmessage = (message) => onConverterMessage(message.data);
  renderer.onmessage = (message) => onRendererMessage(message.data);
  converter.onerror = (error) => status.textContent = `The converter stopped: ${error.message}`;

  // A card for every file, converted in the order chosen.
  function addFiles(files, folders = new Set()) {
    if (files.length === 0) return;
    for (const file of files) {
      const id = nextId++;
      const card = newCard(file, id);
      cards.set(id, card);
      results.append(card.element);
      converter.postMessage({type: 'convert', id, file, folder: folders.has(file.name), channels: channels.value});
    }
    status.textContent = `${files.length} ${files.length === 1 ? 'log' : 'logs'} added.`;
  }

  // The card is named by its file's name, so that a reader of the screen
  // hears which log a Play button or a voice belongs to.
  function newCard(file, id) {
    const element = document.getElementById('card-template').content.firstElementChild.cloneNode(true);
    element.dataset.name = file.name;
    element.classList.add('waiting');
    const name = element.querySelector('.name');
    name.textContent = file.name;
    name.id = `name-${id}`;
    element.setAttribute('aria-labelledby', name.id);
    element.querySelector('.message').textContent = 'Waiting…';
    const progress = element.querySelector('.progress');
    progress.setAttribute('aria-label', `Converting ${file.name}`);
    return {element, file, progress, report: null, events: null, preview: null, mask: 0};
  }

  function onConverterMessage(message) {
    if (message.type === 'ready') return;
    const card = cards.get(message.id);
    if (message.type === 'progress') {
      card.element.classList.remove('waiting');
      card.element.classList.add('converting');
      card.progress.value = message.total === 0 ? 1 : message.done / message.total;
      card.element.querySelector('.message').textContent =
        `Converting… ${formatBytes(message.done)} of ${formatBytes(message.total)}`;
      card.element.dataset.memory = message.memory;
    } else if (message.type === 'converted') {
      showConversion(card, message);
    } else if (message.type === 'drawn') {
      showDrawing(card, message);
    } else if (message.type === 'failed') {
      showFailure(card, message.message);
    }
  }

  function showFailure(card, text) {
    const element = card.element;
    element.classList.remove('waiting', 'converting', 'drawing');
    element.classList.add('failed');
    card.progress.hidden = true;
    element.querySelector('.message').textContent = text;
    element.querySelector('.message').setAttribute('role', 'alert');
  }

  function showConversion(card, message) {
    const {report} = message;
    card.report = report;
    card.element.dataset.memory = message.memory;
    if (report.status === 'failed') {
      showFailure(card, report.error);
      return;
    }
    const element = card.element;
    element.classList.remove('waiting', 'converting');
    element.classList.add('drawing');
    card.progress.value = 1;
    card.progress.hidden = true;
    element.querySelector('.message').textContent = 'Drawing the piano roll…';
    card.events = message.events;
    showStats(element.querySelector('.stats'), report);
    // one line, as the program's warning line has them
    showWarnings(element.querySelector('.warnings'),
      report.warnings.length ? [`warning: ${report.warnings.join('; ')}`] : []);
    const link = element.querySelector('.download');
    const name = streamName(card.file.name);
    link.href = URL.createObjectURL(message.events);
    link.download = name;
    link.textContent = `Download ${name}`;
    const notes = element.querySelector('.download-midi');
    const midiName = notesName(card.file.name);
    notes.href = URL.createObjectURL(message.midi);
    notes.download = midiName;
    notes.textContent = `Download ${midiName}`;
    setUpPlayer(card);
    setUpClock(card);
    element.querySelector('.controls').hidden = false;
  }

  // The picture comes after the stream, once the worker has drawn it.
  function showDrawing(card, message) {
    card.element.classList.remove('drawing');
    card.element.dataset.memory = message.memory;
    if (!card.report || card.report.status === 'failed') return;
    card.element.querySelector('.message').textContent = '';
    card.picture = showPicture(card.element.querySelector('.picture'), message.svg, card.file.name);
  }

  // The budget in the program's words: how long, how big, the largest
  // frame, and a table of the events of each voice.
  function showStats(list, report) {
    const rows = [
      ['duration', `${report.duration} (${report.frame_ticks} frame ticks)`],
      ['bytes out', `${report.bytes_out} (${report.bytes_per_second.toFixed(1)} bytes per second)`],
      ['largest frame', `${report.largest_frame_bytes} bytes at frame ${report.largest_frame}`],
      ['channels', report.channels.join(',')],
    ];
    for (const [term, value] of rows) {
      const dt = document.createElement('dt');
      dt.textContent = term;
      const dd = document.createElement('dd');
      dd.textContent = value;
      list.append(dt, dd);
    }
    const dt = document.createElement('dt');
    dt.textContent = 'events per voice';
    const dd = document.createElement('dd');
    const table = document.createElement('table');
    table.className = 'voices-table';
    const head = table.createTHead().insertRow();
    // the columns in the order of the report's kinds; a voice's other
    // members (its channel, its notes carried up) are no kinds of event
    const kinds = Object.keys(report.events).filter((kind) => kind !== 'delay');
    for (const name of ['voice', ...kinds]) {
      const th = document.createElement('th');
      th.scope = 'col';
      th.textContent = name;
      head.append(th);
    }
    const body = table.createTBody();
    for (const counts of report.voices) {
      const row = body.insertRow();
      const th = document.createElement('th');
      th.scope = 'row';
      th.textContent = String(counts.voice);
      row.append(th);
      for (const kind of kinds) row.insertCell().textContent = String(counts[kind]);
    }
    const scroller = document.createElement('div');
    scroller.className = 'table-scroll';
    scroller.append(table);
    dd.append(withScrollCue(scroller));
    list.append(dt, dd);
  }

  // The warning as the program's warning line words it, after the name.
  function showWarnings(list, warnings) {
    for (const warning of warnings) {
      const item = document.createElement('li');
      item.textContent = warning;
      list.append(item);
    }
    list.hidden = warnings.length === 0;
  }

  // The picture drawn by the library at a size to read, across its
  // figure, which scrolls where the card is narrower; a playhead over it.
  // Returns what the playhead needs, or null without a picture.
  function showPicture(figure, svgText, name) {
    if (!svgText) return null;
    const parsed = new DOMParser().parseFromString(svgText, 'image/svg+xml');
    const svg = document.importNode(parsed.documentElement, true);
    const {width, height} = svg.viewBox.baseVal;
    // whole pixels, none less than the scale asks
    svg.setAttribute('width', String(Math.ceil(width * PICTURE_SCALE)));
    svg.setAttribute('height', String(Math.ceil(height * PICTURE_SCALE)));
    svg.setAttribute('role', 'img');
    svg.setAttribute('aria-label', `Piano roll of ${name}: five voices over time`);
    const canvas = document.createElement('div');
    canvas.className = 'canvas';
    const playhead = document.createElement('div');
    playhead.className = 'playhead';
    playhead.hidden = true;
    canvas.append(svg, playhead);
    const scroller = document.createElement('div');
    scroller.className = 'picture-scroll';
    scroller.append(canvas);
    figure.append(withScrollCue(scroller));
    return {scroller, playhead, width, axis: timeAxis(svg)};
  }

  // The play button and the voices to mute.
  function setUpPlayer(card) {
    const fieldset = card.element.querySelector('.voices');
    card.voiceBoxes = [];
    for (let voice = 1; voice <= VOICES; ++voice) {
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = true;
      box.value = String(voice);
      box.addEventListener('change', () => voicesChanged(card));
      label.append(box, ` ${voice}`);
      fieldset.append(label);
      card.voiceBoxes.push(box);
    }
    card.playButton = card.element.querySelector('.play');
    card.playButton.addEventListener('click', () => togglePlay(card));
  }

  function voiceMask(card) {
    let mask = 0;
    card.voiceBoxes.forEach((box, i) => { if (box.checked) mask |= 1 << i; });
    return mask;
  }

  function togglePlay(card) {
    if (playing === card) {
      stop(card);
      return;
    }
    if (playing) stop(playing);
    if (!audio) audio = new AudioContext({sampleRate: SAMPLE_RATE});
    audio.resume();
    playing = card;
    card.position = 0;
    card.playButton.setAttribute('aria-pressed', 'true');
    card.playButton.textContent = 'Stop';
    // the preview of these voices is there from the last time
    if (card.preview && card.mask === voiceMask(card)) {
      startSource(card);
    } else {
      requestPreview(card);
    }
  }

  // Asks for the preview with the voices now ticked.
  function requestPreview(card) {
    // the voices changed again before the last rendering came back
    if (card.renderId) renderer.postMessage({type: 'cancel', id: card.renderId});
    const id = nextId++;
    cards.set(id, card);
    card.renderId = id;
    card.mask = voiceMask(card);
    const seconds = card.report.frame_ticks / TICKS_PER_SECOND;
    const toSeconds = seconds > PREVIEW_SECONDS_MAX ? PREVIEW_SECONDS_MAX : -1;
    const sampleLimit = Math.ceil((Math.min(seconds, PREVIEW_SECONDS_MAX) + RING_OUT_SECONDS) * SAMPLE_RATE);
    if (card.mask === 0) {
      // every voice muted: the song's length of silence
      const length = Math.ceil(Math.min(seconds, PREVIEW_SECONDS_MAX) * SAMPLE_RATE);
      onRendererMessage({type: 'rendered', id, samples: new Float32Array(length), length});
      return;
    }
    card.element.classList.add('rendering');
    if (toSeconds > 0) status.textContent = `The preview of ${card.file.name} plays its first ${PREVIEW_SECONDS_MAX / 60} minutes.`;
    renderer.postMessage({type: 'render', id, events: card.events, mask: card.mask, sampleRate: SAMPLE_RATE,
      frameTicks: card.report.frame_ticks, toSeconds, sampleLimit});
  }

  function onRendererMessage(message) {
    if (message.type === 'ready') return;
    const card = cards.get(message.id);
    cards.delete(message.id);
    if (message.id !== card.renderId) return;
    card.element.classList.remove('rendering');
    if (message.type === 'failed') {
      status.textContent = message.message;
      stop(card);
      return;
    }
    const length = Math.max(1, message.length);
    const buffer = audio.createBuffer(1, length, SAMPLE_RATE);
    buffer.copyToChannel(message.samples.subarray(0, length), 0);
    card.preview = buffer;
    card.element.dataset.previewSeconds = (message.length / SAMPLE_RATE).toFixed(3);
    if (playing === card) startSource(card);
  }

  // Plays the preview from where the card's position stands.
  function startSource(card) {
    stopSource(card);
    const source = audio.createBufferSource();
    source.buffer = card.preview;
    source.connect(audio.destination);
    source.onended = () => { if (card.source === source) stop(card); };
    const offset = Math.min(card.position, card.preview.duration);
    source.start(0, offset);
    card.source = source;
    card.startedAt = audio.currentTime - offset;
    startPlayhead(card);
  }

  function stopSource(card) {
    if (!card.source) return;
    card.position = audio.currentTime - card.startedAt;
    const source = card.source;
    card.source = null;
    source.stop();
  }

  function stop(card) {
    stopSource(card);
    if (card.renderId) renderer.postMessage({type: 'cancel', id: card.renderId});
    card.renderId = 0;
    card.element.classList.remove('rendering');
    if (playing === card) playing = null;
    stopPlayhead(card);
    card.playButton.setAttribute('aria-pressed', 'false');
    card.playButton.textContent = 'Play';
  }

  // The song's length beside the time elapsed, which runs while it plays.
  function setUpClock(card) {
    card.elapsed = card.element.querySelector('.elapsed');
    card.element.querySelector('.length').textContent = clockText(card.report.frame_ticks / TICKS_PER_SECOND);
    card.elapsed.textContent = clockText(0);
  }

  // Where the song stands while it plays: the time elapsed, and the
  // playhead over the picture, kept in view as it moves across.
  function startPlayhead(card) {
    if (card.animation) return;
    const step = () => {
      card.animation = requestAnimationFrame(step);
      showPlayhead(card, card.source ? audio.currentTime - card.startedAt : card.position);
    };
    step();
  }

  function showPlayhead(card, seconds) {
    const text = clockText(seconds);
    if (card.elapsed.textContent !== text) card.elapsed.textContent = text;
    const picture = card.picture;
    if (!picture || !picture.axis) return;
    const x = Math.min(Math.max(picture.axis.x(seconds), picture.axis.left), picture.axis.right);
    picture.playhead.style.left = `${x / picture.width * 100}%`;
    picture.playhead.hidden = false;
    const scroller = picture.scroller;
    const at = x / picture.width * scroller.scrollWidth;
    if (at < scroller.scrollLeft || at > scroller.scrollLeft + scroller.clientWidth * 0.9) {
      scroller.scrollLeft = at - scroller.clientWidth * 0.1;
    }
  }

  // Stopped, or at the end: the clock back to the start, no playhead.
  function stopPlayhead(card) {
    cancelAnimationFrame(card.animation);
    card.animation = 0;
    card.elapsed.textContent = clockText(0);
    if (card.picture) card.picture.playhead.hidden = true;
  }

  // A voice muted or heard again: render anew, go on where it was.
  function voicesChanged(card) {
    card.preview = null;
    if (playing !== card) return;
    stopSource(card);
    requestPreview(card);
  }

  // For tests and the console: the preview of a card as an AudioBuffer.
  window.logtoevtPreview = (name) => {
    for (const card of cards.values()) if (card.file.name === name) return card.preview;
    return null;
  };

  // For tests and the console: the report of a card, as --stats-json has it.
  window.logtoevtReport = (name) => {
    for (const card of cards.values()) if (card.file.name === name) return card.report;
    return null;
  };
}

// Where the drawing puts a time, read from the drawing: its lines across
// the plot (octave lines, the time axis) give the plot's ends, the labels
// under the axis (m:ss or h:mm:ss, centred at their times) the scale.
// Null where it has fewer than two labels.
function timeAxis(svg) {
  let line = null;
  for (const path of svg.querySelectorAll('path')) {
    line = /^M([\d.]+) [\d.]+h([\d.]+)$/.exec(path.getAttribute('d'));
    if (line) break;
  }
  const marks = [];
  for (const text of svg.querySelectorAll('text[text-anchor="middle"]')) {
    const seconds = clockSeconds(text.textContent);
    if (seconds !== null) marks.push({seconds, x: Number(text.getAttribute('x'))});
  }
  if (!line || marks.length < 2) return null;
  const first = marks[0];
  const last = marks[marks.length - 1];
  const perSecond = (last.x - first.x) / (last.seconds - first.seconds);
  const left = Number(line[1]);
  return {left, right: left + Number(line[2]), x: (seconds) => first.x + (seconds - first.seconds) * perSecond};
}

// "1:05" or "1:02:05" (with a fraction or not) in seconds; null for
// other text.
function clockSeconds(text) {
  const match = /^(?:(\d+):)?(\d+):(\d\d(?:\.\d+)?)$/.exec(text.trim());
  if (!match) return null;
  return (Number(match[1] || 0) * 60 + Number(match[2])) * 60 + Number(match[3]);
}

// Seconds as m:ss, whole seconds gone by.
function clockText(seconds) {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

// A box that scrolls across, in a frame that fades at an edge where more
// of it lies beyond: the sign that it scrolls. Returns the frame.
function withScrollCue(scroller) {
  const frame = document.createElement('div');
  frame.className = 'scroll-cue';
  frame.append(scroller);
  const update = () => {
    const beyond = scroller.scrollWidth - scroller.clientWidth;
    frame.classList.toggle('more-left', scroller.scrollLeft > 1);
    frame.classList.toggle('more-right', scroller.scrollLeft < beyond - 1);
  };
  scroller.addEventListener('scroll', update, {passive: true});
  const observer = new ResizeObserver(update);
  observer.observe(scroller);
  observer.observe(scroller.firstElementChild);
  return frame;
}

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

function formatBytes(bytes) {
  if (bytes < 1024) return `${bytes} bytes`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MiB`;
}
