// The converter's worker, behind the page's WorkerBridge: it holds one picture, decoded
// into the core's memory, and answers each request in the order asked: open (a file,
// or pixels the page decoded), preview (fit, then the quick encoding and what the full
// one needs) and final (the full encoding of a fitted picture it is handed). A refusal
// (a damaged picture, say) is an answer; anything else means the core cannot go on,
// so the worker says it stopped and ends.
'use strict';

importScripts('core.js');

const SCREEN_PIXELS = 256 * 192;

let core = null;
const ready = createCore().then(m => { core = m; });

let picture = null;   // {ptr, width, height} in the core's memory
let fittedKey = '';   // the geometry the core's fitted picture was made with

// A reason a request cannot be met, given to the page as its answer.
class Refusal extends Error {}

let queue = Promise.resolve();

onmessage = e => {
  const m = e.data;
  queue = queue.then(() => handle(m));
};

async function handle({id, type, data}) {
  try {
    await ready;
    const handler = {open, preview, final: full}[type];
    if (!handler) throw new Error(`no request ${type}`);
    const [value, transfer] = await handler(data);
    postMessage({id, ok: true, value}, transfer || []);
  } catch (error) {
    if (error instanceof Refusal) {
      postMessage({id, ok: false, error: error.message});
      return;
    }
    // The core aborted (out of memory, say) and cannot be used again.
    postMessage({id, ok: false, stopped: true, error: 'the converter stopped (out of memory?)'});
    close();
  }
}

function release() {
  if (picture) core._free(picture.ptr);
  picture = null;
  fittedKey = '';
}

async function open(m) {
  release();
  try {
    return [m.pixels ? take(m.pixels) : await decode(m.file)];
  } catch (error) {
    // Whatever the browser's decoder threw, the picture is the reason.
    throw error instanceof Refusal ? error : new Refusal(error.message || String(error));
  }
}

// The picture as 8-bit sRGB with straight alpha in the core's memory, its EXIF
// orientation applied and its colour profile converted by the browser.
async function decode(file) {
  if (file.size === 0) throw new Refusal('empty file');
  const head = new Uint8Array(await file.slice(0, 1 << 19).arrayBuffer());
  const format = PictureFormat(head);
  const stored = format && StoredSize(format, head);
  if (stored && stored.width * stored.height > core._ss4_max_picture_pixels()) throw tooLarge(stored);
  if (format === 'png' && 'ImageDecoder' in self) {
    const straight = await decodeStraight(file, 'image/png');
    if (straight) return straight;
  }
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, {imageOrientation: 'from-image', premultiplyAlpha: 'none',
                                            colorSpaceConversion: 'default'});
  } catch (error) {
    throw new Refusal(format || /^image\//.test(file.type) ? 'damaged picture' : 'not a picture (no reader for its format)');
  }
  const width = bitmap.width, height = bitmap.height;
  if (width * height > core._ss4_max_picture_pixels()) {
    bitmap.close();
    throw tooLarge({width, height});
  }
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext('2d', {willReadFrequently: true, colorSpace: 'srgb'});
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  const ptr = core._malloc(width * height * 4);
  if (!ptr) throw new Refusal('picture too large to hold in memory');
  // Strips keep the copy out of the core bounded for a large photo.
  const strip = Math.max(1, Math.floor((1 << 22) / (width * 4)));
  let translucent = false;
  for (let y = 0; y < height; y += strip) {
    const rows = Math.min(strip, height - y);
    const data = context.getImageData(0, y, width, rows).data;
    for (let i = 3; i < data.length && !translucent; i += 4) translucent = data[i] !== 0 && data[i] !== 255;
    core.HEAPU8.set(data, ptr + y * width * 4);
  }
  picture = {ptr, width, height};
  // A canvas keeps its pixels premultiplied: partly transparent ones come back rounded.
  return {width, height, approximate: translucent};
}

// A PNG's pixels as the file has them, straight alpha and all, through WebCodecs'
// ImageDecoder (a PNG has no EXIF orientation to apply); null where this browser's
// decoder gives a layout other than 8-bit RGB(A), for the canvas to read instead.
async function decodeStraight(file, type) {
  let frame;
  try {
    const decoder = new ImageDecoder({data: await file.arrayBuffer(), type, premultiplyAlpha: 'none',
                                      colorSpaceConversion: 'default'});
    frame = (await decoder.decode({frameIndex: 0})).image;
    decoder.close();
  } catch (error) {
    return null;  // the canvas's decoder gives its own reason
  }
  try {
    const width = frame.displayWidth, height = frame.displayHeight;
    const order = {RGBA: [0, 1, 2, 3], RGBX: [0, 1, 2, -1], BGRA: [2, 1, 0, 3], BGRX: [2, 1, 0, -1]}[frame.format];
    if (!order || frame.visibleRect.x || frame.visibleRect.y) return null;
    if (width * height > core._ss4_max_picture_pixels()) throw tooLarge({width, height});
    const size = width * height * 4;
    const ptr = core._malloc(size);
    if (!ptr) throw new Refusal('picture too large to hold in memory');
    const pixels = core.HEAPU8.subarray(ptr, ptr + size);
    await frame.copyTo(pixels, {rect: {x: 0, y: 0, width, height}, layout: [{offset: 0, stride: width * 4}]});
    if (order[0] !== 0 || order[3] < 0) {
      for (let i = 0; i < size; i += 4) {
        const [r, g, b] = [pixels[i + order[0]], pixels[i + 1], pixels[i + order[2]]];
        pixels[i] = r; pixels[i + 1] = g; pixels[i + 2] = b;
        if (order[3] < 0) pixels[i + 3] = 255;
      }
    }
    picture = {ptr, width, height};
    return {width, height, approximate: false};
  } finally {
    frame.close();
  }
}

// Pixels the page decoded itself.
function take({width, height, rgba}) {
  const ptr = core._malloc(width * height * 4);
  if (!ptr) throw new Refusal('picture too large to hold in memory');
  core.HEAPU8.set(rgba, ptr);
  picture = {ptr, width, height};
  return {width, height};
}

function tooLarge({width, height}) {
  return new Refusal(`picture too large (${width}x${height} pixels; at most ${core._ss4_max_picture_pixels() / 1000000} megapixels)`);
}

function PictureFormat(b) {
  const at = (offset, text) => [...text].every((c, i) => b[offset + i] === c.charCodeAt(0));
  if (b[0] === 0x89 && at(1, 'PNG')) return 'png';
  if (b[0] === 0xff && b[1] === 0xd8) return 'jpeg';
  if (at(0, 'GIF8')) return 'gif';
  if (at(0, 'BM')) return 'bmp';
  if (at(0, 'RIFF') && at(8, 'WEBP')) return 'webp';
  if (at(4, 'ftyp')) return 'heif';
  return null;
}

// The size a header gives before any pixel is decoded, or null where it is not found.
function StoredSize(format, b) {
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const within = n => n <= b.length;
  if (format === 'png' && within(24)) return {width: view.getUint32(16), height: view.getUint32(20)};
  if (format === 'gif' && within(10)) return {width: view.getUint16(6, true), height: view.getUint16(8, true)};
  if (format === 'bmp' && within(26)) {
    return {width: Math.abs(view.getInt32(18, true)), height: Math.abs(view.getInt32(22, true))};
  }
  if (format === 'webp' && within(30)) {
    const kind = String.fromCharCode(b[12], b[13], b[14], b[15]);
    if (kind === 'VP8X') {
      return {width: 1 + (b[24] | b[25] << 8 | b[26] << 16), height: 1 + (b[27] | b[28] << 8 | b[29] << 16)};
    }
    if (kind === 'VP8 ') return {width: view.getUint16(26, true) & 0x3fff, height: view.getUint16(28, true) & 0x3fff};
    if (kind === 'VP8L') {
      const bits = view.getUint32(21, true);
      return {width: 1 + (bits & 0x3fff), height: 1 + ((bits >>> 14) & 0x3fff)};
    }
  }
  if (format === 'jpeg') {
    // The frame header (any SOF marker but DHT, JPG and DAC) gives height, then width.
    for (let i = 2; i + 9 <= b.length;) {
      if (b[i] !== 0xff) return null;
      const marker = b[i + 1];
      if (marker === 0xff) { ++i; continue; }
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
        return {width: view.getUint16(i + 7), height: view.getUint16(i + 5)};
      }
      i += 2 + view.getUint16(i + 2);
    }
  }
  return null;
}

function geometryKey(o) {
  return [o.fit, o.aspect, o.resample, o.background].join(' ');
}

// Auto tries every method; its quick preview is the cheapest diffusion alone. Any
// other method is quick enough to be its own full result.
function quickDither(dither) {
  return dither === 'auto' ? 'sierra-lite' : dither;
}

function preview(m) {
  if (!picture) throw new Refusal('unable to open');
  const o = m.options;
  let fitted = null;
  const key = geometryKey(o);
  if (key !== fittedKey) {
    if (!core._ss4_fit(picture.ptr, picture.width, picture.height, o.fit, o.aspect, o.resample, o.background)) {
      throw new Refusal('unable to fit the picture');
    }
    fittedKey = key;
    fitted = read(ptr => core._ss4_fitted_rgba(ptr), SCREEN_PIXELS * 4);
  }
  const quick = quickDither(o.dither);
  // Only a preview is followed by a full encoding, which needs the fitted picture.
  const linear = quick === o.dither ? null
      : new Float32Array(read(ptr => core._ss4_fitted_linear(ptr), SCREEN_PIXELS * 12).buffer);
  const result = encodeWith(o, quick);
  return [{state: linear ? 'preview' : 'final', fitted, linear, ...result},
          linear ? [result.screen.buffer, linear.buffer] : [result.screen.buffer]];
}

function full(m) {
  const ptr = core._malloc(m.linear.byteLength);
  core.HEAPU8.set(new Uint8Array(m.linear.buffer, m.linear.byteOffset, m.linear.byteLength), ptr);
  core._ss4_set_fitted(ptr);
  core._free(ptr);
  const result = encodeWith(m.options, m.options.dither);
  return [{state: 'final', fitted: null, ...result}, [result.screen.buffer]];
}

// Calls fill(ptr) on size fresh bytes of the core's memory and returns a copy of them.
function read(fill, size) {
  const ptr = core._malloc(size);
  try {
    if (!fill(ptr)) return null;
    return core.HEAPU8.slice(ptr, ptr + size);
  } finally {
    core._free(ptr);
  }
}

function encodeWith(o, dither) {
  const size = core._ss4_screen_size();
  const text = new TextEncoder().encode(dither);
  const name = core._malloc(text.length + 1);
  const used = core._malloc(32);
  const fixed = core._malloc(4 * 16);
  const out = core._malloc(size);
  try {
    core.HEAPU8.set(text, name);
    core.HEAPU8[name + text.length] = 0;
    o.fixed.forEach((c, i) => { core.HEAP32[(fixed >> 2) + i] = c; });
    if (!core._ss4_encode(name, o.strength, o.colours, fixed, o.fixed.length, out, used)) {
      throw new Error('unable to encode');
    }
    const screen = core.HEAPU8.slice(out, out + size);
    let usedName = '';
    for (let i = used; core.HEAPU8[i] !== 0; ++i) usedName += String.fromCharCode(core.HEAPU8[i]);
    return {screen, dither: usedName, measure: core._ss4_measure()};
  } finally {
    [name, used, fixed, out].forEach(p => core._free(p));
  }
}
