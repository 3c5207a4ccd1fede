// A card's preview: the play button, the voices heard, the clock and the
// playhead over the piano roll. The sound is rendered by the renderer
// worker from the card's stream and played through the Web Audio API; one
// card plays at a time.
'use strict';

// The preview plays at most this much of a song: ten minutes of samples
// take 100 MiB.
const PREVIEW_SECONDS_MAX = 10 * 60;
// Released voices ring out for at most this long after the last tick.
const RING_OUT_SECONDS = 1;

class Player {
  // `renderer` is the worker that renders previews; `status` the page's
  // line for what concerns no one card.
  constructor(renderer, status) {
    this.renderer = renderer;
    this.status = status;
    this.audio = null;  // the AudioContext, made at the first play
    this.playing = null;  // the card that plays
    this.renders = new Map();  // render id to card
    this.nextRender = 1;
  }

  // The play button and the voices to mute of a converted card, and the
  // song's length beside the time elapsed.
  setUp(card) {
    const fieldset = card.element.querySelector('.voices');
    card.voiceBoxes = [];
    for (let voice = 1; voice <= VOICES; ++voice) {
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = true;
      box.value = String(voice);
      box.addEventListener('change', () => this.voicesChanged(card));
      label.append(box, ` ${voice}`);
      fieldset.append(label);
      card.voiceBoxes.push(box);
    }
    card.playButton = card.element.querySelector('.play');
    card.playButton.addEventListener('click', () => this.toggle(card));
    card.elapsed = card.element.querySelector('.elapsed');
    card.element.querySelector('.length').textContent = clockText(card.report.frame_ticks / TICKS_PER_SECOND);
    card.elapsed.textContent = clockText(0);
  }

  toggle(card) {
    if (this.playing === card) {
      this.stop(card);
      return;
    }
    if (this.playing) this.stop(this.playing);
    if (!this.audio) this.audio = new AudioContext({sampleRate: SAMPLE_RATE});
    this.audio.resume();
    this.playing = card;
    card.position = 0;
    card.playButton.setAttribute('aria-pressed', 'true');
    card.playButton.textContent = 'Stop';
    // the preview of these voices is there from the last time
    if (card.preview && card.mask === voiceMask(card)) {
      this.startSource(card);
    } else {
      this.requestPreview(card);
    }
  }

  // Asks for the preview with the voices now ticked.
  requestPreview(card) {
    // the voices changed again before the last rendering came back
    if (card.renderId) this.renderer.postMessage({type: 'cancel', id: card.renderId});
    const id = this.nextRender++;
    this.renders.set(id, card);
    card.renderId = id;
    card.mask = voiceMask(card);
    const seconds = card.report.frame_ticks / TICKS_PER_SECOND;
    const toSeconds = seconds > PREVIEW_SECONDS_MAX ? PREVIEW_SECONDS_MAX : -1;
    const sampleLimit = Math.ceil((Math.min(seconds, PREVIEW_SECONDS_MAX) + RING_OUT_SECONDS) * SAMPLE_RATE);
    if (card.mask === 0) {
      // every voice muted: the song's length of silence
      const length = Math.ceil(Math.min(seconds, PREVIEW_SECONDS_MAX) * SAMPLE_RATE);
      this.onMessage({type: 'rendered', id, samples: new Float32Array(length), length});
      return;
    }
    card.element.classList.add('rendering');
    if (toSeconds > 0) {
      this.status.textContent = `The preview of ${card.file.name} plays its first ${PREVIEW_SECONDS_MAX / 60} minutes.`;
    }
    this.renderer.postMessage({type: 'render', id, events: card.events, mask: card.mask, sampleRate: SAMPLE_RATE,
      frameTicks: card.report.frame_ticks, toSeconds, sampleLimit});
  }

  // A message of the renderer worker.
  onMessage(message) {
    if (message.type === 'ready') return;
    const card = this.renders.get(message.id);
    this.renders.delete(message.id);
    if (!card || message.id !== card.renderId) return;
    card.element.classList.remove('rendering');
    if (message.type === 'failed') {
      this.status.textContent = message.message;
      this.stop(card);
      return;
    }
    const length = Math.max(1, message.length);
    const buffer = this.audio.createBuffer(1, length, SAMPLE_RATE);
    buffer.copyToChannel(message.samples.subarray(0, length), 0);
    card.preview = buffer;
    card.element.dataset.previewSeconds = (message.length / SAMPLE_RATE).toFixed(3);
    if (this.playing === card) this.startSource(card);
  }

  // Plays the preview from where the card's position stands.
  startSource(card) {
    this.stopSource(card);
    const source = this.audio.createBufferSource();
    source.buffer = card.preview;
    source.connect(this.audio.destination);
    source.onended = () => { if (card.source === source) this.stop(card); };
    // a stream that loops goes round its loop until stopped, as a driver
    // plays it: from the start of the frame after the pass back to the
    // loop's first frame
    const loop = loopSeconds(card);
    if (loop) {
      source.loop = true;
      source.loopStart = loop.start;
      source.loopEnd = loop.end;
      card.element.dataset.loopSeconds = `${loop.start.toFixed(3)}-${loop.end.toFixed(3)}`;
    }
    const offset = Math.min(card.position, card.preview.duration);
    source.start(0, offset);
    card.source = source;
    card.startedAt = this.audio.currentTime - offset;
    this.startPlayhead(card);
  }

  stopSource(card) {
    if (!card.source) return;
    card.position = songSeconds(card, this.audio.currentTime - card.startedAt);
    const source = card.source;
    card.source = null;
    source.stop();
  }

  stop(card) {
    this.stopSource(card);
    if (card.renderId) this.renderer.postMessage({type: 'cancel', id: card.renderId});
    card.renderId = 0;
    card.element.classList.remove('rendering');
    if (this.playing === card) this.playing = null;
    this.stopPlayhead(card);
    card.playButton.setAttribute('aria-pressed', 'false');
    card.playButton.textContent = 'Play';
  }

  // Where the song stands while it plays: the time elapsed, and the
  // playhead over the picture, kept in view as it moves across.
  startPlayhead(card) {
    if (card.animation) return;
    const step = () => {
      card.animation = requestAnimationFrame(step);
      showPlayhead(card, card.source ? songSeconds(card, this.audio.currentTime - card.startedAt) : card.position);
    };
    step();
  }

  // Stopped, or at the end: the clock back to the start, no playhead.
  stopPlayhead(card) {
    cancelAnimationFrame(card.animation);
    card.animation = 0;
    card.elapsed.textContent = clockText(0);
    if (card.picture) card.picture.playhead.hidden = true;
  }

  // A voice muted or heard again: render anew, go on where it was.
  voicesChanged(card) {
    card.preview = null;
    if (this.playing !== card) return;
    this.stopSource(card);
    this.requestPreview(card);
  }
}

// The loop of a card's stream in seconds of its preview, or null when it
// does not loop or its loop ends past what the preview holds.
function loopSeconds(card) {
  const report = card.report;
  if (report.loop_frame === undefined) return null;
  const start = (report.loop_frame - 1) / TICKS_PER_SECOND;
  const end = start + report.loop_frames / TICKS_PER_SECOND;
  return end <= PREVIEW_SECONDS_MAX ? {start, end} : null;
}

// Where in the song a time played stands: round the loop, once past its end.
function songSeconds(card, played) {
  const loop = loopSeconds(card);
  if (!loop || played < loop.end) return played;
  return loop.start + (played - loop.start) % (loop.end - loop.start);
}

// The voices ticked, bit v - 1 for voice v.
function voiceMask(card) {
  let mask = 0;
  card.voiceBoxes.forEach((box, i) => { if (box.checked) mask |= 1 << i; });
  return mask;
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
