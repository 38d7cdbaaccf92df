// The converter: a picture in a worker, each change shown first as a quick preview and
// then as its full result. Two workers, each behind a WorkerBridge: one opens the
// picture and makes the previews, one at a time (a change made meanwhile waits,
// replaced by any newer one, so a drag computes what the worker keeps up with and then
// its last value); the other makes the full result and is cancelled, ended and started
// afresh, when a newer change makes its work useless.
import {WorkerBridge} from './bridge.js';
import {openIn} from './files.js';
import {options} from './settings.js';

// hooks: opened({width, height}), pending(), shown({screen, fitted, state, dither,
// measure, options, job}), failed(reason).
export function createConverter(hooks) {
  const previews = new WorkerBridge('worker.js').warm();
  const finals = new WorkerBridge('worker.js');
  let file = 0;            // the picture open, or 0
  let opening = Promise.resolve({ok: false});
  let job = 0;             // the newest change
  let wanted = null;       // the newest change not yet asked of the worker
  let asking = false;      // a preview is being made
  let shownJob = 0;
  let final = null;        // the newest change's full result, once made
  let waiters = [];

  function settle(screen) {
    const w = waiters;
    waiters = [];
    w.forEach(({resolve, reject}) => (screen ? resolve(screen) : reject(new Error('superseded'))));
  }

  function fail(at, answer) {
    if (at !== file || answer.cancelled) return;
    forget();
    hooks.failed(answer.error);
  }

  function open(name, picture) {
    forget();
    const at = ++file;
    opening = openIn(previews, name, picture);
    opening.then(answer => {
      if (answer.ok && at === file) hooks.opened(answer.value);
      else fail(at, answer);
    });
    change();
  }

  // The picture is no longer shown: every answer about it is dropped.
  function forget() {
    file = 0;
    wanted = null;
    final = null;
    finals.cancel();
    settle(null);
  }

  function change() {
    if (!file) return;
    job += 1;
    final = null;
    wanted = {file, job, options: options()};
    finals.cancel();
    hooks.pending();
    ask();
  }

  async function ask() {
    if (asking || !wanted) return;
    const request = wanted;
    wanted = null;
    asking = true;
    const opened = await opening;
    const answer = opened.ok && request.file === file ? await previews.request('preview', {options: request.options}) : null;
    asking = false;
    if (answer) previewed(request, answer);
    ask();
  }

  function previewed(request, answer) {
    if (request.file !== file) return;
    if (!answer.ok) {
      fail(request.file, answer);
      return;
    }
    const value = answer.value;
    const newest = request.job === job;
    if (newest && value.state === 'preview') {
      finals.request('final', {options: request.options, linear: value.linear}, [value.linear.buffer])
        .then(a => {
          if (request.file !== file || request.job !== job) return;
          if (a.ok) show(request, a.value, 'final');
          else fail(request.file, a);
        });
    }
    // A result of an older change is shown on the way (a drag shows its way), but
    // only as a preview: it is never saved.
    show(request, value, newest ? value.state : 'preview');
  }

  function show(request, value, state) {
    shownJob = request.job;
    hooks.shown({...value, state, options: request.options, job: request.job});
    if (state === 'final') {
      final = value.screen;
      settle(final);
    }
  }

  return {
    open,
    change,
    forget,
    // The full result of the newest change (a preview is never saved as a screen).
    finalScreen() {
      if (final) return Promise.resolve(final);
      if (!file) return Promise.reject(new Error('no picture'));
      return new Promise((resolve, reject) => waiters.push({resolve, reject}));
    },
    get shownJob() { return shownJob; },
  };
}
