// The test signaling relay of tools/relay for end-to-end tests: throw-away certificates, the relay as
// a child process on 127.0.0.1, and a second device logged in on it. Messages such a device sends to
// ovra_desktop's ID reach the program as they do in use.
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { waitFor } from './desktop_driver.mjs';

const relayDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../tools/relay');
const WebSocket = createRequire(path.join(relayDir, 'package.json'))('ws');

export class Relay {
  // Makes certificates in `dir` (ca.pem is what the host must trust) and starts the relay.
  static async start(dir) {
    execFileSync('bash', [path.join(relayDir, 'make-test-certs.sh'), dir]);
    const proc = spawn(process.execPath, [path.join(relayDir, 'relay.mjs'),
      '--cert', path.join(dir, 'server.pem'), '--key', path.join(dir, 'server.key'), '--trace'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
    const logins = new Set();
    const port = await new Promise((resolve, reject) => {
      createInterface({ input: proc.stdout }).on('line', (line) => {
        const listening = /^listening (\d+)$/.exec(line);
        if (listening) resolve(Number(listening[1]));
        const recv = /^recv \d+ (.*)$/.exec(line);
        if (recv) {
          try {
            const message = JSON.parse(JSON.parse(recv[1]));
            if (message?.type === 'login') logins.add(message.id);
          } catch {
            // not JSON: the relay drops it too
          }
        }
      });
      proc.on('exit', (code) => reject(new Error(`relay ended with ${code}`)));
    });
    return new Relay(proc, port, path.join(dir, 'ca.pem'), logins);
  }

  constructor(proc, port, ca, logins) {
    this.proc = proc;
    this.port = port;
    this.ca = ca;
    this.url = `wss://localhost:${port}/ws`;
    this.logins = logins;
  }

  // What ovra_desktop needs to reach this relay and trust it.
  get env() {
    return { OVRA_SIGNALING_URL: this.url, SSL_CERT_FILE: this.ca };
  }

  // Resolves once a device logged in with `id`.
  waitForLogin(id) {
    return waitFor(`the login of ${id}`, () => this.logins.has(id));
  }

  // A device logged in with `id`; resolves once the relay confirmed the login.
  async peer(id) {
    const ws = new WebSocket(this.url, { ca: fs.readFileSync(this.ca) });
    const received = [];
    await new Promise((resolve, reject) => {
      ws.on('open', () => ws.send(JSON.stringify({ type: 'login', id })));
      ws.on('message', (data) => {
        const text = data.toString('utf8');
        if (text.includes('"login_ok"')) resolve();
        else received.push(text);
      });
      ws.on('error', reject);
    });
    return { ws, received };
  }

  stop() {
    this.proc.kill('SIGTERM');
  }
}
