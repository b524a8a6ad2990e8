// File bytes between the page and its own host process in the desktop program, in pieces: a file
// the page receives is written into a file the host keeps open (open_received_file,
// append_received_file, finish_received_file, discard_received_file), and a file the page holds is
// streamed to the host's sender (start_selected_file_send, send_selected_file_piece,
// finish_selected_file_send). Pieces travel as base64 text, so memory on both sides stays bounded by
// the pieces on their way whatever the file's size; a received file's pieces go as bytes through the
// program's loopback socket where it opens (receive_socket.ts), with the same bound. Files of at most
// WHOLE_FILE_LIMIT bytes may still cross as one array (save_received_file, send_selected_file_to_client).
import { invoke } from '../base/ipc';
import { receive_socket, SOCKET_PIECE_BYTES, SocketGone, type ReceiveSocket } from './receive_socket';
import { text_with } from './wire';

export const WHOLE_FILE_LIMIT = 1024 * 1024;
// A file crosses in pieces of one host frame, many calls at a time, each naming its offset. A
// call's cost grows faster than its text, and while a file channel is busy a call waits long for its
// turn in the host process (60 KiB: 17 ms alone, over 100 ms during a receive), so only many calls
// at once keep up with the channel: a megabyte a call, one at a time, carried a third of what the
// channel brought in, 8 at a time half, 64 at a time all of it.
export const PIECE_BYTES = 61_424;
export const CALLS_IN_FLIGHT = 64;

// Bytes go to text a block at a time (one call per block keeps within the engine's argument limit).
const TEXT_BLOCK = 8192;

// Base64 text of some bytes: the bytes as a one-byte text, then the web engine's own encoder. In the
// desktop program's engine this takes a fifth less than encoding byte by byte in script, and the
// encoding is a large part of what a piece costs the page.
export function to_base64(bytes: Uint8Array): string {
  let text = '';
  for (let at = 0; at < bytes.byteLength; at += TEXT_BLOCK) {
    text += String.fromCharCode.apply(null, bytes.subarray(at, at + TEXT_BLOCK) as unknown as number[]);
  }
  return btoa(text);
}

function joined(parts: Uint8Array[], total: number): Uint8Array {
  if (parts.length === 1) return parts[0];
  const out = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.byteLength;
  }
  return out;
}

// Where received bytes go: appended in file order. An append may return before its bytes are
// stored; settled() waits until everything appended is stored and rejects when anything failed (a
// failed store also rejects a later append or close). close() gives the text that tells the sender
// where the file went; abort() gives it up. A sink that survives its channel's close keeps its file
// open for a later attempt of the same file.
export interface ReceiveSink {
  readonly survives_close: boolean;
  append(data: Uint8Array): Promise<void>;
  settled(): Promise<void>;
  close(): Promise<string>;
  abort(): Promise<void>;
}

// The calls that carry one file's pieces, up to CALLS_IN_FLIGHT at a time. A failure is kept and
// thrown by the next add() and by settled(): the one of the piece nearest the file's start, since
// the pieces after it fail only because it did.
export class PieceCalls {
  private readonly in_flight = new Set<Promise<void>>();
  private failure: { offset: number; error: unknown } | null = null;

  // Waits for room, then starts the call of the piece at `offset`.
  async add(offset: number, call: () => Promise<unknown>): Promise<void> {
    while (this.in_flight.size >= CALLS_IN_FLIGHT) await Promise.race(this.in_flight);
    this.check();
    const running: Promise<void> = call()
      .then(
        () => undefined,
        (error: unknown) => {
          if (!this.failure || offset < this.failure.offset) this.failure = { offset, error };
        },
      )
      .finally(() => this.in_flight.delete(running));
    this.in_flight.add(running);
  }

  // Waits until every call has answered.
  async settled(): Promise<void> {
    while (this.in_flight.size > 0) await Promise.all(this.in_flight);
    this.check();
  }

  check(): void {
    if (this.failure) throw this.failure.error;
  }
}

// A file the host process writes into its receive folder; appends are gathered into pieces, each
// written at its own offset, through the program's socket while it is open, else through the bridge
// (a piece on its way when the socket closed goes again through the bridge).
export class HostSaveSink implements ReceiveSink {
  readonly survives_close = true;
  private pending: Uint8Array[] = [];
  private pending_bytes = 0;
  // Bytes handed to calls so far: the offset of the next piece.
  private sent = 0;
  private readonly calls = new PieceCalls();

  private constructor(
    private readonly handle: string,
    private socket: ReceiveSocket | null,
  ) {}

  static async open(name: string): Promise<HostSaveSink> {
    const handle = await invoke<unknown>('open_received_file', { name });
    if (typeof handle !== 'string' || handle === '') throw new Error('the host gave no file handle');
    return new HostSaveSink(handle, await receive_socket());
  }

  async append(data: Uint8Array): Promise<void> {
    this.calls.check();
    this.pending.push(data);
    this.pending_bytes += data.byteLength;
    if (this.pending_bytes >= PIECE_BYTES) await this.flush();
  }

  settled(): Promise<void> {
    return this.calls.settled();
  }

  async close(): Promise<string> {
    await this.flush();
    await this.calls.settled();
    const path = await invoke<unknown>('finish_received_file', { handle: this.handle });
    return text_with('file_transfer_saved_to', 'Saved to: {0}', String(path));
  }

  async abort(): Promise<void> {
    this.pending = [];
    this.pending_bytes = 0;
    await invoke('discard_received_file', { handle: this.handle });
  }

  private async flush(): Promise<void> {
    if (this.pending_bytes === 0) return;
    const [parts, total] = [this.pending, this.pending_bytes];
    this.pending = [];
    this.pending_bytes = 0;
    const bytes = joined(parts, total);
    for (let at = 0; at < total; at += SOCKET_PIECE_BYTES) {
      const piece = bytes.subarray(at, Math.min(at + SOCKET_PIECE_BYTES, total));
      const offset = this.sent;
      this.sent += piece.byteLength;
      await this.calls.add(offset, () => this.store(offset, piece));
    }
  }

  private async store(offset: number, piece: Uint8Array): Promise<void> {
    if (this.socket && !this.socket.closed) {
      try {
        return await this.socket.write(this.handle, offset, piece);
      } catch (err) {
        if (!(err instanceof SocketGone)) throw err;
        console.warn('[file-transfer] The received-file socket closed; the file goes on through the bridge');
        this.socket = null;
      }
    }
    await invoke('append_received_file', { handle: this.handle, offset, data: to_base64(piece) });
  }
}

export interface StreamedSend {
  id: string;
  offset: number;
}

// Starts a send of `size` bytes through the host; the host answers once the receiver said where to
// resume.
export async function start_streamed_send(name: string, size: number, last_modified: number): Promise<StreamedSend> {
  const started = await invoke<{ id?: unknown; offset?: unknown }>('start_selected_file_send', {
    name,
    size,
    lastModified: last_modified,
  });
  const id = typeof started?.id === 'string' ? started.id : '';
  const offset = Number(started?.offset);
  if (!id || !Number.isFinite(offset)) throw new Error('the host did not start the send');
  return { id, offset: Math.min(Math.max(offset, 0), size) };
}

export async function send_streamed_piece(id: string, offset: number, piece: Uint8Array): Promise<void> {
  await invoke('send_selected_file_piece', { id, offset, data: to_base64(piece) });
}

export async function finish_streamed_send(id: string): Promise<void> {
  await invoke('finish_selected_file_send', { id });
}
