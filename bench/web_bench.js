// Times the WebAssembly core on ss4bench's pictures; the same code runs under Node
// (node bench/web_bench.js DIR) and in headless Chromium (bench/web loads it in a page).
'use strict';

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

// Milliseconds per call of fn: the median of repetitions, each as many calls as fill
// about minMs (at least one).
function time(fn, repetitions, minMs) {
  // Long enough for the engine to move the code to its optimising tier.
  for (const warm = performance.now(); performance.now() - warm < 200;) fn();
  const start = performance.now();
  fn();
  const once = Math.max(performance.now() - start, 1e-3);
  const calls = Math.max(1, Math.ceil(minMs / once));
  const results = [];
  for (let r = 0; r < repetitions; ++r) {
    const t0 = performance.now();
    for (let i = 0; i < calls; ++i) fn();
    results.push((performance.now() - t0) / calls);
  }
  return median(results);
}

// The figures, named as ss4bench names its own, in milliseconds.
function runWebBench(m, repetitions = 5) {
  const out = {};
  out['Encode/screen'] = time(() => m._bench_encode(0), repetitions, 300);
  out['Encode/screen/floyd-steinberg'] = time(() => m._bench_encode(1), repetitions, 300);
  for (const zoom of [1, 2]) {
    const rows = m._malloc(256 * zoom * 192 * zoom * 3);
    out[`Render/zoom${zoom}`] = time(() => m._bench_decode(zoom, rows), repetitions, 100);
    m._free(rows);
  }
  return out;
}

if (typeof module !== 'undefined' && require.main === module) {
  const fs = require('fs');
  const path = require('path');
  const dir = process.argv[2];
  const createCore = require(path.resolve(dir, 'bench.js'));
  createCore({wasmBinary: fs.readFileSync(path.join(dir, 'bench.wasm'))}).then(m => {
    process.stdout.write(JSON.stringify(runWebBench(m)) + '\n');
  });
}
