// Files beyond the one shown: pictures of other formats named as screens, Save all
// (one .zip of the screens of every open file), and the files the desktop hands an
// installed page.
'use strict';

// The format ("PNG", "JPEG", ...) of a picture whose first bytes head are, by the tools'
// signatures, or null: a screen has no signature of its own, so the core decides as
// the tools do.
function foreignFormat(head) {
  const bytes = head.subarray(0, core._ss4_foreign_signature_bytes());
  const input = core._malloc(Math.max(1, bytes.length));
  const name = core._malloc(16);
  try {
    core.HEAPU8.set(bytes, input);
    if (!core._ss4_foreign_format(input, bytes.length, name)) return null;
    let format = '';
    for (let i = name; core.HEAPU8[i] !== 0; ++i) format += String.fromCharCode(core.HEAPU8[i]);
    return format;
  } finally {
    core._free(input);
    core._free(name);
  }
}

function showNote(text) {
  const note = document.getElementById('note');
  note.textContent = text;
  note.hidden = !text;
}

// The names of the screens in the .zip: each file's base name with .ss4, a clash (of
// any case, as a folder on many systems sees it) numbered from 2: cat.ss4, cat-2.ss4.
function screenNames(bases) {
  const taken = new Set();
  return bases.map(base => {
    let name = base;
    for (let n = 2; taken.has(name.toLowerCase()); ++n) name = `${base}-${n}`;
    taken.add(name.toLowerCase());
    return `${name}.ss4`;
  });
}

// A worker of its own makes the screens of Save all, one picture at a time, through
// the converter's messages: open, preview, and the full result where the preview is
// not one. Each request waits for its answer, so none is ever dropped; a preview
// answered "skipped" (its picture never opened) fails that file.
class ScreenMaker {
  constructor() {
    this.worker = null;
    this.fileId = 0;
    this.waiting = null;
  }

  post(message, transfer = []) {
    return new Promise((resolve, reject) => {
      this.waiting = {resolve, reject, fileId: message.fileId};
      this.worker.postMessage(message, transfer);
    });
  }

  onMessage(m) {
    const waiting = this.waiting;
    if (!waiting || m.type === 'opened' || (m.fileId !== undefined && m.fileId !== waiting.fileId)) return;
    this.waiting = null;
    if (m.type === 'result') waiting.resolve(m);
    else if (m.type === 'skipped') waiting.reject(new Error('unable to open'));
    else if (m.type !== 'stopped') waiting.reject(new Error(m.message || 'unable to convert'));
    else {
      this.stop();
      waiting.reject(new Error('the converter stopped (out of memory?)'));
    }
  }

  stop() {
    if (this.worker) this.worker.terminate();
    this.worker = null;
  }

  async screen(name, file, options) {
    if (!this.worker) {
      this.worker = new Worker('worker.js');
      this.worker.onmessage = e => this.onMessage(e.data);
      this.worker.onerror = e => {
        e.preventDefault();
        this.onMessage({type: 'stopped'});
      };
    }
    const fileId = ++this.fileId;
    if (isSvg(name, file)) {
      const pixels = await decodeOnPage(file);
      this.worker.postMessage({type: 'open', fileId, pixels}, [pixels.rgba.buffer]);
    } else {
      this.worker.postMessage({type: 'open', fileId, file});
    }
    let result = await this.post({type: 'preview', fileId, job: 1, options});
    if (result.state !== 'final') {
      result = await this.post({type: 'final', fileId, job: 1, options, linear: result.linear}, [result.linear.buffer]);
    }
    return result.screen;
  }
}

// The bytes of one file's screen: a screen as it is, a picture (or a picture named as
// a screen) converted with options. Throws with the reason it cannot.
async function screenOfFile({name, file}, options, maker) {
  if (isScreenName(name)) {
    const head = new Uint8Array(await file.slice(0, MIN_SCREEN_FILE_SIZE).arrayBuffer());
    if (!foreignFormat(head)) {
      if (file.size < MIN_SCREEN_FILE_SIZE) throw new Error('wrong size');
      return new Uint8Array(await file.arrayBuffer());
    }
  }
  return maker.screen(name, file, options);
}

// The zip writer is loaded only when it is first needed.
function loadZipWriter() {
  if (self.fflate) return Promise.resolve(self.fflate);
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = 'fflate.js';
    script.onload = () => resolve(self.fflate);
    script.onerror = () => reject(new Error('the zip writer did not load'));
    document.head.append(script);
  });
}

// Every open file's screen, made with the settings shown, into screens.zip; a file
// that fails is left out and named.
async function saveAll() {
  const button = document.getElementById('save-all');
  if (button.disabled || !state.files.length) return;
  button.disabled = true;
  const files = state.files.slice();
  const settings = options();
  const maker = new ScreenMaker();
  const made = [], failures = [];
  try {
    await coreReady;
    const zip = await loadZipWriter();
    for (const [i, entry] of files.entries()) {
      showNote(`Save all: making the screen of ${entry.name} (${i + 1} of ${files.length})…`);
      try {
        made.push({base: baseName(entry.name, isScreenName(entry.name) ? 'screen' : 'picture'),
                   screen: await screenOfFile(entry, settings, maker)});
      } catch (error) {
        failures.push(`${entry.name} (${error.message || error})`);
      }
    }
    const names = screenNames(made.map(m => m.base));
    if (made.length) {
      const entries = Object.fromEntries(made.map((m, i) => [names[i], m.screen]));
      download(new Blob([zip.zipSync(entries, {level: 6})], {type: 'application/zip'}), 'screens.zip');
    }
    const count = made.length === 1 ? '1 screen' : `${made.length} screens`;
    showNote(made.length ? `Saved screens.zip: ${count}.` : '');
    if (failures.length) {
      showMessage(`${made.length ? 'Left out of screens.zip' : 'Nothing to save'}: ${failures.join(', ')}.`);
    }
  } catch (error) {
    showNote('');
    showMessage(`Save all: ${error.message || error}`);
  } finally {
    maker.stop();
    button.disabled = false;
  }
}

// An installed page opens the files the desktop hands it, as if they were opened here.
function receiveLaunchedFiles() {
  if (!('launchQueue' in self)) return;
  self.launchQueue.setConsumer(async params => {
    if (!params.files || !params.files.length) return;
    openFiles(await Promise.all(params.files.map(handle => handle.getFile())));
  });
}
