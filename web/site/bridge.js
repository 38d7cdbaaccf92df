// One worker behind one interface. Every request carries an id and gets exactly one
// answer, {id, ok, value} or {id, ok: false, error}: a failure is a value the caller
// looks at, never a throw. A worker whose core stopped, or one cancelled, is ended;
// its open requests are answered at once and the next one starts a fresh worker.
export class WorkerBridge {
  constructor(url) {
    this.url = url;
    this.worker = null;
    this.nextId = 1;
    this.pending = new Map();  // id -> resolve
  }

  // Starts the worker now, so that its core is loaded by the time it is first asked.
  warm() {
    if (!this.worker) {
      this.worker = new Worker(this.url);
      this.worker.onmessage = e => this.answer(e.data);
      this.worker.onerror = e => {
        e.preventDefault();
        this.end({ok: false, error: 'the converter stopped (out of memory?)', stopped: true});
      };
    }
    return this;
  }

  // A promise of the answer, {ok, value} or {ok: false, error, stopped?, cancelled?}.
  request(type, data = {}, transfer = []) {
    this.warm();
    const id = this.nextId++;
    return new Promise(resolve => {
      this.pending.set(id, resolve);
      this.worker.postMessage({id, type, data}, transfer);
    });
  }

  get busy() {
    return this.pending.size > 0;
  }

  answer(m) {
    if (m.stopped) {
      this.end({ok: false, error: m.error, stopped: true});
      return;
    }
    const resolve = this.pending.get(m.id);
    if (!resolve) return;
    this.pending.delete(m.id);
    resolve(m.ok ? {ok: true, value: m.value} : {ok: false, error: m.error});
  }

  // Drops the work in hand: the worker is ended and a fresh one started at once.
  cancel() {
    if (!this.busy) return;
    this.end({ok: false, error: 'cancelled', cancelled: true});
    this.warm();
  }

  end(answer) {
    if (this.worker) this.worker.terminate();
    this.worker = null;
    const waiting = [...this.pending.values()];
    this.pending.clear();
    waiting.forEach(resolve => resolve(answer));
  }
}
