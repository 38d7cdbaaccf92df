// The page's state, in one place: the other modules read it through these functions
// and change it only through the setters, so none reaches into another's variables.
const state = {
  files: [],        // {name, file} in natural order
  index: -1,        // the file shown
  zoom: 2,          // the zoom button chosen: the canvas's pixels per screen pixel
  shown: null,      // {kind: 'screen'|'picture', name, screen: Uint8Array|null, size}
  fixed: [],        // machine colours the first look-up entries must hold
  clut: null,       // the shown screen's look-up table
};

export const files = () => state.files;
export const index = () => state.index;
export const zoom = () => state.zoom;
export const shown = () => state.shown;
export const fixed = () => state.fixed.slice();
export const clut = () => state.clut;
export const showingPicture = () => !!state.shown && state.shown.kind === 'picture';

export function setFiles(list) {
  state.files = list;
  state.index = -1;
}
export function setIndex(i) { state.index = i; }
export function setZoom(z) { state.zoom = z; }
export function setShown(shown) { state.shown = shown; }
export function setFixed(colours) { state.fixed = colours.slice(); }
export function setClut(table) { state.clut = table; }
