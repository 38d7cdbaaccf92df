// The converter's settings: each typed value checked as imgtoss4 checks its option
// (a bad one is marked, with imgtoss4's reason beside it, and the last good one stays
// in use), and every setting kept in the browser over reloads until Reset.
import * as page from './state.js';
import {coreLoaded, colourCss} from './screens.js';

const SETTINGS_KEY = 'ss4view-settings';
// The controls whose values are kept; the fixed look-up entries are kept beside them.
const KEPT_SETTINGS = ['fit', 'aspect', 'resample', 'background', 'colours', 'dither', 'strength', 'compare',
                       'source-kind'];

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

// As imgtoss4 reads --background: a whole number (strtol's way: leading blanks and a
// sign allowed, nothing after it) from 0 to 127; null otherwise.
function parseBackground(text) {
  if (!/^\s*[-+]?\d+$/.test(text)) return null;
  const value = Number(text);
  return value >= 0 && value <= 127 ? value : null;
}

// The typed fields: how each is read, and imgtoss4's words when it cannot be.
export const CHECKED_FIELDS = {
  aspect: {parse: parseAspect, reason: 'pixel aspect must be a number or a ratio W:H from 0.25 to 4',
           good: 1},
  background: {parse: parseBackground, reason: 'background must be a machine colour number from 0 to 127', good: 0},
};

// Marks the field good or bad, shows or hides its reason, and gives the value in use:
// the field's own when it is good, else the last good one.
export function checkField(id) {
  const field = CHECKED_FIELDS[id];
  const value = field.parse(document.getElementById(id).value);
  const bad = value === null;
  document.getElementById(id).setAttribute('aria-invalid', String(bad));
  const reason = document.getElementById(`${id}-reason`);
  reason.textContent = bad ? field.reason : '';
  reason.hidden = !bad;
  if (!bad) field.good = value;
  return field.good;
}

export const fieldIsGood = id => CHECKED_FIELDS[id].parse(document.getElementById(id).value) !== null;

function storedSettings() {
  try {
    const stored = JSON.parse(localStorage.getItem(SETTINGS_KEY));
    return stored && typeof stored === 'object' ? stored : {};
  } catch (error) {
    return {};
  }
}

// A bad typed value is not kept: the stored one before it stays.
export function saveSettings() {
  const before = storedSettings().values || {};
  const values = {};
  for (const id of KEPT_SETTINGS) {
    values[id] = id in CHECKED_FIELDS && !fieldIsGood(id) ? before[id] : document.getElementById(id).value;
  }
  try {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({values, fixed: page.fixed(), split: keptSplit()}));
  } catch (error) {
    // Storage refused (private mode, full): the settings last for this visit only.
  }
}

// The split between the picture and the screen, in per cent, kept with the settings.
export function keptSplit() {
  const split = storedSettings().split;
  return Number.isFinite(split) && split >= 0 && split <= 100 ? split : 50;
}

export function keepSplit(percent) {
  const stored = storedSettings();
  stored.split = percent;
  try {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify(stored));
  } catch (error) {
    // As for the settings: this visit only.
  }
}

// Only values the controls can take come back: a list keeps its value only when it has
// that option, a slider only within its range, a typed field only when it is good.
export function restoreSettings() {
  const stored = storedSettings();
  const values = stored.values && typeof stored.values === 'object' ? stored.values : {};
  for (const id of KEPT_SETTINGS) {
    const control = document.getElementById(id);
    const value = values[id];
    if (typeof value !== 'string') continue;
    const before = control.value;
    control.value = value;
    const taken = control.value === value && (!(id in CHECKED_FIELDS) || fieldIsGood(id));
    if (!taken) control.value = before;
  }
  const fixed = Array.isArray(stored.fixed) ? stored.fixed : [];
  const colours = fixed.every(c => Number.isInteger(c) && c >= 0 && c < 128);
  page.setFixed(colours && fixed.length <= 16 && new Set(fixed).size === fixed.length ? fixed : []);
  showSettings();
}

// Every control as its page first gave it, the fixed entries let go, nothing kept.
export function resetSettings() {
  for (const id of KEPT_SETTINGS) {
    const control = document.getElementById(id);
    if (control.tagName === 'SELECT') {
      const first = [...control.options].find(o => o.defaultSelected) || control.options[0];
      control.value = first.value;
    } else {
      control.value = control.defaultValue;
    }
  }
  page.setFixed([]);
  try {
    localStorage.removeItem(SETTINGS_KEY);
  } catch (error) {
    // Nothing was kept.
  }
  showSettings();
}

// The read-outs that follow the controls.
function showSettings() {
  document.getElementById('colours-value').textContent = document.getElementById('colours').value;
  document.getElementById('strength-value').textContent = document.getElementById('strength').value;
  for (const id of Object.keys(CHECKED_FIELDS)) checkField(id);
  showBackgroundSwatch();
}

export function showBackgroundSwatch() {
  if (coreLoaded()) document.getElementById('background-swatch').style.background = colourCss(CHECKED_FIELDS.background.good);
}

// The converter's options as imgtoss4's: the good values of the typed fields, the
// controls' values, and the fixed entries the colours leave room for.
export function options() {
  const number = (id, min, max, fallback) => {
    const v = Number(document.getElementById(id).value);
    return Number.isFinite(v) ? Math.min(max, Math.max(min, v)) : fallback;
  };
  const colours = number('colours', 1, 16, 16);
  return {
    fit: number('fit', 0, 2, 0),
    aspect: checkField('aspect'),
    resample: number('resample', 0, 1, 0),
    background: checkField('background'),
    colours,
    dither: document.getElementById('dither').value,
    strength: number('strength', 0, 100, 100),
    fixed: page.fixed().slice(0, colours),
  };
}
