// The host-side test window (x_event_log): started over the whole display, it records the pointer and
// key events the host injects, as parsed JSON lines. Its owner stops it.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { waitFor } from './harness.mjs';

export class XEventLog {
  static async start(binary, env = process.env) {
    const proc = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    const log = new XEventLog(proc);
    await waitFor('the test window', () => log.ready, 10_000);
    return log;
  }
  constructor(proc) {
    this.proc = proc;
    this.events = [];
    this.ready = false;
    this.exited = once(proc, 'exit');
    let rest = '';
    proc.stdout.setEncoding('utf8');
    proc.stdout.on('data', (chunk) => {
      rest += chunk;
      const lines = rest.split('\n');
      rest = lines.pop();
      for (const line of lines) {
        if (line === 'ready') this.ready = true;
        else if (line) this.events.push(JSON.parse(line));
      }
    });
  }
  // Events from index `from` on that pass `match`.
  since(from, match = () => true) {
    return this.events.slice(from).filter(match);
  }
  mark() {
    return this.events.length;
  }
  async wait(what, from, done, timeout = 20_000) {
    return waitFor(what, () => {
      const got = this.since(from);
      return done(got) ? got : null;
    }, timeout);
  }
  // The keycodes down now, as the window's X server answers (the events before the answer are in
  // `events` by then).
  async keymap() {
    const from = this.mark();
    this.proc.kill('SIGUSR1');
    const got = await this.wait('the keymap', from, (events) => events.some((e) => e.ev === 'keymap'), 10_000);
    return got.find((e) => e.ev === 'keymap').down;
  }
  async stop() {
    this.proc.kill('SIGTERM');
    await this.exited;
  }
}

// The characters typed, in order, from key presses.
export function typed(events) {
  return events.filter((e) => e.ev === 'key' && e.char).map((e) => e.char).join('');
}
