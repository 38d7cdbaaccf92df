// The screen's 16 colours and the machine's 128 they are picked from. Each is one Tab
// stop (a roving tabindex): the arrows, Home and End move within it, Enter or Space
// chooses. The 128 colours open over the page under the button that opened them (an
// entry, or the background's chip), within the window, and close on a choice, on Esc,
// on a press anywhere else, or on their button again.
import * as page from './state.js';
import {CLUT_ENTRIES, PALETTE_ENTRIES, colourCss} from './screens.js';

const $ = id => document.getElementById(id);
let picking = -1;  // the entry whose colour is being picked, 'background', or -1
let choose = null;

// Only the focused (or last focused) cell of a grid is in the Tab order.
function rove(grid, cell) {
  for (const b of grid.children) b.tabIndex = b === cell ? 0 : -1;
}

export function showTable() {
  const box = $('clut');
  const colours = Number($('colours').value) || CLUT_ENTRIES;
  if (box.childElementCount !== CLUT_ENTRIES) {
    box.replaceChildren();
    for (let i = 0; i < CLUT_ENTRIES; ++i) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'swatch';
      b.addEventListener('click', () => openPicker(i));
      b.addEventListener('focus', () => rove(box, b));
      box.append(b);
    }
    rove(box, box.children[0]);
  }
  const clut = page.clut(), fixed = page.fixed();
  [...box.children].forEach((b, i) => {
    const entry = clut ? clut[i] & (PALETTE_ENTRIES - 1) : 0;
    const isFixed = i < fixed.length;
    b.style.background = colourCss(entry);
    b.disabled = i >= colours;
    b.classList.toggle('fixed', isFixed);
    b.setAttribute('aria-label', `entry ${i}: colour ${entry}${isFixed ? ' (fixed)' : ''}`);
    b.title = b.getAttribute('aria-label');
  });
  // The Tab stop stays on an entry that can take the focus.
  if (![...box.children].some(b => b.tabIndex === 0 && !b.disabled)) rove(box, box.children[0]);
}

// The button that opened the picker: a table entry's, or the background's.
const opener = entry => entry === 'background' ? $('background-swatch') : $('clut').children[entry];

export const pickerOpen = () => !$('picker').hidden;

export function closePicker() {
  const button = picking === -1 ? null : opener(picking);
  $('picker').hidden = true;
  picking = -1;
  for (const b of $('clut').children) b.classList.remove('picking');
  if (button) button.setAttribute('aria-expanded', 'false');
  return button;
}

// Under its opener (under the whole table for an entry, which it leaves in sight), or
// above it where the window has more room there; never beyond the window: a window
// too small for all 128 colours scrolls them inside the picker.
function placePicker(button) {
  const picker = $('picker');
  picker.style.maxHeight = '';
  const at = button.getBoundingClientRect();
  const anchor = (button.closest('#clut') || button).getBoundingClientRect();
  const width = document.documentElement.clientWidth, height = window.innerHeight;
  picker.style.left = `${Math.max(8, Math.min(at.left, width - 8 - picker.offsetWidth))}px`;
  const below = height - anchor.bottom - 12, above = anchor.top - 12;
  const fits = picker.offsetHeight <= below;
  const room = fits || below >= above ? below : above;
  picker.style.maxHeight = `${Math.max(88, room)}px`;
  const top = fits || below >= above ? anchor.bottom + 4 : anchor.top - 4 - picker.offsetHeight;
  picker.style.top = `${Math.max(8, Math.min(top, height - 8 - picker.offsetHeight))}px`;
}

// onPick(entry, colour): entry a table entry's number or 'background'.
export function initPicker(onPick) {
  choose = onPick;
  document.addEventListener('pointerdown', e => {
    if (!pickerOpen() || e.target.closest('#picker, #clut .swatch, #background-swatch')) return;
    closePicker();
  });
  // It stays under its button while the page scrolls or the window changes.
  const follow = () => { if (pickerOpen()) placePicker(opener(picking)); };
  window.addEventListener('scroll', follow, {passive: true});
  window.addEventListener('resize', follow);
}

// Entry again (or the background's button again) closes it.
export function openPicker(entry, current) {
  if (picking === entry) {
    closePicker();
    return;
  }
  closePicker();
  picking = entry;
  const picker = $('picker');
  if (!picker.childElementCount) {
    for (let c = 0; c < PALETTE_ENTRIES; ++c) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'swatch';
      b.style.background = colourCss(c);
      b.setAttribute('aria-label', `colour ${c}`);
      b.title = `colour ${c}`;
      b.addEventListener('click', () => {
        const chosen = picking;
        closePicker();
        if (chosen !== -1) choose(chosen, c);
      });
      b.addEventListener('focus', () => rove(picker, b));
      picker.append(b);
    }
  }
  picker.hidden = false;
  const button = opener(entry);
  placePicker(button);
  button.setAttribute('aria-expanded', 'true');
  [...$('clut').children].forEach((b, i) => b.classList.toggle('picking', i === entry));
  const clut = page.clut();
  const colour = entry === 'background' ? current : clut ? clut[entry] & (PALETTE_ENTRIES - 1) : 0;
  picker.setAttribute('aria-label', entry === 'background' ? 'Machine colours for the background'
                                                           : `Machine colours for entry ${entry}`);
  picker.children[colour].focus();
}

// The arrows, Home and End within the table or the 128 colours; true when the key was
// theirs.
export function moveInGrid(e) {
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
