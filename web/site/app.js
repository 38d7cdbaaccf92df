// The page: a list of files leafed through as the desktop viewer leafs, screens shown
// exactly, pictures turned into screens by the core in a worker.
'use strict';

const SCREEN_WIDTH = 256;
const SCREEN_HEIGHT = 192;
const MIN_SCREEN_FILE_SIZE = 24617;
const PALETTE_ENTRIES = 128;
const CLUT_ENTRIES = 16;

const $ = id => document.getElementById(id);
const screenCanvas = $('screen');
const sourceCanvas = $('source');
const form = $('converter');

const state = {
  files: [],          // {name, file} in natural order
  index: -1,
  zoom: 2,
  maxZoom: 2,
  shown: null,        // {kind: 'screen'|'picture', name, screen: Uint8Array|null}
  fileId: 0,          // the picture the worker holds
  job: 0,             // the newest request made of it
  jobOptions: null,   // the options of that request
  sent: 0,            // the request the worker is answering, or 0: only one at a time
  sentOptions: null,
  finalJob: 0,        // the job the final worker is busy with, or 0
  resultState: 'final',
  fixed: [],          // machine colours the first look-up entries must hold
  clut: null,         // the shown screen's look-up table
  picking: -1,        // the entry whose colour is being picked
  finalWaiters: [],
  fitted: null,       // the fitted source (RGBA, 256x192)
};

let core = null;
const coreReady = createCore().then(m => {
  core = m;
  performance.mark('ss4-ready');
}, () => showMessage('This browser cannot run the WebAssembly this page needs.'));
// The worker that decodes, fits and previews, and the one making the full result
// (replaced whenever a newer change makes its work useless).
let worker = null;
let finalWorker = null;

// --- Natural order, as the desktop viewer sorts: runs of digits by value, letters
// without regard to case, and the exact characters as the last word.
function naturalCompare(a, b) {
  const digit = c => c >= '0' && c <= '9';
  let i = 0, j = 0;
  while (i < a.length && j < b.length) {
    if (digit(a[i]) && digit(b[j])) {
      const run = (s, k) => {
        while (s[k] === '0' && k + 1 < s.length && digit(s[k + 1])) ++k;
        const start = k;
        while (k < s.length && digit(s[k])) ++k;
        return [s.slice(start, k), k];
      };
      const [x, ni] = run(a, i);
      const [y, nj] = run(b, j);
      i = ni; j = nj;
      if (x.length !== y.length) return x.length < y.length ? -1 : 1;
      if (x !== y) return x < y ? -1 : 1;
      continue;
    }
    const x = String.fromCodePoint(a.codePointAt(i));
    const y = String.fromCodePoint(b.codePointAt(j));
    i += x.length; j += y.length;
    const fx = x.toLowerCase(), fy = y.toLowerCase();
    if (fx !== fy) return fx.codePointAt(0) < fy.codePointAt(0) ? -1 : 1;
  }
  if ((i < a.length) !== (j < b.length)) return j < b.length ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

const isScreenName = name => /.\.ss4$/i.test(name);

// --- Messages
function showMessage(text) {
  const box = $('message');
  box.textContent = text;
  box.hidden = !text;
}

// --- The canvas
// Every screen pixel covers a whole number of device pixels: at a zoom, the device
// pixel ratio rounded up as the desktop viewer does, times the zoom; the view may
// show the canvases larger or fitted to the window, still in whole device pixels.
const view = createPictureView({
  stage: $('stage'),
  frame: $('frame'),
  panes: [$('result-pane'), $('source-pane')],
  canvases: [screenCanvas, sourceCanvas],
  handle: $('split-handle'),
  zoom: () => state.zoom,
  movable: () => !!state.shown && state.shown.kind === 'picture',
  compare: () => (sourceCanvas.hidden || form.hidden ? 'single' : $('compare').value),
  leaf: step => leaf(state.index + step),
  changed: viewChanged,
});

function sizeCanvas() {
  view.layout();
}

function viewChanged() {
  $('view-fit').setAttribute('aria-pressed', String(view.state.fit));
  showLegend();
}

// The screen at zoom as RGBA, or null when it is too short.
function decodeScreen(screen, zoom) {
  const size = SCREEN_WIDTH * zoom * SCREEN_HEIGHT * zoom * 4;
  const input = core._malloc(screen.length);
  const output = core._malloc(size);
  const clut = core._malloc(CLUT_ENTRIES);
  try {
    core.HEAPU8.set(screen, input);
    if (!core._ss4_decode(input, screen.length, zoom, output, clut)) return null;
    return {rgba: core.HEAPU8.slice(output, output + size), clut: core.HEAPU8.slice(clut, clut + CLUT_ENTRIES)};
  } finally {
    [input, output, clut].forEach(p => core._free(p));
  }
}

function drawScreen(screen) {
  const decoded = decodeScreen(screen, state.zoom);
  if (!decoded) return false;
  const width = SCREEN_WIDTH * state.zoom, height = SCREEN_HEIGHT * state.zoom;
  screenCanvas.width = width;
  screenCanvas.height = height;
  sizeCanvas(screenCanvas, state.zoom);
  const image = new ImageData(new Uint8ClampedArray(decoded.rgba.buffer), width, height);
  screenCanvas.getContext('2d').putImageData(image, 0, 0);
  screenCanvas.classList.remove('empty');
  state.clut = decoded.clut;
  return true;
}

function drawSource() {
  if (!state.fitted) return;
  const zoom = state.zoom;
  sourceCanvas.width = SCREEN_WIDTH * zoom;
  sourceCanvas.height = SCREEN_HEIGHT * zoom;
  sizeCanvas(sourceCanvas, zoom);
  const context = sourceCanvas.getContext('2d');
  context.imageSmoothingEnabled = false;
  const small = new OffscreenCanvas(SCREEN_WIDTH, SCREEN_HEIGHT);
  small.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(state.fitted), SCREEN_WIDTH, SCREEN_HEIGHT), 0, 0);
  context.drawImage(small, 0, 0, sourceCanvas.width, sourceCanvas.height);
}

function redraw() {
  if (state.shown && state.shown.screen) drawScreen(state.shown.screen);
  if (state.shown && state.shown.kind === 'picture') drawSource();
}

// --- Zoom: x1, x2 and every further whole number that fits the window.
function fittingZoom() {
  const ratio = window.devicePixelRatio || 1;
  const whole = Math.ceil(ratio - 1e-6);
  const scale = whole / ratio;
  const width = Math.max(0, document.documentElement.clientWidth - 32);
  const height = Math.max(0, window.innerHeight - $('stage').getBoundingClientRect().top - 16);
  const fits = Math.floor(Math.min(width / (SCREEN_WIDTH * scale), height / (SCREEN_HEIGHT * scale)));
  return Math.min(16, Math.max(1, fits));
}

function buildZoomButtons() {
  const maxZoom = fittingZoom();
  if (maxZoom === state.maxZoom && $('zoom').childElementCount) return;
  state.maxZoom = maxZoom;
  const group = $('zoom');
  group.replaceChildren();
  for (let z = 1; z <= maxZoom; ++z) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = `x${z}`;
    button.dataset.zoom = String(z);
    button.setAttribute('aria-pressed', String(z === state.zoom));
    button.addEventListener('click', () => {
      setZoom(z);
      view.reset();
    });
    group.append(button);
  }
}

function setZoom(zoom) {
  state.zoom = Math.min(zoom, state.maxZoom);
  zoom = state.zoom;
  for (const b of $('zoom').children) b.setAttribute('aria-pressed', String(Number(b.dataset.zoom) === zoom));
  redraw();
}

// --- Files
function openFiles(list) {
  const files = [...list].map(file => ({name: file.name || 'pasted', file}));
  if (!files.length) return;
  files.sort((a, b) => naturalCompare(a.name, b.name));
  state.files = files;
  $('save-all').hidden = false;
  showFile(0);
}

function leaf(to) {
  if (!state.files.length) return;
  const index = Math.max(0, Math.min(state.files.length - 1, to));
  if (index !== state.index) showFile(index);
}

async function showFile(index) {
  state.index = index;
  const {name, file} = state.files[index];
  $('position').textContent = state.files.length > 1 ? `${name} (${index + 1} of ${state.files.length})` : name;
  $('previous').hidden = $('next').hidden = state.files.length < 2;
  $('previous').disabled = index === 0;
  $('next').disabled = index === state.files.length - 1;
  $('hint').hidden = true;
  showNote('');
  if (isScreenName(name)) {
    await showScreenFile(name, file, index);
  } else {
    showPicture(name, file);
  }
}

async function showScreenFile(name, file, index) {
  leaveConverter();
  let bytes;
  try {
    // Only the bytes a picture needs: a huge file is never read whole.
    bytes = new Uint8Array(await file.slice(0, MIN_SCREEN_FILE_SIZE).arrayBuffer());
  } catch (error) {
    if (index === state.index) failed(name, 'unable to read');
    return;
  }
  await coreReady;
  if (index !== state.index) return;
  // The page is a converter too: a picture named as a screen is converted as what it is.
  const format = foreignFormat(bytes);
  if (format) {
    showPicture(name, file);
    showNote(`${name} is a ${format} picture, not a mode 4 screen: it opens in the converter.`);
    return;
  }
  if (bytes.length < MIN_SCREEN_FILE_SIZE) {
    failed(name, `wrong size (${file.size} bytes; a screen has at least ${MIN_SCREEN_FILE_SIZE})`);
    return;
  }
  state.shown = {kind: 'screen', name, screen: bytes};
  showMessage('');
  screenCanvas.dataset.state = 'final';
  drawScreen(bytes);
  $('save-png').disabled = false;
}

// Unlike the desktop viewer's window, the screen is cleared: a picture left on show
// under the failed file's name would pass for it.
function failed(name, text) {
  state.shown = null;
  state.clut = null;
  leaveConverter();
  // A new backing store: Chromium may go on showing a cleared opaque one as black.
  const width = screenCanvas.width;
  screenCanvas.width = 0;
  screenCanvas.width = width;
  screenCanvas.classList.add('empty');
  screenCanvas.dataset.state = 'final';
  screenCanvas.setAttribute('aria-busy', 'false');
  $('measure').textContent = '';
  showMessage(`File error! ${name}: ${text}`);
  $('save-png').disabled = true;
  $('save-screen').disabled = true;
}

// --- The converter
function startWorker() {
  const w = new Worker('worker.js');
  w.onmessage = e => onWorkerMessage(e.data, w);
  w.onerror = e => {
    e.preventDefault();
    workerStopped(w);
  };
  return w;
}

// A worker that stopped (out of memory, say) is replaced by the next request.
function workerStopped(w) {
  w.terminate();
  if (w === worker) {
    worker = null;
    state.sent = 0;
  }
  if (w === finalWorker) {
    finalWorker = null;
    state.finalJob = 0;
  }
  if (state.shown && state.shown.kind === 'picture') {
    leaveConverter();
    failed(state.shown.name, 'the converter stopped (out of memory?)');
  }
}

// The replacement starts at once, so that it is ready by the time the next preview is.
function stopFinalWorker() {
  if (finalWorker && state.finalJob) {
    finalWorker.terminate();
    finalWorker = startWorker();
  }
  state.finalJob = 0;
}

function showPicture(name, file) {
  if (!worker) worker = startWorker();
  stopFinalWorker();
  state.fileId += 1;
  state.shown = {kind: 'picture', name, screen: null};
  state.fitted = null;
  // Saving waits for the screen of the settings shown, so it may start at once.
  $('save-png').disabled = false;
  $('save-screen').hidden = false;
  $('save-screen').disabled = false;
  showMessage('');
  $('measure').textContent = `Reading ${name}…`;
  if (isSvg(name, file)) {
    const fileId = state.fileId;
    decodeOnPage(file).then(pixels => {
      if (fileId !== state.fileId || !worker) return;
      worker.postMessage({type: 'open', fileId, pixels}, [pixels.rgba.buffer]);
      requestEncode();
    }, error => {
      if (fileId === state.fileId) failed(name, error.message);
    });
    return;
  }
  worker.postMessage({type: 'open', fileId: state.fileId, file});
  requestEncode();
}

const isSvg = (name, file) => file.type === 'image/svg+xml' || /\.svgz?$/i.test(name);

// A drawing needs the document to be drawn (a worker cannot decode one): drawn here at
// its own size, with no scripts and nothing fetched, as an <img> always is.
async function decodeOnPage(file) {
  const url = URL.createObjectURL(file);
  try {
    const image = new Image();
    image.src = url;
    try {
      await image.decode();
    } catch (error) {
      throw new Error('damaged picture');
    }
    const width = image.naturalWidth || 300, height = image.naturalHeight || 150;
    await coreReady;
    const most = core._ss4_max_picture_pixels();
    if (width * height > most) {
      throw new Error(`picture too large (${width}x${height} pixels; at most ${most / 1000000} megapixels)`);
    }
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext('2d', {colorSpace: 'srgb'});
    context.drawImage(image, 0, 0, width, height);
    const rgba = context.getImageData(0, 0, width, height).data;
    return {width, height, rgba: new Uint8Array(rgba.buffer)};
  } finally {
    URL.revokeObjectURL(url);
  }
}

function leaveConverter() {
  form.hidden = true;
  $('legend').hidden = true;
  sourceCanvas.hidden = true;
  $('save-screen').hidden = true;
  $('frame').classList.remove('split', 'beside');
  rejectWaiters();
  view.layout();
}

// As imgtoss4 reads --pixel-aspect: a plain number (1.2) or a ratio of two (6:5 or
// 6/5), from 0.25 to 4; null otherwise.
function parseAspect(text) {
  const number = part => {
    const value = /^\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?\s*$/.test(part) ? Number(part) : NaN;
    return Number.isFinite(value) && value > 0 ? value : null;
  };
  const parts = text.split(/[:/]/);
  let value = null;
  if (parts.length === 1) value = number(parts[0]);
  if (parts.length === 2 && number(parts[0]) && number(parts[1])) value = number(parts[0]) / number(parts[1]);
  return value !== null && value >= 0.25 && value <= 4 ? value : null;
}

function options() {
  const number = (id, min, max, fallback) => {
    const v = Number($(id).value);
    return Number.isFinite(v) ? Math.min(max, Math.max(min, v)) : fallback;
  };
  const colours = number('colours', 1, 16, 16);
  return {
    fit: number('fit', 0, 2, 0),
    aspect: checkField('aspect'),
    resample: number('resample', 0, 1, 0),
    background: checkField('background'),
    colours,
    dither: $('dither').value,
    strength: number('strength', 0, 100, 100),
    fixed: state.fixed.slice(0, colours),
  };
}

function requestEncode() {
  if (!state.shown || state.shown.kind !== 'picture' || !worker) return;
  state.job += 1;
  state.jobOptions = options();
  state.resultState = 'pending';
  screenCanvas.setAttribute('aria-busy', 'true');
  stopFinalWorker();
  if (!state.sent) sendPreview();
}

// A change made while the worker is busy waits here, replaced by any newer one, so
// a drag computes only the values the worker can keep up with, and the last one.
function sendPreview() {
  state.sent = state.job;
  state.sentOptions = state.jobOptions;
  worker.postMessage({type: 'preview', fileId: state.fileId, job: state.job, options: state.jobOptions});
}

function previewAnswered(m) {
  if (m.job !== state.sent) return;
  state.sent = 0;
  if (state.job > m.job && worker && state.shown && state.shown.kind === 'picture') sendPreview();
}

function onWorkerMessage(m, from) {
  if (m.type === 'stopped') {
    workerStopped(from);
    return;
  }
  if (from === finalWorker && m.job === state.finalJob) state.finalJob = 0;
  const options = from === worker && m.job === state.sent ? state.sentOptions : state.jobOptions;
  if (from === worker && m.job !== undefined) previewAnswered(m);
  if (m.fileId !== state.fileId || !state.shown || state.shown.kind !== 'picture') return;
  if (m.type === 'failed') {
    $('measure').textContent = '';
    leaveConverter();
    failed(state.shown.name, m.message);
    return;
  }
  if (m.type === 'opened') {
    state.shown.size = `${m.width}×${m.height}`;
    return;
  }
  if (m.type !== 'result') return;
  if (m.fitted) state.fitted = m.fitted;
  // A result of an older change is shown while the newest is made (a drag shows
  // its way), but only as a preview: it is never saved.
  const newest = m.job === state.job;
  if (m.job < state.job && (from !== worker || m.job < Number(screenCanvas.dataset.job || 0))) return;
  if (newest && m.state === 'preview') {
    if (!finalWorker) finalWorker = startWorker();
    state.finalJob = m.job;
    finalWorker.postMessage({type: 'final', fileId: m.fileId, job: m.job, options: state.jobOptions, linear: m.linear},
                            [m.linear.buffer]);
  }
  const shownState = newest ? m.state : 'preview';
  form.hidden = false;
  state.shown.screen = m.screen;
  if (newest) state.resultState = m.state;
  drawScreen(m.screen);
  screenCanvas.dataset.state = shownState;
  screenCanvas.dataset.job = String(m.job);
  screenCanvas.setAttribute('aria-busy', String(shownState !== 'final'));
  showCompare();
  drawSource();
  showClut();
  const measure = m.measure >= 0 ? m.measure.toFixed(2) : '–';
  const chosen = [...state.clut].slice(0, options.colours).map(c => c & (PALETTE_ENTRIES - 1)).join(',');
  $('measure').textContent = `${state.shown.name} ${state.shown.size || ''}: error ${measure}, dither ${m.dither}, ` +
    `colours ${chosen}` +
    (shownState === 'preview' ? ' (preview; the full result follows)' : '');
  $('save-png').disabled = false;
  $('save-screen').disabled = false;
  if (shownState === 'final') {
    const waiters = state.finalWaiters;
    state.finalWaiters = [];
    waiters.forEach(w => w.resolve(m.screen));
  }
}

function rejectWaiters() {
  const waiters = state.finalWaiters;
  state.finalWaiters = [];
  waiters.forEach(w => w.reject(new Error('superseded')));
}

// The full result of the newest change (the preview is never saved as a screen).
function finalScreen() {
  if (state.resultState === 'final' && state.shown.screen) return Promise.resolve(state.shown.screen);
  return new Promise((resolve, reject) => state.finalWaiters.push({resolve, reject}));
}

function colourCss(index) {
  const c = core._ss4_palette_colour(index);
  return `rgb(${c & 255} ${(c >> 8) & 255} ${(c >> 16) & 255})`;
}

function showClut() {
  const box = $('clut');
  const colours = options().colours;
  if (box.childElementCount !== CLUT_ENTRIES) {
    box.replaceChildren();
    for (let i = 0; i < CLUT_ENTRIES; ++i) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'swatch';
      b.addEventListener('click', () => openPicker(i));
      box.append(b);
    }
  }
  [...box.children].forEach((b, i) => {
    const entry = state.clut ? state.clut[i] & (PALETTE_ENTRIES - 1) : 0;
    const fixed = i < state.fixed.length;
    b.style.background = colourCss(entry);
    b.disabled = i >= colours;
    b.classList.toggle('fixed', fixed);
    b.setAttribute('aria-label', `entry ${i}: colour ${entry}${fixed ? ' (fixed)' : ''}`);
    b.title = b.getAttribute('aria-label');
  });
}

// The button that opened the picker: a table entry's, or the background's.
const pickerOpener = entry => entry === 'background' ? $('background-swatch') : $('clut').children[entry];

function closePicker() {
  const opener = state.picking === -1 ? null : pickerOpener(state.picking);
  $('picker').hidden = true;
  state.picking = -1;
  for (const b of $('clut').children) b.classList.remove('picking');
  if (opener) opener.setAttribute('aria-expanded', 'false');
  return opener;
}

// The picker lies over the page under its opener (under the whole table for an entry,
// which it leaves in sight), kept within the window's width; the layout does not move.
function placePicker(opener) {
  const picker = $('picker');
  const parent = picker.offsetParent.getBoundingClientRect();
  const at = opener.getBoundingClientRect();
  const below = (opener.closest('#clut') || opener).getBoundingClientRect().bottom;
  const room = document.documentElement.clientWidth - 8 - picker.offsetWidth;
  picker.style.left = `${Math.max(8, Math.min(at.left, room)) - parent.left}px`;
  picker.style.top = `${below + 4 - parent.top}px`;
}

// Entry again (or the background's button again) closes it.
function openPicker(entry) {
  if (state.picking === entry) {
    closePicker();
    return;
  }
  closePicker();
  state.picking = entry;
  const picker = $('picker');
  if (!picker.childElementCount) {
    for (let c = 0; c < PALETTE_ENTRIES; ++c) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'swatch';
      b.style.background = colourCss(c);
      b.setAttribute('aria-label', `colour ${c}`);
      b.title = `colour ${c}`;
      b.addEventListener('click', () => pick(c));
      picker.append(b);
    }
  }
  picker.hidden = false;
  const opener = pickerOpener(entry);
  placePicker(opener);
  opener.setAttribute('aria-expanded', 'true');
  [...$('clut').children].forEach((b, i) => b.classList.toggle('picking', i === entry));
  if (entry === 'background') {
    picker.setAttribute('aria-label', 'Machine colours for the background');
    picker.children[checkField('background')].focus();
  } else {
    picker.setAttribute('aria-label', `Machine colours for entry ${entry}`);
    picker.children[state.clut ? state.clut[entry] & 127 : 0].focus();
  }
}

// A press anywhere but on the picker or an opener closes it (an opener toggles it).
document.addEventListener('pointerdown', e => {
  if ($('picker').hidden || e.target.closest('#picker, #clut .swatch, #background-swatch')) return;
  closePicker();
});

// Fixing entry i fixes the entries before it too (the table's fixed entries are always
// the first ones), at the colours they have now.
function pick(colour) {
  const entry = state.picking;
  closePicker();
  if (entry === 'background') {
    $('background').value = String(colour);
    $('background').dispatchEvent(new Event('input'));
    $('background-swatch').focus();
    return;
  }
  if (entry < 0) return;
  const fixed = state.fixed.slice(0, entry + 1);
  for (let i = fixed.length; i < entry; ++i) fixed.push(state.clut ? state.clut[i] & 127 : 0);
  const other = fixed.findIndex((c, i) => c === colour && i !== entry);
  if (other >= 0) {
    showMessage(`Colour ${colour} is already entry ${other}; each fixed entry needs a colour of its own.`);
    return;
  }
  showMessage('');
  fixed[entry] = colour;
  state.fixed = fixed;
  saveSettings();
  requestEncode();
  $('clut').children[entry].focus();
}

function showCompare() {
  const mode = $('compare').value;
  const frame = $('frame');
  sourceCanvas.hidden = mode === 'off';
  frame.classList.toggle('beside', mode === 'beside');
  frame.classList.toggle('split', mode === 'split');
  view.layout();
}

// The words follow the panes as they are laid out: side by side, or one above the other.
function showLegend() {
  const mode = form.hidden ? 'off' : $('compare').value;
  const stacked = view.state.arrangement === 'stacked';
  const legend = {beside: stacked ? 'Above: the picture fitted to the screen. Below: the screen made of it.'
                                  : 'Left: the picture fitted to the screen. Right: the screen made of it.',
                  split: 'Left of the split: the picture fitted to the screen. Right: the screen.',
                  off: ''}[mode];
  $('legend').textContent = legend;
  $('legend').hidden = !legend;
}

// --- Saving
function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// "cat.ss4" and "cat" give "cat"; a picture "photo.jpg" gives "photo".
function baseName(name, kind) {
  if (kind === 'screen') return name.replace(/\.ss4$/i, '');
  return name.replace(/(.)\.[^.]*$/, '$1');
}

async function savePng() {
  const shown = state.shown;
  if (!shown || (!shown.screen && shown.kind !== 'picture')) return;
  let screen = shown.screen;
  if (shown.kind === 'picture') {
    try {
      screen = await finalScreen();
    } catch (error) {
      return;
    }
    if (state.shown !== shown) return;
  }
  const decoded = decodeScreen(screen, state.zoom);
  if (!decoded) return;
  const blob = await PngWriter.encodeRgba(decoded.rgba, SCREEN_WIDTH * state.zoom, SCREEN_HEIGHT * state.zoom);
  download(blob, `${baseName(shown.name, shown.kind)}.png`);
}

async function saveScreen() {
  const shown = state.shown;
  if (!shown || shown.kind !== 'picture') return;
  try {
    const screen = await finalScreen();
    if (state.shown !== shown) return;
    download(new Blob([screen], {type: 'application/octet-stream'}), `${baseName(shown.name, shown.kind)}.ss4`);
  } catch (error) {
    // A newer file replaced this one before its screen was finished.
  }
}

// --- Keys, drops and pastes
// Controls that use the arrows, Home, End or the page keys themselves.
const usesLeafKeys = element => element && element.matches(
  'input:not([type=file]):not([type=button]):not([type=checkbox]):not([type=radio]), select, textarea, ' +
  '[contenteditable=""], [contenteditable="true"]');

// The arrows, Home and End move within the table and the 128 colours, a grid of
// buttons, rather than leafing.
function moveInGrid(e) {
  const grid = document.activeElement && document.activeElement.closest('#clut, #picker');
  if (!grid) return false;
  // As many columns as the layout gives the grid (a narrow window may give fewer).
  const columns = getComputedStyle(grid).gridTemplateColumns.split(' ').length;
  const steps = {ArrowRight: 1, ArrowLeft: -1, ArrowDown: columns, ArrowUp: -columns};
  const cells = [...grid.children].filter(b => !b.disabled);
  const at = cells.indexOf(document.activeElement);
  let to = null;
  if (e.key in steps) to = at + steps[e.key];
  else if (e.key === 'Home') to = 0;
  else if (e.key === 'End') to = cells.length - 1;
  else return false;
  e.preventDefault();
  if (to >= 0 && to < cells.length) cells[to].focus();
  return true;
}

document.addEventListener('keydown', e => {
  const ctrl = e.ctrlKey || e.metaKey;
  if (ctrl && !e.altKey) {
    const key = e.key.toLowerCase();
    if (key === 'o' && !e.shiftKey) { e.preventDefault(); $('files').click(); return; }
    if (key === 's' && e.shiftKey) { e.preventDefault(); saveScreen(); return; }
    if (key === 's') { e.preventDefault(); savePng(); return; }
    return;
  }
  if (e.altKey || usesLeafKeys(document.activeElement)) return;
  if (moveInGrid(e)) return;
  if (e.key === 'Escape' && !$('picker').hidden) {
    const opener = closePicker();
    if (opener) opener.focus();
    return;
  }
  if ((e.key === '+' || e.key === '=' || e.key === '-') && state.shown && state.shown.kind === 'picture') {
    e.preventDefault();
    view.zoomBy(e.key === '-' ? -1 : 1);
    return;
  }
  const steps = {ArrowRight: 1, PageDown: 1, ' ': 1, ArrowLeft: -1, PageUp: -1, Backspace: -1};
  if (e.key in steps) {
    // Space and the arrows keep working on a focused button's own job elsewhere.
    if (e.key === ' ' && document.activeElement && document.activeElement.tagName === 'BUTTON') return;
    e.preventDefault();
    leaf(state.index + steps[e.key]);
  } else if (e.key === 'Home') {
    e.preventDefault();
    leaf(0);
  } else if (e.key === 'End') {
    e.preventDefault();
    leaf(state.files.length - 1);
  }
});

document.addEventListener('dragover', e => { e.preventDefault(); });
document.addEventListener('drop', e => {
  e.preventDefault();
  if (e.dataTransfer && e.dataTransfer.files.length) openFiles(e.dataTransfer.files);
});
document.addEventListener('paste', e => {
  if (usesLeafKeys(document.activeElement) && document.activeElement.type !== 'range') return;
  const items = e.clipboardData ? [...e.clipboardData.items] : [];
  const item = items.find(i => i.kind === 'file' && i.type.startsWith('image/'));
  if (!item) return;
  e.preventDefault();
  const blob = item.getAsFile();
  openFiles([new File([blob], 'pasted', {type: blob.type})]);
});

$('files').addEventListener('change', e => {
  openFiles(e.target.files);
  e.target.value = '';
});
$('save-png').addEventListener('click', savePng);
$('save-screen').addEventListener('click', saveScreen);
$('save-all').addEventListener('click', saveAll);
for (const id of ['fit', 'aspect', 'resample', 'background', 'colours', 'dither', 'strength']) {
  $(id).addEventListener('input', () => {
    if (id === 'colours') $('colours-value').textContent = $(id).value;
    if (id === 'strength') $('strength-value').textContent = $(id).value;
    if (id in CHECKED_FIELDS) {
      checkField(id);
      showBackgroundSwatch();
      if (!fieldIsGood(id)) return;
    }
    saveSettings();
    requestEncode();
  });
}
$('unfix').addEventListener('click', () => { state.fixed = []; saveSettings(); requestEncode(); });
$('background-swatch').addEventListener('click', () => {
  if (core) openPicker('background');
});
$('reset').addEventListener('click', () => {
  resetSettings();
  if (state.shown && state.shown.kind === 'picture') showCompare();
  requestEncode();
});
$('compare').addEventListener('input', () => { saveSettings(); showCompare(); });
$('view-fit').addEventListener('click', () => view.fit());
$('previous').addEventListener('click', () => leaf(state.index - 1));
$('next').addEventListener('click', () => leaf(state.index + 1));
form.addEventListener('submit', e => e.preventDefault());
window.addEventListener('resize', () => {
  buildZoomButtons();
  setZoom(state.zoom);
  view.layout();
});
matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`).addEventListener('change', redraw);

restoreSettings();
coreReady.then(showBackgroundSwatch);
receiveLaunchedFiles();
// On a touch screen there is nothing to drop and no Ctrl+V.
if (matchMedia('(pointer: coarse)').matches) {
  $('hint').textContent = 'Open mode 4 screens (.ss4) to view them, or pictures to make screens of them. ' +
    'Swipe or use Previous and Next to leaf. Nothing leaves this device.';
}
buildZoomButtons();
// Where the chosen zoom would not fit (a phone), the screen fits the window.
if (state.maxZoom < state.zoom) {
  setZoom(state.maxZoom);
  view.fit();
}
sizeCanvas();

if ('serviceWorker' in navigator) {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}
