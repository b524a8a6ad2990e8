// File bytes between the page and its own host process in the desktop program, in pieces: a file
// the page receives is appended to a file the host keeps open (open_received_file,
// append_received_file, finish_received_file, discard_received_file), and a file the page holds is
// streamed to the host's sender (start_selected_file_send, send_selected_file_piece,
// finish_selected_file_send). Pieces travel as base64 text of at most PIECE_BYTES bytes, so memory on
// both sides stays bounded by a piece or two whatever the file's size. Files of at most
// WHOLE_FILE_LIMIT bytes may still cross as one array (save_received_file, send_selected_file_to_client).
import { invoke } from '../base/ipc';
import { text_with } from './wire';

// Sixteen frames of the host's sender, so the host cuts a piece into whole frames.
export const PIECE_BYTES = 16 * 61_424;
export const WHOLE_FILE_LIMIT = 1024 * 1024;

const ALPHABET = new TextEncoder().encode('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/');
const PAD = 61; // "="
const ascii = new TextDecoder('latin1');

// Base64 text of some bytes, encoded into one byte buffer and decoded as a text at once.
export function to_base64(bytes: Uint8Array): string {
  const n = bytes.byteLength;
  const out = new Uint8Array(Math.ceil(n / 3) * 4);
  let o = 0;
  let i = 0;
  for (; i + 2 < n; i += 3) {
    const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out[o++] = ALPHABET[v >>> 18];
    out[o++] = ALPHABET[(v >>> 12) & 63];
    out[o++] = ALPHABET[(v >>> 6) & 63];
    out[o++] = ALPHABET[v & 63];
  }
  if (i < n) {
    const v = (bytes[i] << 16) | (i + 1 < n ? bytes[i + 1] << 8 : 0);
    out[o++] = ALPHABET[v >>> 18];
    out[o++] = ALPHABET[(v >>> 12) & 63];
    out[o++] = i + 1 < n ? ALPHABET[(v >>> 6) & 63] : PAD;
    out[o++] = PAD;
  }
  return ascii.decode(out);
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

// Where received bytes go: appended in file order. close() gives the text that tells the sender
// where the file went; abort() gives it up. A sink that survives its channel's close keeps its file
// open for a later attempt of the same file.
export interface ReceiveSink {
  readonly survives_close: boolean;
  append(data: Uint8Array): Promise<void>;
  close(): Promise<string>;
  abort(): Promise<void>;
}

// A file the host process writes into its receive folder; appends are gathered into pieces.
export class HostSaveSink implements ReceiveSink {
  readonly survives_close = true;
  private pending: Uint8Array[] = [];
  private pending_bytes = 0;

  private constructor(private readonly handle: string) {}

  static async open(name: string): Promise<HostSaveSink> {
    const handle = await invoke<unknown>('open_received_file', { name });
    if (typeof handle !== 'string' || handle === '') throw new Error('the host gave no file handle');
    return new HostSaveSink(handle);
  }

  async append(data: Uint8Array): Promise<void> {
    this.pending.push(data);
    this.pending_bytes += data.byteLength;
    if (this.pending_bytes >= PIECE_BYTES) await this.flush();
  }

  async close(): Promise<string> {
    await this.flush();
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
    await invoke('append_received_file', { handle: this.handle, data: to_base64(joined(parts, total)) });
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
