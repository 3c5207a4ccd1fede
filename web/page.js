// The page: a card for every chosen or dropped log, converted by one
// worker in the order chosen; the card shows the report (card.js) and
// offers the stream as soon as it is converted. The other worker draws the
// piano roll from the stream, makes its MIDI file when it is asked for,
// and renders the preview that the card plays (player.js).
'use strict';

function runPage() {
  const converter = new Worker('worker.js');
  const renderer = new Worker('worker.js');
  const cards = new Map();  // the id of a card's latest conversion to the card
  let nextId = 1;

  const input = document.getElementById('logs');
  const results = document.getElementById('results');
  const status = document.getElementById('status');
  const channels = document.getElementById('channels');
  const loop = document.getElementById('loop');
  const player = new Player(renderer, status);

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
  channels.addEventListener('change', reconvertAll);

  // A card for every file, converted in the order chosen.
  function addFiles(files, folders = new Set()) {
    if (files.length === 0) return;
    for (const file of files) {
      const card = {file, folder: folders.has(file.name), loop: loop.checked};
      results.append(newCard(card).element);
      convert(card);
    }
    status.textContent = `${files.length} ${files.length === 1 ? 'log' : 'logs'} added.`;
  }

  // Sends the card's log to the converter with the channels now chosen.
  function convert(card) {
    card.id = nextId++;
    cards.set(card.id, card);
    converter.postMessage({type: 'convert', id: card.id, file: card.file, name: card.file.name, folder: card.folder,
      channels: channels.value, loop: card.loop});
  }

  // Other channels chosen: every card shown converts again, from the start,
  // in the order shown; what an earlier conversion still sends is dropped.
  function reconvertAll() {
    const shown = [...cards.values()];
    for (const card of shown) {
      cards.delete(card.id);
      converter.postMessage({type: 'cancel', id: card.id});
      if (card.playButton) player.stop(card);
      const old = card.element;
      old.replaceWith(newCard(card).element);
      convert(card);
    }
    if (shown.length > 0) status.textContent = `Converting ${shown.length} ${shown.length === 1 ? 'log' : 'logs'} again with the channels ${channels.value}.`;
  }

  // The second worker's messages: a drawing, a MIDI file or the song's
  // notes for the page, the sound for the player.
  function onRendererMessage(message) {
    const job = message.type === 'failed' ? message.job : message.type;
    if (['drawn', 'draw', 'midi', 'notes', 'notes-failed'].includes(job)) {
      const card = cards.get(message.id);
      if (!card) return;  // converted again meanwhile
      if (message.type === 'drawn') showDrawing(card, message);
      else if (message.type === 'midi') offerNotes(card, message.midi);
      else if (job === 'notes' || job === 'notes-failed') showSongNotes(card, message);
      else showDrawingFailure(card, message.message);
      return;
    }
    player.onMessage(message);
  }

  function onConverterMessage(message) {
    if (message.type === 'ready') return;
    const card = cards.get(message.id);
    if (!card) return;  // converted again meanwhile
    if (message.type === 'progress') {
      card.element.classList.remove('waiting');
      card.element.classList.add('converting');
      card.progress.value = message.total === 0 ? 1 : message.done / message.total;
      card.element.querySelector('.message').textContent =
        `Converting… ${formatBytes(message.done)} of ${formatBytes(message.total)}`;
      card.element.dataset.memory = message.memory;
    } else if (message.type === 'converted') {
      showConversion(card, message);
    } else if (message.type === 'failed') {
      showFailure(card, message.message);
    }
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
    // one line per warning, as the program prints them
    showWarnings(element.querySelector('.warnings'), report.warnings.map(warning => `warning: ${warning}`));
    const link = element.querySelector('.download');
    const name = streamName(card.file.name);
    link.href = URL.createObjectURL(message.events);
    link.download = name;
    link.textContent = `Download ${name}`;
    const notes = element.querySelector('.download-midi');
    const midiName = notesName(card.file.name);
    notes.download = midiName;
    notes.textContent = `Download ${midiName}`;
    notes.addEventListener('click', (event) => askForNotes(card, event));
    offerSongNotes(card, element.querySelector('.download-notes'));
    player.setUp(card);
    element.querySelector('.controls').hidden = false;
    // the picture is drawn from the stream, in the other worker
    renderer.postMessage({type: 'draw', id: card.id, events: message.events, title: name});
  }

  // The song's own notes are made when first asked for, by the worker that
  // renders the previews, from the log read again: the conversion does not
  // wait for them. The link then downloads them as any other.
  function offerSongNotes(card, link) {
    const name = songNotesName(card.file.name);
    link.download = name;
    link.textContent = `Download ${name} (the song's notes)`;
    link.addEventListener('click', (event) => {
      if (link.href) return;
      event.preventDefault();
      if (link.classList.contains('making')) return;
      link.classList.add('making');
      link.textContent = `Making ${name}…`;
      renderer.postMessage({type: 'notes', id: card.id, file: card.file});
    });
  }

  function showSongNotes(card, message) {
    const link = card.element.querySelector('.download-notes');
    link.classList.remove('making');
    if (message.type === 'notes-failed') {
      link.textContent = message.message;
      return;
    }
    link.href = URL.createObjectURL(message.midi);
    link.textContent = `Download ${link.download} (the song's notes)`;
    link.click();
  }

  // The picture comes after the stream, once the other worker has drawn it.
  function showDrawing(card, message) {
    const element = card.element;
    element.classList.remove('drawing');
    element.querySelector('.message').textContent = '';
    const loopStart = card.report?.loop_frame === undefined ? null : (card.report.loop_frame - 1) / TICKS_PER_SECOND;
    card.picture = showPicture(element.querySelector('.picture'), message.svg, card.file.name, loopStart);
  }

  // The MIDI file is made at the first click on its link, which then
  // downloads it; later clicks download the same file.
  function askForNotes(card, event) {
    const link = event.currentTarget;
    if (link.href) return;
    event.preventDefault();
    if (link.getAttribute('aria-busy') === 'true') return;
    link.setAttribute('aria-busy', 'true');
    renderer.postMessage({type: 'midi', id: card.id, events: card.events});
  }

  function offerNotes(card, midi) {
    const link = card.element.querySelector('.download-midi');
    link.href = URL.createObjectURL(midi);
    link.removeAttribute('aria-busy');
    link.click();
  }

  // The stream stays offered; only its picture or notes are missing.
  function showDrawingFailure(card, text) {
    card.element.classList.remove('drawing');
    card.element.querySelector('.download-midi').removeAttribute('aria-busy');
    card.element.querySelector('.message').textContent = text;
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

// A card's element, new from the template, waiting for its conversion;
// what an earlier one showed is gone. The card is named by its file's
// name, so that a reader of the screen hears which log a Play button or a
// voice belongs to.
let cardsMade = 0;
function newCard(card) {
  const file = card.file;
  const element = document.getElementById('card-template').content.firstElementChild.cloneNode(true);
  element.dataset.name = file.name;
  element.classList.add('waiting');
  const name = element.querySelector('.name');
  name.textContent = file.name;
  name.id = `name-${++cardsMade}`;
  element.setAttribute('aria-labelledby', name.id);
  element.querySelector('.message').textContent = 'Waiting…';
  const progress = element.querySelector('.progress');
  progress.setAttribute('aria-label', `Converting ${file.name}`);
  return Object.assign(card, {element, progress, report: null, events: null, preview: null, mask: 0, picture: null,
    playButton: null, renderId: 0});
}

function showFailure(card, text) {
  const element = card.element;
  element.classList.remove('waiting', 'converting', 'drawing');
  element.classList.add('failed');
  card.progress.hidden = true;
  element.querySelector('.message').textContent = text;
  element.querySelector('.message').setAttribute('role', 'alert');
}

runPage();
