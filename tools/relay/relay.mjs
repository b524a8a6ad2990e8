#!/usr/bin/env node
// A small signaling relay for tests and local runs (not part of the product).
//   node relay.mjs --cert server.pem --key server.key [--host 127.0.0.1] [--port 0] [--trace]
// Serves wss://<host>:<port>/ws. A client logs in with {"type":"login","id":ID} (answered with
// {"type":"login_ok","id":ID}); {"type":"ping"} is answered with {"type":"pong"}; a message naming a
// "target" goes to the device logged in with that ID, with the sender's ID added as "source" (the
// sender's text is kept byte for byte, the source appended before its closing brace); a target that
// is not logged in gets {"type":"error","message":"Target offline"}.
// Prints "listening <port>" once ready; with --trace also "recv <n> <frame as JSON string>" for every
// text frame received on connection n, and "close <n>" when connection n ends.
import { createServer } from 'node:https';
import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { WebSocketServer } from 'ws';

const { values: opts } = parseArgs({
  options: {
    cert: { type: 'string' },
    key: { type: 'string' },
    host: { type: 'string', default: '127.0.0.1' },
    port: { type: 'string', default: '0' },
    trace: { type: 'boolean', default: false },
  },
});
if (!opts.cert || !opts.key) {
  console.error('usage: relay.mjs --cert FILE --key FILE [--host H] [--port P] [--trace]');
  process.exit(2);
}

const server = createServer({ cert: readFileSync(opts.cert), key: readFileSync(opts.key) });
const wss = new WebSocketServer({ server, path: '/ws' });
const devices = new Map(); // device ID -> socket
let connections = 0;

function withSource(text, message, source) {
  if (!Object.prototype.hasOwnProperty.call(message, 'source')) {
    const end = text.lastIndexOf('}');
    return `${text.slice(0, end)},"source":${JSON.stringify(source)}${text.slice(end)}`;
  }
  return JSON.stringify({ ...message, source });
}

wss.on('connection', (socket) => {
  const n = ++connections;
  let id = null;
  socket.on('message', (data, isBinary) => {
    if (isBinary) return;
    const text = data.toString('utf8');
    if (opts.trace) console.log(`recv ${n} ${JSON.stringify(text)}`);
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (message === null || typeof message !== 'object' || Array.isArray(message)) return;
    if (message.type === 'login' && typeof message.id === 'string') {
      if (id !== null && devices.get(id) === socket) devices.delete(id);
      id = message.id;
      devices.set(id, socket);
      socket.send(JSON.stringify({ type: 'login_ok', id }));
    } else if (message.type === 'ping') {
      socket.send('{"type":"pong"}');
    } else if (typeof message.target === 'string') {
      const peer = devices.get(message.target);
      if (id === null || !peer) {
        socket.send(JSON.stringify({ type: 'error', message: id === null ? 'Login required' : 'Target offline' }));
        return;
      }
      peer.send(withSource(text, message, id));
    }
  });
  socket.on('close', () => {
    if (id !== null && devices.get(id) === socket) devices.delete(id);
    if (opts.trace) console.log(`close ${n}`);
  });
  socket.on('error', () => {});
});

server.listen(Number(opts.port), opts.host, () => {
  console.log(`listening ${server.address().port}`);
});
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(0));
