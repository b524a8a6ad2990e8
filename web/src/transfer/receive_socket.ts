// The desktop program's loopback socket for the bytes of a file the page receives: each piece goes
// as one binary message [1 byte n][n bytes handle][8 bytes offset, big-endian][the bytes] into the
// file open_received_file gave, and the program answers each in order, "ok" or "failed: {text}".
// It spares every piece the bridge's base64 text. The port and key come from the main window's
// bridge (received_file_socket); the key is offered as a subprotocol, never put in a URL or logged.
// A socket that cannot be opened gives null, one that closes rejects what is on its way with
// SocketGone: the caller then carries on through the bridge.
import { invoke } from '../base/ipc';

// The program's limit for the bytes of one piece.
export const SOCKET_PIECE_BYTES = 128 * 1024;
export const SOCKET_PROTOCOL = 'ovra-receive';
const OPEN_TIMEOUT_MS = 5_000;

export class SocketGone extends Error {}

interface Waiting {
  resolve(): void;
  reject(err: unknown): void;
}

export class ReceiveSocket {
  private readonly waiting: Waiting[] = [];
  private gone = false;
  private readonly encoder = new TextEncoder();

  constructor(private readonly ws: WebSocket) {
    ws.onmessage = (e: MessageEvent) => this.answered(e.data);
    ws.onclose = () => this.close();
    ws.onerror = () => this.close();
  }

  get closed(): boolean {
    return this.gone;
  }

  // Resolves once the program has written the piece; rejects with its failure text, or with
  // SocketGone when the socket closed first.
  write(handle: string, offset: number, bytes: Uint8Array): Promise<void> {
    if (this.gone) return Promise.reject(new SocketGone('the received-file socket is closed'));
    const name = this.encoder.encode(handle);
    const message = new Uint8Array(1 + name.byteLength + 8 + bytes.byteLength);
    message[0] = name.byteLength;
    message.set(name, 1);
    new DataView(message.buffer).setBigUint64(1 + name.byteLength, BigInt(offset));
    message.set(bytes, 1 + name.byteLength + 8);
    return new Promise<void>((resolve, reject) => {
      this.waiting.push({ resolve, reject });
      this.ws.send(message);
    });
  }

  close(): void {
    if (this.gone) return;
    this.gone = true;
    if (shared_socket === this) {
      shared = null;
      shared_socket = null;
    }
    for (const w of this.waiting.splice(0)) w.reject(new SocketGone('the received-file socket closed'));
    this.ws.close();
  }

  private answered(data: unknown): void {
    const w = this.waiting.shift();
    if (!w || typeof data !== 'string') {
      w?.reject(new SocketGone('the received-file socket gave no answer'));
      this.close();
      return;
    }
    if (data === 'ok') w.resolve();
    else w.reject(new Error(data.startsWith('failed: ') ? data.slice('failed: '.length) : data));
  }
}

let shared: Promise<ReceiveSocket | null> | null = null;
let shared_socket: ReceiveSocket | null = null;

async function connect(): Promise<ReceiveSocket | null> {
  try {
    const address = await invoke<{ port?: unknown; key?: unknown }>('received_file_socket');
    const port = Number(address?.port);
    const key = address?.key;
    if (!Number.isInteger(port) || port <= 0 || port > 65_535 || typeof key !== 'string' || !/^[0-9a-f]{32,}$/.test(key)) {
      throw new Error('the program gave no socket address');
    }
    const ws = new WebSocket(`ws://127.0.0.1:${port}/receive`, [SOCKET_PROTOCOL, `key.${key}`]);
    ws.binaryType = 'arraybuffer';
    await new Promise<void>((resolve, reject) => {
      const timer = setTimeout(() => fail('the received-file socket did not open in time'), OPEN_TIMEOUT_MS);
      function fail(why: string): void {
        clearTimeout(timer);
        ws.onopen = ws.onerror = ws.onclose = null;
        ws.close();
        reject(new Error(why));
      }
      ws.onopen = () => {
        clearTimeout(timer);
        resolve();
      };
      ws.onerror = () => fail('the received-file socket refused the page');
      ws.onclose = () => fail('the received-file socket refused the page');
    });
    shared_socket = new ReceiveSocket(ws);
    return shared_socket;
  } catch (err) {
    console.warn('[file-transfer] Received pieces go through the bridge:', err instanceof Error ? err.message : String(err));
    shared = null;
    return null;
  }
}

// The page's one socket to its program, opened on first use and again after it closed; null when it
// cannot be opened (the next receive tries again).
export function receive_socket(): Promise<ReceiveSocket | null> {
  shared ??= connect();
  return shared;
}
