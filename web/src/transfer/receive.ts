// The receiving half of the file-transfer client: a start answered with resume, frames and raw
// chunks taken into a ReceiveBuffer, progress replies, and the save once the end has arrived and
// every byte is held. Bytes go, in file order, to a sink where there is one, or are gathered in
// memory (receive_store.ts). Receives whose channel closes before the end are kept (at most eight)
// so a new attempt of the same file resumes from them.
import { is_desktop_app } from '../base/env';
import { ReceiveBuffer } from './receive_buffer';
import type { ReceiveSink } from './host_file_pieces';
import { MemoryStore, open_receive_sink, save_received_blob } from './receive_store';
import { update_transfer_progress, type TransferProgress } from './progress';
import { decode_transfer_frame, sanitize_transfer_name, send_control_message, translate_or } from './wire';

export const REPLY_STEP = 64 * 1024;
export const REPLY_INTERVAL_MS = 250;
export const KEPT_PARTIALS = 8;
export const BOX_TICK_MS = 120;

// What a receive holds of its file; a kept partial hands it to the next attempt. `broken`: a write
// failed, so the bytes held are not what the buffer counts.
interface ReceivedData {
  buffer: ReceiveBuffer;
  sink: ReceiveSink | null;
  memory: MemoryStore;
  broken: boolean;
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

function fresh_data(size: number, sink: ReceiveSink | null): ReceivedData {
  return { buffer: new ReceiveBuffer(size), sink, memory: new MemoryStore(), broken: false };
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
  // A new attempt of the file being received, or of a kept one, goes on from the bytes held. The
  // old attempt's write chain ends first: writes it has not begun are dropped (the sender sends
  // those bytes again), the one under way is awaited, so a single chain writes the file and the
  // resume offset is what was really written.
  const running = current_receive;
  let kept = running && !running.ended && running.fingerprint === fingerprint ? running : kept_partials.get(fingerprint);
  if (kept && kept.size === size) {
    if (kept_partials.get(fingerprint) === kept) kept_partials.delete(fingerprint);
    if (running === kept) current_receive = null;
    kept.ended = true;
    await kept.writeChain;
    // Pieces still on their way to the host must be stored before their bytes count for the resume.
    try {
      await kept.data.sink?.settled();
    } catch (err) {
      console.error('[file-transfer] Failed to write received chunk:', err);
      kept.data.broken = true;
      give_up_sink(kept.data.sink);
    }
    if (kept.data.broken) kept = undefined;
  }
  let data: ReceivedData;
  if (kept && kept.size === size) {
    data = kept.data;
  } else {
    let sink: ReceiveSink | null = null;
    if (!kept || is_desktop_app()) {
      try {
        sink = await open_receive_sink(name, size);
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
  receive.data.broken = true;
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
  if (receive.ended) return;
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
