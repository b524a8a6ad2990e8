// The receiving half of the file-transfer client: a start answered with resume, frames and raw
// chunks taken into a ReceiveBuffer, progress replies, and the save once the end has arrived and
// every byte is held. Bytes go, in file order, to a sink where there is one (the host process's file
// in the desktop program, a file the user chose with the browser's save picker) or are gathered in
// memory for a download. Receives whose channel closes before the end are kept (at most eight) so a
// new attempt of the same file resumes from them.
import { is_desktop_app, is_mobile_or_tablet_agent } from './env';
import { invoke } from './ipc';
import { ReceiveBuffer } from './receive_buffer';
import { HostSaveSink, type ReceiveSink } from './host_file_pieces';
import { update_transfer_progress, type TransferProgress } from './transfer_progress';
import { decode_transfer_frame, sanitize_transfer_name, send_control_message, text_with, translate_or } from './transfer_wire';

export const REPLY_STEP = 64 * 1024;
export const REPLY_INTERVAL_MS = 250;
export const KEPT_PARTIALS = 8;
export const BOX_TICK_MS = 120;
export const DOWNLOAD_REVOKE_MS = 30_000;
// Largest file the desktop program saves as one array when its host could not open a file to write
// pieces into; a larger one fails at its start.
export const WHOLE_SAVE_LIMIT = 16 * 1024 * 1024;
// Contiguous bytes held in memory are joined into one blob part per this many bytes.
const MEMORY_PART_BYTES = 8 * 1024 * 1024;

// The file's bytes in memory, in order, for a download or a desktop save.
class MemoryStore {
  private parts: Blob[] = [];
  private pending: Uint8Array[] = [];
  private pending_bytes = 0;

  append(data: Uint8Array): void {
    this.pending.push(data);
    this.pending_bytes += data.byteLength;
    if (this.pending_bytes >= MEMORY_PART_BYTES) this.seal();
  }

  blob(): Blob {
    this.seal();
    return new Blob(this.parts);
  }

  private seal(): void {
    if (this.pending.length === 0) return;
    this.parts.push(new Blob(this.pending));
    this.pending = [];
    this.pending_bytes = 0;
  }
}

// What a receive holds of its file; a kept partial hands it to the next attempt.
interface ReceivedData {
  buffer: ReceiveBuffer;
  sink: ReceiveSink | null;
  memory: MemoryStore;
}

export interface IncomingTransfer {
  id: string;
  name: string;
  size: number;
  fingerprint: string;
  data: ReceivedData;
  lastProgressSent: number;
  lastProgressAt: number;
  lastBoxAt: number;
  endReceived: boolean;
  finalizing: boolean;
  // Dropped or failed: its queued writes do nothing.
  ended: boolean;
  writeChain: Promise<void>;
  controlChannel: RTCDataChannel;
}

let current_receive: IncomingTransfer | null = null;
const kept_partials = new Map<string, IncomingTransfer>();

export function receive_in_progress(): IncomingTransfer | null {
  return current_receive;
}

function give_up_sink(sink: ReceiveSink | null): void {
  sink?.abort().catch(() => undefined);
}

function drop_kept(key: string): void {
  const kept = kept_partials.get(key);
  if (!kept) return;
  kept_partials.delete(key);
  give_up_sink(kept.data.sink);
}

function show(receive: IncomingTransfer, status: TransferProgress['status'], transferred: number, detail?: string): void {
  update_transfer_progress({
    id: receive.id,
    name: receive.name,
    direction: 'receive',
    transferred,
    total: receive.size,
    status,
    detail,
  });
}

function is_desktop_browser(): boolean {
  const ua = (navigator.userAgent || '').toLowerCase();
  return !is_mobile_or_tablet_agent() && !ua.includes('mobile');
}

interface WritableFile {
  write(chunk: { type: 'write'; position: number; data: Uint8Array }): Promise<void>;
  close(): Promise<void>;
  abort(): Promise<void>;
}
type SavePicker = (options: { suggestedName: string }) => Promise<{ createWritable(): Promise<WritableFile> }>;

class BrowserFileSink implements ReceiveSink {
  readonly survives_close = false;
  private position = 0;
  constructor(private readonly writable: WritableFile) {}
  async append(data: Uint8Array): Promise<void> {
    await this.writable.write({ type: 'write', position: this.position, data });
    this.position += data.byteLength;
  }
  async close(): Promise<string> {
    await this.writable.close();
    return translate_or('file_transfer_browser_saved_selected', 'Saved to the selected location');
  }
  async abort(): Promise<void> {
    await this.writable.abort();
  }
}

export async function open_browser_file_sink(name: string): Promise<ReceiveSink | null> {
  const picker = (window as unknown as { showSaveFilePicker?: SavePicker }).showSaveFilePicker;
  if (is_desktop_app() || !is_desktop_browser() || typeof picker !== 'function') return null;
  try {
    const handle = await picker.call(window, { suggestedName: name });
    return new BrowserFileSink(await handle.createWritable());
  } catch (err) {
    console.warn('[file-transfer] Browser file sink unavailable, falling back to download flow:', err);
    return null;
  }
}

export function browser_download(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_REVOKE_MS);
}

// Stores a file held in memory: through the host process in the desktop program (a download when
// that fails), else as a download. Gives the text for the sender.
export async function save_received_blob(blob: Blob, name: string): Promise<string> {
  if (is_desktop_app()) {
    try {
      const bytes = Array.from(new Uint8Array(await blob.arrayBuffer()));
      const path = await invoke<unknown>('save_received_file', { name, bytes });
      return text_with('file_transfer_saved_to', 'Saved to: {0}', String(path));
    } catch (err) {
      console.warn('[file-transfer] Native save failed, falling back to browser download:', err);
    }
  }
  browser_download(blob, name);
  return translate_or('file_transfer_browser_download', "Saved by this device's download flow");
}

function progress_reply(receive: IncomingTransfer): object {
  const { id, name, size } = receive;
  return { action: 'progress', id, name, received: receive.data.buffer.received, size };
}

export function send_progress_reply(channel: RTCDataChannel, receive: IncomingTransfer): void {
  if (!send_control_message(channel, progress_reply(receive))) return;
  receive.lastProgressSent = receive.data.buffer.received;
  receive.lastProgressAt = Date.now();
}

export function maybe_send_progress_reply(receive: IncomingTransfer, channel: RTCDataChannel): void {
  const received = receive.data.buffer.received;
  if (
    received >= receive.size ||
    received - receive.lastProgressSent >= REPLY_STEP ||
    Date.now() - receive.lastProgressAt >= REPLY_INTERVAL_MS
  ) {
    send_progress_reply(channel, receive);
  }
}

function failed_detail(err: unknown): string {
  return `${translate_or('file_transfer_failed', 'Transfer failed')}: ${err instanceof Error ? err.message : String(err)}`;
}

// The store of a new receive: the host's file in the desktop program, else the save picker in a
// desktop browser, else memory. Rejects when the desktop program can neither open a file on its
// host nor hold a file of this size for a save as one array.
async function open_sink(name: string, size: number): Promise<ReceiveSink | null> {
  if (!is_desktop_app()) return open_browser_file_sink(name);
  try {
    return await HostSaveSink.open(name);
  } catch (err) {
    console.warn('[file-transfer] The host could not open a file for this receive:', err);
    if (size > WHOLE_SAVE_LIMIT) throw err;
    return null;
  }
}

function fresh_data(size: number, sink: ReceiveSink | null): ReceivedData {
  return { buffer: new ReceiveBuffer(size), sink, memory: new MemoryStore() };
}

// Drops the current receive with its bytes.
function drop_current(): void {
  const receive = current_receive;
  current_receive = null;
  if (!receive) return;
  receive.ended = true;
  give_up_sink(receive.data.sink);
}

export async function on_transfer_start(message: Record<string, unknown>, channel: RTCDataChannel): Promise<void> {
  if (typeof message.name !== 'string') return;
  const size = Number(message.size);
  if (!Number.isSafeInteger(size) || size < 0) return;
  const name = sanitize_transfer_name(message.name);
  const id = typeof message.id === 'string' && message.id ? message.id : String(Date.now());
  const given = typeof message.fingerprint === 'string' ? message.fingerprint : '';
  const fingerprint = given || `${name}-${size}`;
  // A new attempt of the file being received, or of a kept one, goes on from the bytes held.
  const running = current_receive;
  const kept = running && !running.ended && running.fingerprint === fingerprint ? running : kept_partials.get(fingerprint);
  let data: ReceivedData;
  if (kept && kept.size === size) {
    if (kept_partials.get(fingerprint) === kept) kept_partials.delete(fingerprint);
    if (running === kept) current_receive = null;
    data = kept.data;
  } else {
    let sink: ReceiveSink | null = null;
    if (!kept || is_desktop_app()) {
      try {
        sink = await open_sink(name, size);
      } catch (err) {
        send_control_message(channel, { action: 'cancel', id });
        update_transfer_progress({ id, name, direction: 'receive', transferred: 0, total: size, status: 'failed', detail: failed_detail(err) });
        return;
      }
    }
    data = fresh_data(size, sink);
  }
  drop_current();
  const receive: IncomingTransfer = {
    id,
    name,
    size,
    fingerprint,
    data,
    lastProgressSent: data.buffer.received,
    lastProgressAt: 0,
    lastBoxAt: 0,
    endReceived: false,
    finalizing: false,
    ended: false,
    writeChain: Promise.resolve(),
    controlChannel: channel,
  };
  current_receive = receive;
  channel.send(JSON.stringify({ action: 'resume', id, offset: data.buffer.received }));
  show(receive, 'preparing', data.buffer.received);
}

async function store(receive: IncomingTransfer, pieces: Uint8Array[]): Promise<void> {
  for (const piece of pieces) {
    if (receive.data.sink) await receive.data.sink.append(piece);
    else receive.data.memory.append(piece);
  }
}

// A write that failed leaves the file with a hole: the receive ends here, the sender is told to
// stop (its next attempt starts afresh) and the box shows the failure.
function break_receive(receive: IncomingTransfer, err: unknown): void {
  console.error('[file-transfer] Failed to write received chunk:', err);
  if (current_receive === receive) current_receive = null;
  receive.ended = true;
  give_up_sink(receive.data.sink);
  send_control_message(receive.controlChannel, { action: 'cancel', id: receive.id });
  show(receive, 'failed', receive.data.buffer.received, translate_or('file_transfer_failed', 'Transfer failed'));
}

async function write_step(receive: IncomingTransfer, offset: number | null, payload: Uint8Array): Promise<void> {
  if (receive.ended || receive.finalizing) return;
  const buffer = receive.data.buffer;
  const ready = buffer.take(offset ?? buffer.received, payload);
  try {
    await store(receive, ready);
  } catch (err) {
    break_receive(receive, err);
    return;
  }
  const now = Date.now();
  if (now - receive.lastBoxAt >= BOX_TICK_MS || buffer.complete) {
    receive.lastBoxAt = now;
    show(receive, 'transferring', buffer.received);
  }
  maybe_send_progress_reply(receive, receive.controlChannel);
  await finalize_received_file(receive);
}

function message_bytes(data: unknown): Uint8Array | Promise<Uint8Array> | null {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (typeof Blob !== 'undefined' && data instanceof Blob) return data.arrayBuffer().then((b) => new Uint8Array(b));
  return null;
}

// One data message of a lane, the control channel or the legacy channel. A raw chunk (no frame)
// goes at the contiguous count as it stands when the chunk is written.
export async function write_received_chunk(data: unknown): Promise<void> {
  const receive = current_receive;
  if (!receive) return;
  const bytes = message_bytes(data);
  if (!bytes) return;
  receive.writeChain = receive.writeChain.then(async () => {
    const whole = await bytes;
    const frame = decode_transfer_frame(whole);
    await write_step(receive, frame ? frame.offset : null, frame ? frame.payload : whole);
  });
  await receive.writeChain;
}

export async function on_transfer_end(): Promise<void> {
  const receive = current_receive;
  if (!receive) return;
  receive.endReceived = true;
  await receive.writeChain;
  await finalize_received_file(receive);
}

export async function finalize_received_file(receive: IncomingTransfer): Promise<void> {
  if (!receive.endReceived || receive.finalizing || receive.ended || !receive.data.buffer.complete) return;
  receive.finalizing = true;
  if (current_receive === receive) current_receive = null;
  const other = kept_partials.get(receive.fingerprint);
  if (other && other.data !== receive.data) drop_kept(receive.fingerprint);
  else kept_partials.delete(receive.fingerprint);
  const channel = receive.controlChannel;
  send_progress_reply(channel, receive);
  try {
    const path = receive.data.sink
      ? await receive.data.sink.close()
      : await save_received_blob(receive.data.memory.blob(), receive.name);
    send_control_message(channel, { action: 'complete', id: receive.id, name: receive.name, path, size: receive.size });
    show(receive, 'complete', receive.size, path);
  } catch (err) {
    console.error('[file-transfer] Failed to finalize received file:', err);
    show(receive, 'failed', receive.data.buffer.received, translate_or('file_transfer_failed', 'Transfer failed'));
  }
}

export function keep_partial_transfer(receive: IncomingTransfer): void {
  const before = kept_partials.get(receive.fingerprint);
  if (before && before.data !== receive.data) give_up_sink(before.data.sink);
  kept_partials.set(receive.fingerprint, receive);
  while (kept_partials.size > KEPT_PARTIALS) drop_kept(kept_partials.keys().next().value as string);
}

// The control or legacy channel closed: an unfinished receive on it is kept (or its sink given up
// when the sink cannot outlive the channel). True when an unfinished receive was dropped.
export function on_receive_channel_closed(channel: RTCDataChannel): boolean {
  const receive = current_receive;
  if (!receive || receive.controlChannel !== channel) return false;
  current_receive = null;
  if (receive.data.sink && !receive.data.sink.survives_close) {
    receive.ended = true;
    give_up_sink(receive.data.sink);
  } else {
    keep_partial_transfer(receive);
  }
  return true;
}

// A cancel from the sender: the current receive is dropped whatever its id; kept partials of that
// id go too.
export function on_peer_cancel(id: unknown): void {
  drop_current();
  if (typeof id !== 'string') return;
  for (const [key, kept] of kept_partials) if (kept.id === id) drop_kept(key);
}

// The user's cancel: the sender is told on `channel`, the receive is dropped; kept partials stay.
export function cancel_current_receive(channel: RTCDataChannel | null): void {
  const receive = current_receive;
  if (!receive) return;
  if (channel) send_control_message(channel, { action: 'cancel', id: receive.id });
  drop_current();
}
