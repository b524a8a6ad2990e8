// Starts the ovra_desktop a user runs and drives its page over the DevTools protocol (loopback only,
// through QTWEBENGINE_REMOTE_DEBUGGING). Windows, tray and keys go through X (x_desktop.mjs), bus
// events through the signaling relay (relay_peer.mjs).
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// Removes the unattended password from the test environment's keyring, which every test run in that
// environment shares: a test that stores one leaves the keyring as it found it, and a test that needs
// a machine without one (the first-run dialog) does not inherit another's.
export function forgetStoredPassword() {
  const r = spawnSync('secret-tool', ['clear', 'service', 'ovra-remote-desktop', 'account', 'ovra_static_password'],
    { encoding: 'utf8' });
  // It ends with 1 as well when there was nothing to remove; only a message says it failed.
  if (r.error || (r.status !== 0 && r.status !== 1) || r.stderr.trim()) {
    throw new Error(`secret-tool clear failed (${r.error?.message ?? r.status ?? r.signal}): ${r.stderr}`);
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, fn, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

class Cdp {
  constructor(ws) {
    this.ws = ws;
    this.nextId = 1;
    this.pending = new Map();
    ws.addEventListener('message', (m) => {
      const msg = JSON.parse(m.data);
      const p = this.pending.get(msg.id);
      if (!p) return;
      this.pending.delete(msg.id);
      if (msg.error) p.reject(new Error(msg.error.message));
      else p.resolve(msg.result);
    });
    ws.addEventListener('close', () => {
      for (const p of this.pending.values()) p.reject(new Error('the DevTools connection closed'));
      this.pending.clear();
    });
  }
  static async connect(url) {
    const ws = new WebSocket(url);
    await new Promise((resolve, reject) => {
      ws.addEventListener('open', resolve, { once: true });
      ws.addEventListener('error', () => reject(new Error(`cannot open ${url}`)), { once: true });
    });
    return new Cdp(ws);
  }
  send(method, params = {}) {
    const id = this.nextId++;
    this.ws.send(JSON.stringify({ id, method, params }));
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
  }
  // Evaluates an async expression in the page; gives {ok, value} (a rejection's reason as value).
  async settle(expression) {
    const wrapped = `(async () => { try { return { ok: true, value: await (${expression}) }; }
                                    catch (e) { return { ok: false, value: e }; } })()`;
    const r = await this.send('Runtime.evaluate', { expression: wrapped, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error(r.exceptionDetails.text);
    return r.result.value;
  }
  async eval(expression) {
    const r = await this.settle(expression);
    if (!r.ok) throw new Error(`page threw: ${JSON.stringify(r.value)}`);
    return r.value;
  }
  close() {
    this.ws.close();
  }
}

export class Desktop {
  // Starts the program without waiting for anything; `machine`: another machine to run it on (a
  // network namespace of the test's, whose `wrap` is the command prefix that enters it).
  static launch(binary, env, port = 0, machine = null) {
    const command = [...(machine?.wrap ?? []), binary];
    const proc = spawn(command[0], command.slice(1), { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const d = new Desktop(proc, port, machine?.address ?? '127.0.0.1');
    proc.stdout.on('data', (c) => (d.output += c));
    proc.stderr.on('data', (c) => (d.output += c));
    return d;
  }

  // Starts the program and waits until its main page has the bridge. env: the scratch environment
  // (HOME, XDG folders) shared between runs. Its DevTools answer on loopback, or on the address of
  // the other machine it runs on.
  static async start(binary, env, { machine = null } = {}) {
    const port = await freePort();
    const host = machine?.address ?? '127.0.0.1';
    const d = Desktop.launch(binary, { ...env, QTWEBENGINE_REMOTE_DEBUGGING: `${host}:${port}` }, port, machine);
    const page = await waitFor('the main page', async () => {
      if (d.exit) throw new Error(`ovra_desktop ended: ${JSON.stringify(d.exit)}\n${d.output}`);
      const list = await (await fetch(`http://${host}:${port}/json/list`)).json();
      return list.find((t) => t.type === 'page' && t.url.startsWith('ovra://app/index.html'));
    });
    d.cdp = await Cdp.connect(page.webSocketDebuggerUrl);
    await waitFor('the bridge', () => d.cdp.eval(`typeof window.__OVRA_IPC__?.invoke === 'function'`));
    return d;
  }

  constructor(proc, port, host = '127.0.0.1') {
    this.proc = proc;
    this.port = port;
    this.host = host;
    this.output = '';
    this.exit = null;
    this.exited = once(proc, 'exit').then(([code, signal]) => (this.exit = { code, signal }));
  }

  get pid() {
    return this.proc.pid;
  }

  invoke(cmd, args = {}) {
    return this.cdp.settle(`window.__OVRA_IPC__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
  }

  // The DevTools targets the program shows (pages and their inspectors).
  async targets() {
    return (await fetch(`http://${this.host}:${this.port}/json/list`)).json();
  }

  // A DevTools connection to another page of the program, by its URL.
  async page(url) {
    const target = await waitFor(url, async () => (await this.targets()).find((t) => t.type === 'page' && t.url === url));
    return Cdp.connect(target.webSocketDebuggerUrl);
  }

  // Ends the program if a test left it running.
  async stop() {
    this.cdp?.close();
    if (!this.exit) {
      this.proc.kill('SIGTERM');
      const killer = setTimeout(() => this.proc.kill('SIGKILL'), 15000);
      await this.exited;
      clearTimeout(killer);
    }
  }
}

// A scratch folder for one test file (HOME and the XDG folders inside it) and the environment to
// start ovra_desktop with: the web engine without its sandbox, signaling at a closed loopback port
// unless `extra` says otherwise. dir(name) makes a further folder in the scratch folder.
export function scratchEnv(prefix, extra = {}) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const dir = (name, mode = 0o755) => {
    const p = path.join(scratch, name);
    fs.mkdirSync(p, { recursive: true, mode });
    return p;
  };
  const env = {
    ...process.env,
    HOME: dir('home'),
    XDG_CONFIG_HOME: dir('config'),
    XDG_DATA_HOME: dir('data'),
    XDG_CACHE_HOME: dir('cache'),
    XDG_RUNTIME_DIR: dir('run', 0o700),
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-background-networking --disable-component-update',
    OVRA_SIGNALING_URL: 'wss://127.0.0.1:9/ws',
    NO_AT_BRIDGE: '1',
    ...extra,
  };
  return { scratch, env, dir };
}
