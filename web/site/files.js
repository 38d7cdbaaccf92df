// Files in and out: the names (natural order, base names, the zip's numbered clashes),
// drawings decoded on the page, downloads, Save all (one .zip of the screens of every
// open file) and the files the desktop hands an installed page.
import {WorkerBridge} from './bridge.js';
import {MIN_SCREEN_FILE_SIZE, coreReady, foreignFormat, maxPicturePixels} from './screens.js';
import {showMessage, showNote} from './messages.js';

// Natural order, as the desktop viewer sorts: runs of digits by value, letters without
// regard to case, and the exact characters as the last word.
export function naturalCompare(a, b) {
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

export const isScreenName = name => /.\.ss4$/i.test(name);
export const isSvg = (name, file) => file.type === 'image/svg+xml' || /\.svgz?$/i.test(name);

// "cat.ss4" and "cat" give "cat"; a picture "photo.jpg" gives "photo".
export function baseName(name, kind) {
  if (kind === 'screen') return name.replace(/\.ss4$/i, '');
  return name.replace(/(.)\.[^.]*$/, '$1');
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

export function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// A drawing needs the document to be drawn (a worker cannot decode one): drawn here at
// its own size, with no scripts and nothing fetched, as an <img> always is.
export async function decodeOnPage(file) {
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
    const most = maxPicturePixels();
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

// The answer's value, or a throw with its reason.
const valueOf = answer => {
  if (!answer.ok) throw new Error(answer.error);
  return answer.value;
};

// The request that opens a file in a converter's worker: a drawing decoded here first.
export async function openIn(bridge, name, file) {
  if (!isSvg(name, file)) return bridge.request('open', {file});
  let pixels;
  try {
    pixels = await decodeOnPage(file);
  } catch (error) {
    return {ok: false, error: error.message};
  }
  return bridge.request('open', {pixels}, [pixels.rgba.buffer]);
}

// The bytes of one file's screen: a screen as it is, a picture (or a picture named as
// a screen) converted with options in the bridge's worker. Throws with the reason it
// cannot.
async function screenOfFile({name, file}, options, bridge) {
  if (isScreenName(name)) {
    const head = new Uint8Array(await file.slice(0, MIN_SCREEN_FILE_SIZE).arrayBuffer());
    if (!foreignFormat(head)) {
      if (file.size < MIN_SCREEN_FILE_SIZE) throw new Error('wrong size');
      return new Uint8Array(await file.arrayBuffer());
    }
  }
  valueOf(await openIn(bridge, name, file));
  let result = valueOf(await bridge.request('preview', {options}));
  if (result.state !== 'final') {
    result = valueOf(await bridge.request('final', {options, linear: result.linear}, [result.linear.buffer]));
  }
  return result.screen;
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

// Every file's screen, made with options, into screens.zip; a file that fails is left
// out and named. A worker of its own makes them, one at a time.
export async function saveAll(files, options) {
  const button = document.getElementById('save-all');
  if (button.disabled || !files.length) return;
  button.disabled = true;
  const bridge = new WorkerBridge('worker.js');
  const made = [], failures = [];
  try {
    await coreReady;
    const zip = await loadZipWriter();
    for (const [i, entry] of files.entries()) {
      showNote(`Save all: making the screen of ${entry.name} (${i + 1} of ${files.length})…`);
      try {
        made.push({base: baseName(entry.name, isScreenName(entry.name) ? 'screen' : 'picture'),
                   screen: await screenOfFile(entry, options, bridge)});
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
    bridge.end({ok: false, error: 'done'});
    button.disabled = false;
  }
}

// An installed page opens the files the desktop hands it, as if they were opened here.
export function receiveLaunchedFiles(openFiles) {
  if (!('launchQueue' in self)) return;
  self.launchQueue.setConsumer(async params => {
    if (!params.files || !params.files.length) return;
    openFiles(await Promise.all(params.files.map(handle => handle.getFile())));
  });
}
