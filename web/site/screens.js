// The core on the page itself: screens decoded for the canvas, the machine's colours,
// and the tools' test of a picture's signature.
export const SCREEN_WIDTH = 256;
export const SCREEN_HEIGHT = 192;
export const MIN_SCREEN_FILE_SIZE = 24617;
export const PALETTE_ENTRIES = 128;
export const CLUT_ENTRIES = 16;

let core = null;
// core.js is a classic script before the modules: createCore is the page's global.
export const coreReady = self.createCore().then(m => {
  core = m;
  performance.mark('ss4-ready');
  return m;
});

export const coreLoaded = () => core !== null;

// The screen at zoom as {rgba, clut}, or null when it is too short.
export function decodeScreen(screen, zoom) {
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

export function colourCss(index) {
  const c = core._ss4_palette_colour(index);
  return `rgb(${c & 255} ${(c >> 8) & 255} ${(c >> 16) & 255})`;
}

export const maxPicturePixels = () => core._ss4_max_picture_pixels();

// The format ("PNG", "JPEG", ...) of a picture whose first bytes head are, by the tools'
// signatures, or null: a screen has no signature of its own, so the core decides as
// the tools do.
export function foreignFormat(head) {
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
