// How the pictures are shown: at how many device pixels per screen pixel, panned where,
// the panes of the result and its source (always the same view), the split handle, and
// the gestures that change them. Only a view: the canvases keep the chosen zoom's pixels.
// One model for screens and the converter alike.

// parts: {stage, frame, panes: [result, source], canvases: [result, source], handle,
//   zoom() the whole-number zoom chosen, movable() whether the view may be zoomed and
//   panned (a picture is shown), compare() 'single' | 'beside' | 'split', leaf(step),
//   changed()}
export function createPictureView(parts) {
  const SCREEN_WIDTH = 256, SCREEN_HEIGHT = 192;
  const GAP = 16;           // CSS pixels between the panes, as the frame's gap
  const SWIPE = 40;         // CSS pixels of a horizontal swipe that leafs
  const view = {
    fit: false,             // the panes' size is the fit's, rather than the zoom's
    scale: 0,               // device pixels per screen pixel chosen by wheel or pinch; 0: the panes
    left: 0, top: 0,        // device pixels of the picture hidden left of and above the panes
    split: parts.split,     // per cent of the pane's width showing the source
    arrangement: 'single',  // 'single', 'beside' or 'stacked'
    shown: {scale: 1, width: 0, height: 0, paneWidth: 0, paneHeight: 0},
  };
  const [resultPane, sourcePane] = parts.panes;

  const ratio = () => window.devicePixelRatio || 1;
  const whole = () => Math.ceil(ratio() - 1e-6);
  const maxScale = () => 64 * whole();

  // Device pixels the pictures may take: the stage's width, and the window's height
  // below the stage's top less a line for the legend.
  function area() {
    const top = parts.stage.getBoundingClientRect().top + window.scrollY;
    const width = parts.stage.clientWidth;
    const height = Math.max(SCREEN_HEIGHT, window.innerHeight - top - 16 - 28);
    return {width: Math.floor(width * ratio()), height: Math.floor(height * ratio())};
  }

  // The largest scale at which a picture fits width x height, at least 1.
  const fitting = (width, height) =>
    Math.max(1, Math.floor(Math.min(width / SCREEN_WIDTH, height / SCREEN_HEIGHT)));

  // The room each pane has in each arrangement the mode allows.
  function arrangements(mode, room) {
    const gap = Math.round(GAP * ratio());
    if (mode !== 'beside') return [{name: 'single', width: room.width, height: room.height}];
    return [{name: 'beside', width: Math.floor((room.width - gap) / 2), height: room.height},
            {name: 'stacked', width: room.width, height: Math.floor((room.height - gap) / 2)}];
  }

  // The header's height in whole multiples of 8 CSS pixels, like the page's paddings,
  // so that the pictures start on a device pixel at the usual ratios (8 CSS pixels are
  // 10, 12, 21 and 28 device pixels at 1.25, 1.5, 2.625 and 3.5).
  function alignHeader() {
    const header = parts.header;
    header.style.minHeight = '';
    header.style.minHeight = `${Math.ceil(header.getBoundingClientRect().height / 8 - 1e-3) * 8}px`;
  }

  function layout() {
    alignHeader();
    const mode = parts.compare();
    const choices = arrangements(mode, area());
    const fitScale = Math.max(...choices.map(c => fitting(c.width, c.height)));
    // The panes take the size of the picture at the zoom or the fit chosen (as much of
    // it as the window has room for); the wheel and pinch zoom within them, so that they
    // stay in place under the pointer.
    const base = view.fit ? fitScale : parts.zoom() * whole();
    const scale = view.scale && parts.movable() ? view.scale : base;
    const width = SCREEN_WIDTH * scale, height = SCREEN_HEIGHT * scale;
    // The arrangement that shows the larger share of the picture; beside on a tie.
    const share = c => Math.min(1, c.width / SCREEN_WIDTH / base) * Math.min(1, c.height / SCREEN_HEIGHT / base);
    const chosen = choices.reduce((best, c) => share(c) > share(best) ? c : best);
    view.arrangement = chosen.name;
    view.shown = {scale, width, height, paneWidth: Math.min(SCREEN_WIDTH * base, chosen.width),
                  paneHeight: Math.min(SCREEN_HEIGHT * base, chosen.height)};
    parts.frame.classList.toggle('stacked', chosen.name === 'stacked');
    for (const pane of parts.panes) {
      pane.style.width = cssLength(view.shown.paneWidth);
      pane.style.height = cssLength(view.shown.paneHeight);
    }

    sourcePane.hidden = parts.canvases[1].hidden;
    place();
    parts.changed();
  }

  // A pane's length of whole device pixels in CSS pixels. Layout keeps 1/64 of a CSS
  // pixel, so 1024 device pixels at a ratio of 3 (341.33 CSS pixels) cannot be laid
  // out: a pane is three device pixels larger (it only clips), and a canvas
  // keeps its own size in layout and is scaled by its transform, which is exact.
  const cssLength = device => `${(device + (device ? 3 : 0)) / ratio()}px`;

  const pannable = () => parts.movable() &&
      (view.shown.width > view.shown.paneWidth || view.shown.height > view.shown.paneHeight);

  // The pan, on whole device pixels so that pixels stay crisp: a picture larger than its
  // pane covers it, a smaller one is centred in it.
  const clamp = (offset, size, pane) =>
      Math.round(size <= pane ? (size - pane) / 2 : Math.max(0, Math.min(size - pane, offset)));
  function place() {
    const s = view.shown;
    view.left = clamp(view.left, s.width, s.paneWidth);
    view.top = clamp(view.top, s.height, s.paneHeight);
    const r = ratio();
    // Each canvas covers exactly the device pixels of the scale shown, from the first
    // whole device pixel of its pane (whose clip is not snapped): the translation takes
    // up the difference from where the pane's content is painted. Chromium paints a
    // canvas it only translates from the nearest device pixel, and one it scales from
    // where layout puts it; a pinned stage is painted as a layer of its own from the
    // nearest device pixel.
    const stage = parts.stage.getBoundingClientRect();
    const pinned = getComputedStyle(parts.stage).position === 'sticky';
    parts.canvases.forEach((canvas, i) => {
      const b = parts.panes[i].getBoundingClientRect();
      const scale = s.width / (canvas.width * r) || 1;
      const painted = (at, origin) => {
        const within = pinned ? Math.round(origin * r) + (at - origin) * r : at * r;
        return scale === 1 ? Math.round(within) : within;
      };
      const shift = (at, origin) => Math.ceil(at * r - 1e-3) - painted(at, origin);
      const left = shift(b.left, stage.left) - view.left, top = shift(b.top, stage.top) - view.top;
      canvas.style.transform = `translate(${left / r}px, ${top / r}px) scale(${scale})`;
    });
    const movable = pannable();
    parts.frame.classList.toggle('pannable', movable);
    // Off the converter a vertical drag scrolls the page and a horizontal one leafs.
    parts.frame.style.touchAction = parts.movable() ? 'none' : 'pan-y';
    const split = parts.compare() === 'split' && parts.movable();
    parts.handle.hidden = !split;
    sourcePane.style.clipPath = split ? `inset(0 ${100 - view.split}% 0 0)` : '';
    parts.handle.style.left = `${view.split / 100 * s.paneWidth / r}px`;
    parts.handle.setAttribute('aria-valuenow', String(Math.round(view.split)));
    parts.handle.setAttribute('aria-valuetext', `${Math.round(view.split)}% of the width shows the picture`);
  }

  // A new scale, keeping the picture's point under the window's point (x, y) where it
  // is, though the panes grow or shrink (and beside, the result's pane moves).
  function zoomAt(scale, x, y) {
    scale = Math.max(1, Math.min(maxScale(), Math.round(scale)));
    const r = ratio(), old = view.shown.scale;
    const pane = paneAt(x, y);
    const before = pane.getBoundingClientRect();
    const px = (view.left + (x - before.left) * r) / old, py = (view.top + (y - before.top) * r) / old;
    view.scale = scale;
    layout();
    const after = pane.getBoundingClientRect();
    view.left = px * scale - (x - after.left) * r;
    view.top = py * scale - (y - after.top) * r;
    place();
  }

  const stepUp = s => Math.max(s + 1, Math.round(s * 1.25));
  const stepDown = s => Math.min(s - 1, Math.round(s / 1.25));

  // The pane under the window's point (x, y), the result's when over neither.
  function paneAt(x, y) {
    return [sourcePane, resultPane].find(p => {
      if (p.hidden) return false;
      const b = p.getBoundingClientRect();
      return x >= b.left && x < b.right && y >= b.top && y < b.bottom;
    }) || resultPane;
  }

  let wheel = 0;
  parts.frame.addEventListener('wheel', e => {
    if (!parts.movable()) return;
    e.preventDefault();
    // A mouse's notch is about 100; a touchpad's pinch and swipe send many small steps.
    wheel += e.deltaMode === 1 ? e.deltaY * 40 : e.deltaY;
    if (Math.abs(wheel) < 50) return;
    const s = view.shown.scale;
    zoomAt(wheel < 0 ? stepUp(s) : stepDown(s), e.clientX, e.clientY);
    wheel = 0;
  }, {passive: false});

  // Pointers down on the panes: one drags (pans, or on a touch screen swipes to leaf),
  // two pinch.
  const pointers = new Map();
  let gesture = null;

  function startGesture() {
    const points = [...pointers.values()];
    if (points.length === 1) {
      const [p] = points;
      gesture = {kind: 'drag', x: p.x, y: p.y, left: view.left, top: view.top, pannable: pannable(),
                 touch: p.type !== 'mouse', scrolled: 0};
    } else if (points.length === 2 && parts.movable()) {
      const [a, b] = points;
      gesture = {kind: 'pinch', distance: Math.hypot(a.x - b.x, a.y - b.y) || 1, scale: view.shown.scale,
                 mid: [(a.x + b.x) / 2, (a.y + b.y) / 2]};
    } else {
      gesture = null;
    }
  }

  parts.frame.addEventListener('pointerdown', e => {
    // A mouse only pans, and only the converter's pictures.
    if (e.target === parts.handle || (e.pointerType === 'mouse' && (e.button !== 0 || !parts.movable()))) return;
    parts.frame.setPointerCapture(e.pointerId);
    pointers.set(e.pointerId, {x: e.clientX, y: e.clientY, type: e.pointerType});
    startGesture();
    if (e.pointerType === 'mouse') e.preventDefault();
  });

  parts.frame.addEventListener('pointermove', e => {
    if (!pointers.has(e.pointerId)) return;
    pointers.set(e.pointerId, {x: e.clientX, y: e.clientY, type: e.pointerType});
    if (!gesture) return;
    const r = ratio();
    if (gesture.kind === 'drag') {
      const [p] = pointers.values();
      if (gesture.pannable) {
        view.left = gesture.left - (p.x - gesture.x) * r;
        view.top = gesture.top - (p.y - gesture.y) * r;
        place();
      } else if (gesture.touch && parts.movable()) {
        // The converter takes every touch (for pinching), so it scrolls the page itself.
        const dy = p.y - gesture.y - gesture.scrolled;
        window.scrollBy(0, -dy);
        gesture.scrolled += dy;
      }
    } else if (gesture.kind === 'pinch') {
      const [a, b] = [...pointers.values()];
      const distance = Math.hypot(a.x - b.x, a.y - b.y);
      const mid = [(a.x + b.x) / 2, (a.y + b.y) / 2];
      const scale = Math.max(1, Math.min(maxScale(), Math.round(gesture.scale * distance / gesture.distance)));
      // The fingers' midpoint carries the picture along as it zooms about it.
      view.left -= (mid[0] - gesture.mid[0]) * r;
      view.top -= (mid[1] - gesture.mid[1]) * r;
      gesture.mid = mid;
      if (scale !== view.shown.scale) zoomAt(scale, mid[0], mid[1]);
      else place();
    }
  });

  function endPointer(e) {
    if (!pointers.has(e.pointerId)) return;
    const p = pointers.get(e.pointerId);
    pointers.delete(e.pointerId);
    if (gesture && gesture.kind === 'drag' && gesture.touch && !gesture.pannable && e.type === 'pointerup') {
      const dx = e.clientX - gesture.x, dy = e.clientY - gesture.y;
      if (Math.abs(dx) >= SWIPE && Math.abs(dx) > 2 * Math.abs(dy)) parts.leaf(dx < 0 ? 1 : -1);
    }
    if (p) startGesture();
    // A pinch that ends with one finger left does not turn into a swipe.
    if (gesture && gesture.kind === 'drag' && pointers.size === 1 && e.type === 'pointerup') gesture.touch = false;
  }
  parts.frame.addEventListener('pointerup', endPointer);
  parts.frame.addEventListener('pointercancel', endPointer);

  // The split handle: dragged along the picture, or moved by the keys while focused.
  function setSplit(percent) {
    view.split = Math.max(0, Math.min(100, percent));
    place();
    parts.splitChanged(view.split);
  }
  parts.handle.addEventListener('pointerdown', e => {
    e.stopPropagation();
    parts.handle.setPointerCapture(e.pointerId);
    parts.handle.focus();
    e.preventDefault();
  });
  parts.handle.addEventListener('pointermove', e => {
    if (!parts.handle.hasPointerCapture(e.pointerId)) return;
    const b = resultPane.getBoundingClientRect();
    setSplit((e.clientX - b.left) / b.width * 100);
  });
  parts.handle.addEventListener('keydown', e => {
    const big = e.shiftKey ? 10 : 1;
    const steps = {ArrowLeft: -big, ArrowDown: -big, ArrowRight: big, ArrowUp: big, PageDown: -10, PageUp: 10};
    if (e.key in steps) setSplit(view.split + steps[e.key]);
    else if (e.key === 'Home') setSplit(0);
    else if (e.key === 'End') setSplit(100);
    else return;
    // The page's own keys would leaf.
    e.preventDefault();
    e.stopPropagation();
  });

  return {
    layout,
    // Back to the chosen zoom, about the panes' centre.
    reset() {
      const s = view.shown;
      if (!s.paneWidth) { view.fit = false; view.scale = 0; layout(); return; }
      const b = resultPane.getBoundingClientRect();
      view.fit = false;
      zoomAt(parts.zoom() * whole(), b.left + b.width / 2, b.top + b.height / 2);
      view.scale = 0;
    },
    setSplit,
    fit() {
      view.fit = true;
      view.scale = 0;
      view.left = view.top = 0;
      layout();
    },
    zoomAt,
    // One step in (1) or out (-1) about the panes' centre, for the keys.
    zoomBy(direction) {
      const b = resultPane.getBoundingClientRect();
      const s = view.shown.scale;
      zoomAt(direction > 0 ? stepUp(s) : stepDown(s), b.left + b.width / 2, b.top + b.height / 2);
    },
    // The zoom shown, as the buttons count it: screen pixels of ratio-rounded-up device
    // pixels each, so x2 on a display of ratio 1.5 is 4 device pixels.
    get zoomShown() {
      return view.shown.scale / whole();
    },
    get state() {
      return {fit: view.fit && !view.scale, scale: view.shown.scale, left: view.left, top: view.top, split: view.split,
              arrangement: view.arrangement, pannable: pannable(), paneWidth: view.shown.paneWidth,
              paneHeight: view.shown.paneHeight};
    },
  };
}
