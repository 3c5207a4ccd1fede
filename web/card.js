// What a card shows of a conversion: the budget report, the warning and
// the piano roll in a box that scrolls across, with what the playhead
// needs to find a time in the drawing.
'use strict';

// The piano roll's smallest labels are 10 units high in its drawing: shown
// at 1.1 times its natural size they read 11 px.
const PICTURE_SCALE = 1.1;

// The budget in the program's words: how long, how big, the largest
// frame, and a table of the events of each voice.
function showStats(list, report) {
  const rows = [
    ['duration', `${report.duration} (${report.frame_ticks} frame ticks)`],
    ['bytes out', `${report.bytes_out} (${report.bytes_per_second.toFixed(1)} bytes per second)`],
    ['largest frame', `${report.largest_frame_bytes} bytes at frame ${report.largest_frame}`],
    ['channels', report.channels.join(',')],
  ];
  // where a driver goes round, when the stream loops
  if (report.loop_frame !== undefined) {
    rows.push(['loop', `frame ${report.loop_frame}, ${report.loop_frames} frames; the driver goes on at byte ` +
      `${report.loop_offset}; ${report.loop_bytes_cut} bytes cut`]);
  }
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
// figure, which scrolls where the card is narrower; a playhead over it,
// and a line where the loop starts (`loopStart` seconds) when the stream
// loops. Returns what the playhead needs, or null without a picture.
function showPicture(figure, svgText, name, loopStart = null) {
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
  const axis = timeAxis(svg);
  if (loopStart !== null && axis) {
    const line = document.createElement('div');
    line.className = 'loop-start';
    line.title = `The loop starts at ${clockText(loopStart)}`;
    line.style.left = `${axis.x(loopStart) / width * 100}%`;
    canvas.append(line);
  }
  const scroller = document.createElement('div');
  scroller.className = 'picture-scroll';
  scroller.append(canvas);
  figure.append(withScrollCue(scroller));
  return {scroller, playhead, width, axis};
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

// A size as the progress line shows it.
function formatBytes(bytes) {
  if (bytes < 1024) return `${bytes} bytes`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MiB`;
}
