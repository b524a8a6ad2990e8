// The test signaling relay of tools/relay for end-to-end tests: throw-away certificates, the relay as
// a child process on 127.0.0.1, and a second device logged in on it.
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const relayDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../tools/relay');
const WebSocket = createRequire(path.join(relayDir, 'package.json'))('ws');

export class Relay {
  // Makes certificates in `dir` (ca.pem is what the host must trust) and starts the relay.
  static async start(dir) {
    execFileSync('bash', [path.join(relayDir, 'make-test-certs.sh'), dir]);
    const proc = spawn(process.execPath, [path.join(relayDir, 'relay.mjs'),
      '--cert', path.join(dir, 'server.pem'), '--key', path.join(dir, 'server.key')],
    { stdio: ['ignore', 'pipe', 'inherit'] });
    const port = await new Promise((resolve, reject) => {
      let out = '';
      proc.stdout.on('data', (c) => {
        out += c;
        const m = /listening (\d+)/.exec(out);
        if (m) resolve(Number(m[1]));
      });
      proc.on('exit', (code) => reject(new Error(`relay ended with ${code}`)));
    });
    proc.stdout.resume();
    return new Relay(proc, port, path.join(dir, 'ca.pem'));
  }

  constructor(proc, port, ca) {
    this.proc = proc;
    this.port = port;
    this.ca = ca;
    this.url = `wss://localhost:${port}/ws`;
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
