// The page: a list of files leafed through as the desktop viewer leafs, screens shown
// exactly, pictures turned into screens by the core in a worker. This module wires the
// others together; none of them imports it.
import * as page from './state.js';
import {SCREEN_WIDTH, SCREEN_HEIGHT, MIN_SCREEN_FILE_SIZE, PALETTE_ENTRIES, coreReady, decodeScreen, foreignFormat,
        colourCss} from './screens.js';
import {PngWriter} from './png.js';
import {CHECKED_FIELDS, checkField, fieldIsGood, saveSettings, restoreSettings, resetSettings, showBackgroundSwatch,
        options, keptSplit, keepSplit} from './settings.js';
import {naturalCompare, isScreenName, isSvg, baseName, download, decodeOnPage, saveAll, receiveLaunchedFiles}
  from './files.js';
import {createPictureView} from './view.js';
import {createConverter} from './converter.js';
import {showTable, openPicker, closePicker, pickerOpen, moveInGrid, initPicker} from './picker.js';
import {showMessage, showNote} from './messages.js';

const $ = id => document.getElementById(id);
const screenCanvas = $('screen');
const sourceCanvas = $('source');
const form = $('converter');
let fitted = null;      // the converter's fitted source (RGBA, 256x192)
let pngSizeChosen = false;

coreReady.catch(() => showMessage('This browser cannot run the WebAssembly this page needs.'));

// --- The view: every picture shown zooms and pans alike; each screen pixel covers a
// whole number of device pixels.
const view = createPictureView({
  header: document.querySelector('header'),
  stage: $('stage'),
  frame: $('frame'),
  panes: [$('result-pane'), $('source-pane')],
  canvases: [screenCanvas, sourceCanvas],
  handle: $('split-handle'),
  zoom: () => page.zoom(),
  movable: () => !!page.shown(),
  compare: () => (sourceCanvas.hidden || form.hidden ? 'single' : $('compare').value),
  leaf: step => leaf(page.index() + step),
  changed: viewChanged,
  split: keptSplit(),
  splitChanged: keepSplit,
});

// A zoom button is pressed only while its zoom is the one shown, Fit only while the
// view is the fit; the readout says the zoom shown (x5: five screen pixels of the
// buttons' size, whatever the gesture that made it).
function viewChanged() {
  const shownZoom = view.zoomShown;
  $('view-fit').setAttribute('aria-pressed', String(view.state.fit));
  for (const b of $('zoom').children) b.setAttribute('aria-pressed', String(Number(b.dataset.zoom) === shownZoom));
  const whole = Number.isInteger(shownZoom);
  $('zoom-shown').textContent = `x${whole ? shownZoom : shownZoom.toFixed(2).replace(/0$/, '')}`;
  if (!pngSizeChosen) $('png-size').value = String(whole && shownZoom <= 4 ? shownZoom : 2);
  showLegend();
}

function drawScreen(screen) {
  const decoded = decodeScreen(screen, page.zoom());
  if (!decoded) return false;
  const width = SCREEN_WIDTH * page.zoom(), height = SCREEN_HEIGHT * page.zoom();
  screenCanvas.width = width;
  screenCanvas.height = height;
  view.layout();
  const image = new ImageData(new Uint8ClampedArray(decoded.rgba.buffer), width, height);
  screenCanvas.getContext('2d').putImageData(image, 0, 0);
  screenCanvas.classList.remove('empty');
  page.setClut(decoded.clut);
  return true;
}

// The source pane shows the picture fitted to the screen, as the encoder sees it, or the
// original itself placed as the fit places it, in as many of its own pixels as the
// view can use (up to 8 a screen pixel), so that a zoomed view shows the detail the
// screen lost.
function drawSource() {
  if ($('source-kind').value === 'original' && original && original.bitmap) {
    drawOriginal();
    return;
  }
  sourceCanvas.classList.remove('smooth');
  if (!fitted) return;
  const zoom = page.zoom();
  sourceCanvas.width = SCREEN_WIDTH * zoom;
  sourceCanvas.height = SCREEN_HEIGHT * zoom;
  view.layout();
  const context = sourceCanvas.getContext('2d');
  context.imageSmoothingEnabled = false;
  const small = new OffscreenCanvas(SCREEN_WIDTH, SCREEN_HEIGHT);
  small.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(fitted), SCREEN_WIDTH, SCREEN_HEIGHT), 0, 0);
  context.drawImage(small, 0, 0, sourceCanvas.width, sourceCanvas.height);
}

function drawOriginal() {
  const {bitmap} = original;
  const o = options();
  const width = bitmap.width, height = bitmap.height;
  const per = Math.min(8, Math.max(page.zoom(), Math.ceil(width / SCREEN_WIDTH), Math.ceil(height / SCREEN_HEIGHT)));
  // Where the picture lies on the screen, in screen pixels (each o.aspect wide, 1 tall).
  let rect = [0, 0, SCREEN_WIDTH, SCREEN_HEIGHT];
  if (o.fit !== 2) {
    const across = SCREEN_WIDTH * o.aspect / width, down = SCREEN_HEIGHT / height;
    const k = o.fit === 1 ? Math.max(across, down) : Math.min(across, down);
    const w = width * k / o.aspect, h = height * k;
    rect = [(SCREEN_WIDTH - w) / 2, (SCREEN_HEIGHT - h) / 2, w, h];
  }
  sourceCanvas.width = SCREEN_WIDTH * per;
  sourceCanvas.height = SCREEN_HEIGHT * per;
  sourceCanvas.classList.add('smooth');
  view.layout();
  const context = sourceCanvas.getContext('2d');
  context.fillStyle = colourCss(o.background);
  context.fillRect(0, 0, sourceCanvas.width, sourceCanvas.height);
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = 'high';
  context.drawImage(bitmap, rect[0] * per, rect[1] * per, rect[2] * per, rect[3] * per);
}

// The original of the picture shown, decoded on the page for the source pane.
let original = null;
function loadOriginal(name, file) {
  if (original && original.bitmap) original.bitmap.close();
  const mine = original = {name, bitmap: null};
  const decoded = isSvg(name, file)
    ? decodeOnPage(file).then(p => createImageBitmap(new ImageData(new Uint8ClampedArray(p.rgba.buffer), p.width, p.height)))
    : createImageBitmap(file, {imageOrientation: 'from-image'});
  decoded.then(bitmap => {
    if (original !== mine) {
      bitmap.close();
      return;
    }
    mine.bitmap = bitmap;
    if ($('source-kind').value === 'original' && page.showingPicture()) drawSource();
  }, () => {});
}

function redraw() {
  const shown = page.shown();
  if (shown && shown.screen) drawScreen(shown.screen);
  if (page.showingPicture()) drawSource();
}

// --- Zoom buttons: x1, x2 and every further whole number that fits the window.
function fittingZoom() {
  const ratio = window.devicePixelRatio || 1;
  const whole = Math.ceil(ratio - 1e-6);
  const scale = whole / ratio;
  const width = Math.max(0, document.documentElement.clientWidth - 32);
  const height = Math.max(0, window.innerHeight - $('stage').getBoundingClientRect().top - 16);
  const fits = Math.floor(Math.min(width / (SCREEN_WIDTH * scale), height / (SCREEN_HEIGHT * scale)));
  return Math.min(16, Math.max(1, fits));
}

let maxZoom = 0;
function buildZoomButtons() {
  const most = fittingZoom();
  if (most === maxZoom && $('zoom').childElementCount) return;
  maxZoom = most;
  const group = $('zoom');
  group.replaceChildren();
  for (let z = 1; z <= most; ++z) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = `x${z}`;
    button.dataset.zoom = String(z);
    button.setAttribute('aria-pressed', 'false');
    button.addEventListener('click', () => {
      chooseZoom(z);
      view.reset();
    });
    group.append(button);
  }
  viewChanged();
}

function chooseZoom(zoom) {
  page.setZoom(Math.min(zoom, maxZoom));
  redraw();
}

// --- Files
function openFiles(list) {
  const files = [...list].map(file => ({name: file.name || 'pasted', file}));
  if (!files.length) return;
  files.sort((a, b) => naturalCompare(a.name, b.name));
  page.setFiles(files);
  $('save-all').hidden = false;
  showFile(0);
}

function leaf(to) {
  const files = page.files();
  if (!files.length) return;
  const index = Math.max(0, Math.min(files.length - 1, to));
  if (index !== page.index()) showFile(index);
}

async function showFile(index) {
  const files = page.files();
  page.setIndex(index);
  const {name, file} = files[index];
  $('position').textContent = files.length > 1 ? `${name} (${index + 1} of ${files.length})` : name;
  $('previous').hidden = $('next').hidden = files.length < 2;
  $('previous').disabled = index === 0;
  $('next').disabled = index === files.length - 1;
  $('hint').hidden = true;
  $('samples').hidden = true;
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
    if (index === page.index()) failed(name, 'unable to read');
    return;
  }
  await coreReady;
  if (index !== page.index()) return;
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
  page.setShown({kind: 'screen', name, screen: bytes});
  showMessage('');
  screenCanvas.dataset.state = 'final';
  screenCanvas.dataset.file = name;
  screenCanvas.setAttribute('aria-busy', 'false');
  drawScreen(bytes);
  $('save-png').disabled = false;
  $('copy-png').disabled = false;
}

// Unlike the desktop viewer's window, the screen is cleared: a picture left on show
// under the failed file's name would pass for it.
function failed(name, text) {
  page.setShown(null);
  page.setClut(null);
  leaveConverter();
  // A new backing store: Chromium may go on showing a cleared opaque one as black.
  const width = screenCanvas.width;
  screenCanvas.width = 0;
  screenCanvas.width = width;
  screenCanvas.classList.add('empty');
  screenCanvas.dataset.state = 'final';
  screenCanvas.dataset.file = name;
  screenCanvas.setAttribute('aria-busy', 'false');
  $('measure').textContent = '';
  showMessage(`File error! ${name}: ${text}`);
  $('save-png').disabled = true;
  $('copy-png').disabled = true;
  $('save-screen').disabled = true;
}

// --- The converter
const converter = createConverter({
  opened({width, height, approximate}) {
    const shown = page.shown();
    if (!shown) return;
    shown.size = `${width}×${height}`;
    if (approximate) {
      showNote(`This browser reads ${shown.name} through a canvas, which rounds partly transparent pixels: ` +
               'its screen may differ from imgtoss4\'s there.');
    }
  },
  pending() {
    screenCanvas.setAttribute('aria-busy', 'true');
  },
  shown: showResult,
  failed(reason) {
    const shown = page.shown();
    if (shown) failed(shown.name, reason);
  },
});

function showPicture(name, file) {
  page.setShown({kind: 'picture', name, screen: null});
  fitted = null;
  screenCanvas.dataset.file = name;
  // Saving waits for the screen of the settings shown, so it may start at once.
  $('save-png').disabled = false;
  $('copy-png').disabled = false;
  $('save-screen').hidden = false;
  $('save-screen').disabled = false;
  showMessage('');
  $('measure').textContent = `Reading ${name}…`;
  converter.open(name, file);
  loadOriginal(name, file);
}

function showResult(result) {
  const shown = page.shown();
  if (!page.showingPicture()) return;
  if (result.fitted) fitted = result.fitted;
  form.hidden = false;
  shown.screen = result.screen;
  drawScreen(result.screen);
  screenCanvas.dataset.state = result.state;
  screenCanvas.dataset.job = String(result.job);
  screenCanvas.setAttribute('aria-busy', String(result.state !== 'final'));
  showCompare();
  drawSource();
  showTable();
  const measure = result.measure >= 0 ? result.measure.toFixed(2) : '–';
  const chosen = [...page.clut()].slice(0, result.options.colours).map(c => c & (PALETTE_ENTRIES - 1)).join(',');
  $('measure').textContent = `${shown.name} ${shown.size || ''}: error ${measure}, dither ${result.dither}, ` +
    `colours ${chosen}` +
    (result.state === 'preview' ? ' (preview; the full result follows)' : '');
  $('save-png').disabled = false;
  $('save-screen').disabled = false;
}

function leaveConverter() {
  converter.forget();
  form.hidden = true;
  $('legend').hidden = true;
  sourceCanvas.hidden = true;
  $('save-screen').hidden = true;
  $('frame').classList.remove('split', 'beside');
  closePicker();
  view.layout();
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
  const source = $('source-kind').value === 'original' ? 'the original picture, placed as the screen places it'
                                                      : 'the picture fitted to the screen';
  const legend = {beside: stacked ? `Above: ${source}. Below: the screen made of it.`
                                  : `Left: ${source}. Right: the screen made of it.`,
                  split: `Left of the split: ${source}. Right: the screen.`,
                  off: ''}[mode];
  $('legend').textContent = legend;
  $('legend').hidden = !legend;
  $('compare').options[0].textContent = stacked ? 'above the result' : 'beside the result';
}

// Fixing entry i fixes the entries before it too (the table's fixed entries are always
// the first ones), at the colours they have now.
function picked(entry, colour) {
  if (entry === 'background') {
    $('background').value = String(colour);
    $('background').dispatchEvent(new Event('input'));
    $('background-swatch').focus();
    return;
  }
  const clut = page.clut();
  const fixed = page.fixed().slice(0, entry + 1);
  for (let i = fixed.length; i < entry; ++i) fixed.push(clut ? clut[i] & 127 : 0);
  const other = fixed.findIndex((c, i) => c === colour && i !== entry);
  if (other >= 0) {
    showMessage(`Colour ${colour} is already entry ${other}; each fixed entry needs a colour of its own.`);
    return;
  }
  showMessage('');
  fixed[entry] = colour;
  page.setFixed(fixed);
  saveSettings();
  converter.change();
  $('clut').children[entry].focus();
}
initPicker(picked);

// --- Saving
// The screen shown, or the converter's full result once made.
async function screenToSave() {
  const shown = page.shown();
  if (!shown || (!shown.screen && shown.kind !== 'picture')) return null;
  const screen = shown.kind === 'picture' ? await converter.finalScreen() : shown.screen;
  return page.shown() === shown ? {shown, screen} : null;
}

async function pngOfShown() {
  let saving;
  try {
    saving = await screenToSave();
  } catch (error) {
    return null;  // a newer file replaced this one before its screen was finished
  }
  if (!saving) return null;
  const zoom = Number($('png-size').value);
  const decoded = decodeScreen(saving.screen, zoom);
  if (!decoded) return null;
  const blob = await PngWriter.encodeRgba(decoded.rgba, SCREEN_WIDTH * zoom, SCREEN_HEIGHT * zoom);
  return {blob, name: `${baseName(saving.shown.name, saving.shown.kind)}.png`};
}

async function savePng() {
  const png = await pngOfShown();
  if (png) download(png.blob, png.name);
}

// The same PNG on the clipboard; the promise lets the browser keep the user's gesture.
async function copyPng() {
  const made = pngOfShown().then(png => {
    if (!png) throw new Error('nothing to copy');
    return png.blob;
  });
  try {
    await navigator.clipboard.write([new ClipboardItem({'image/png': made})]);
    showNote(`Copied the screen as a PNG of ${$('png-size').value}.`);
  } catch (error) {
    showNote('');
    showMessage(`Copy: the browser refused (${error.message || error}).`);
  }
}

async function saveScreen() {
  const shown = page.shown();
  if (!shown || shown.kind !== 'picture') return;
  try {
    const saving = await screenToSave();
    if (saving) download(new Blob([saving.screen], {type: 'application/octet-stream'}), `${baseName(shown.name, 'picture')}.ss4`);
  } catch (error) {
    // A newer file replaced this one before its screen was finished.
  }
}

// --- Samples for a first visit: a screen and a photo, bundled with the site.
async function openSamples() {
  const fetched = await Promise.all(['sample-cat.ss4', 'sample-cat.jpg'].map(async name => {
    const response = await fetch(name);
    return new File([await response.blob()], name, {type: name.endsWith('.jpg') ? 'image/jpeg' : ''});
  }));
  openFiles(fetched);
}

// --- Keys, drops and pastes
// Controls that use the arrows, Home, End or the page keys themselves.
const usesLeafKeys = element => element && element.matches(
  'input:not([type=file]):not([type=button]):not([type=checkbox]):not([type=radio]), select, textarea, ' +
  '[contenteditable=""], [contenteditable="true"]');

document.addEventListener('keydown', e => {
  const ctrl = e.ctrlKey || e.metaKey;
  if (ctrl && !e.altKey) {
    const key = e.key.toLowerCase();
    if (key === 'o' && !e.shiftKey) { e.preventDefault(); $('files').click(); return; }
    if (key === 's' && e.shiftKey) { e.preventDefault(); saveScreen(); return; }
    if (key === 's') { e.preventDefault(); savePng(); return; }
    // Copy takes the screen only when no text is selected to be copied instead.
    if (key === 'c' && !e.shiftKey && !usesLeafKeys(document.activeElement) && page.shown() &&
        !String(getSelection())) {
      e.preventDefault();
      copyPng();
    }
    return;
  }
  if (e.altKey || usesLeafKeys(document.activeElement)) return;
  if (moveInGrid(e)) return;
  if (e.key === 'Escape' && pickerOpen()) {
    const opener = closePicker();
    if (opener) opener.focus();
    return;
  }
  if ((e.key === '+' || e.key === '=' || e.key === '-') && page.shown()) {
    e.preventDefault();
    view.zoomBy(e.key === '-' ? -1 : 1);
    return;
  }
  const steps = {ArrowRight: 1, PageDown: 1, ' ': 1, ArrowLeft: -1, PageUp: -1, Backspace: -1};
  if (e.key in steps) {
    // Space and the arrows keep working on a focused button's own job elsewhere.
    if (e.key === ' ' && document.activeElement && document.activeElement.tagName === 'BUTTON') return;
    e.preventDefault();
    leaf(page.index() + steps[e.key]);
  } else if (e.key === 'Home') {
    e.preventDefault();
    leaf(0);
  } else if (e.key === 'End') {
    e.preventDefault();
    leaf(page.files().length - 1);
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
$('copy-png').addEventListener('click', copyPng);
$('png-size').addEventListener('input', () => { pngSizeChosen = true; });
$('save-screen').addEventListener('click', saveScreen);
$('save-all').addEventListener('click', () => saveAll(page.files().slice(), options()));
$('try-sample').addEventListener('click', openSamples);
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
    converter.change();
  });
}
$('unfix').addEventListener('click', () => { page.setFixed([]); saveSettings(); converter.change(); });
$('background-swatch').addEventListener('click', () => {
  coreReady.then(() => openPicker('background', checkField('background')));
});
$('reset').addEventListener('click', () => {
  view.setSplit(50);
  resetSettings();
  if (page.showingPicture()) showCompare();
  converter.change();
});
$('compare').addEventListener('input', () => { saveSettings(); showCompare(); });
$('source-kind').addEventListener('input', () => {
  saveSettings();
  if (page.showingPicture()) drawSource();
  showLegend();
});
$('view-fit').addEventListener('click', () => view.fit());
$('previous').addEventListener('click', () => leaf(page.index() - 1));
$('next').addEventListener('click', () => leaf(page.index() + 1));
form.addEventListener('submit', e => e.preventDefault());
window.addEventListener('resize', () => {
  buildZoomButtons();
  chooseZoom(page.zoom());
  view.layout();
});
matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`).addEventListener('change', redraw);

restoreSettings();
receiveLaunchedFiles(openFiles);
// On a touch screen there is nothing to drop and no Ctrl+V.
if (matchMedia('(pointer: coarse)').matches) {
  $('hint').textContent = 'Open mode 4 screens (.ss4) to view them, or pictures to make screens of them. ' +
    'Swipe or use Previous and Next to leaf. Nothing leaves this device.';
}
buildZoomButtons();
// Where the chosen zoom would not fit (a phone), the screen fits the window.
if (maxZoom < page.zoom()) {
  chooseZoom(maxZoom);
  view.fit();
}
view.layout();
coreReady.then(() => {
  showBackgroundSwatch();
  // The page is live: tests and the benchmarks wait for this.
  document.documentElement.dataset.ready = 'true';
});

if ('serviceWorker' in navigator) {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}
