// Sending through the page's own host process, in the desktop program's host role (the page has no
// file channel of its own there): files picked with the host's dialog, and files dropped on the
// page that the host's shell saw come from the local disk, go by path; other files chosen or dropped
// in the page go by their bytes (one array for small files, streamed in pieces otherwise).
// Also the host's two file events, which show the host's own sends and saved receives.
import { is_desktop_app } from '../base/env';
import { invoke, listen } from '../base/ipc';
import {
  current_progress,
  is_active_status,
  release_idle_progress,
  show_transfer_notice,
  update_transfer_progress,
  type TransferProgress,
} from './progress';
import { transfer } from './state';
import { new_transfer_id, sanitize_transfer_name, text_with, translate_or } from './wire';
import { remove_from_queue, type BrowserQueueItem, type NativeQueueItem, type TransferQueueItem } from './queue';
import {
  PIECE_BYTES,
  PieceCalls,
  WHOLE_FILE_LIMIT,
  finish_streamed_send,
  send_streamed_piece,
  start_streamed_send,
} from './host_file_pieces';

const CANCELLED = 'file_transfer_cancelled_by_user';
const UI_TICK_MS = 120;
const READ_BLOCK_BYTES = 16 * PIECE_BYTES;

export async function has_native_transfer_channel(): Promise<boolean> {
  try {
    return (await invoke<unknown>('has_active_file_transfer_channel')) === true;
  } catch (err) {
    console.error('[file-transfer] Native file channel check failed:', err);
    return false;
  }
}

// A file as the host describes it (its picker, or the latest drop on its window).
export interface HostFile {
  name: string;
  path: string;
  size: number;
  lastModified: number;
}

export function host_file_list(value: unknown): HostFile[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((p): p is Record<string, unknown> => !!p && typeof p === 'object' && typeof p.path === 'string')
    .map((p) => ({
      name: typeof p.name === 'string' ? p.name : String(p.path),
      path: String(p.path),
      size: Number(p.size) || 0,
      lastModified: Number(p.lastModified) || 0,
    }));
}

// The files of the latest drop on the host's window that its shell saw come from the local disk.
export async function dropped_host_files(): Promise<HostFile[]> {
  try {
    return host_file_list(await invoke<unknown>('dropped_transfer_files'));
  } catch (err) {
    console.error('[file-transfer] The host could not tell the dropped files:', err);
    return [];
  }
}

// The host path of each dropped file, or null: a file takes a path only when exactly that one file
// and that one path agree on name, size and (where both know it) last-modified time. Anything else,
// a folder or a file dragged from another program among them, is sent from the page's copy.
export function match_dropped(items: readonly BrowserQueueItem[], host_files: readonly HostFile[]): (string | null)[] {
  const same = (item: BrowserQueueItem, file: HostFile): boolean =>
    item.name === file.name &&
    item.size === file.size &&
    (!item.lastModified || !file.lastModified || item.lastModified === file.lastModified);
  return items.map((item) => {
    const files = host_files.filter((file) => same(item, file));
    if (files.length !== 1 || items.filter((other) => same(other, files[0])).length !== 1) return null;
    return files[0].path;
  });
}

// The latest drop's question to the host; a send waits for its answer, so a Transfer pressed at once
// still sends from disk.
let dropped_lookup: Promise<void> = Promise.resolve();

// Gives dropped items the paths the host saw for them.
export function attach_dropped_paths(items: readonly BrowserQueueItem[]): Promise<void> {
  const lookup = dropped_lookup.then(async () => {
    const paths = match_dropped(items, await dropped_host_files());
    items.forEach((item, k) => {
      const path = paths[k];
      if (path !== null) item.host_path = path;
    });
  });
  dropped_lookup = lookup;
  return lookup;
}

function failed_detail(err: unknown): string {
  return `${translate_or('file_transfer_failed', 'Transfer failed')}: ${String(err)}`;
}

// A rejected host send: silent when the user cancelled it, else a failed record.
function host_send_failed(log: string, err: unknown, record: TransferProgress): false {
  if (String(err).includes(CANCELLED)) return false;
  console.error(log, err);
  update_transfer_progress({ ...record, status: 'failed', transferred: 0, detail: failed_detail(err) });
  return false;
}

export async function host_send_native_file(item: NativeQueueItem): Promise<boolean> {
  const record: TransferProgress = {
    id: `native-path-${Date.now()}-${Math.random()}`,
    name: item.name,
    direction: 'send',
    transferred: 0,
    total: item.size,
    status: 'preparing',
    detail: translate_or('file_transfer_native_streaming', 'Streaming from disk...'),
  };
  update_transfer_progress(record);
  try {
    await invoke('send_file_to_client', { path: item.path });
  } catch (err) {
    return host_send_failed('[file-transfer] Native path send failed:', err, record);
  }
  update_transfer_progress({
    ...record,
    status: 'complete',
    transferred: item.size,
    detail: translate_or('file_transfer_remote_saved', 'Remote saved the file'),
  });
  return true;
}

// A small file as one array of byte values.
async function send_whole(item: BrowserQueueItem, record: TransferProgress): Promise<void> {
  const bytes = Array.from(new Uint8Array(await item.file.arrayBuffer()));
  update_transfer_progress({ ...record, status: 'transferring', transferred: item.size });
  await invoke('send_selected_file_to_client', { name: item.name, bytes });
}

// A larger file read and handed over a piece at a time, several pieces on their way at once; the
// host sends them in file order, so no more than those pieces wait in either process.
async function send_in_pieces(item: BrowserQueueItem, record: TransferProgress, abort: AbortSignal | null): Promise<void> {
  const { id, offset: start } = await start_streamed_send(item.name, item.size, item.lastModified);
  const calls = new PieceCalls();
  let last_box = 0;
  let sent = start;
  const box = () => {
    if (Date.now() - last_box < UI_TICK_MS && sent < item.size) return;
    last_box = Date.now();
    update_transfer_progress({ ...record, status: 'transferring', transferred: sent, detail: undefined });
  };
  // The file is read a block at a time: each read waits on the browser process, and one read per
  // piece ran no faster than the calls.
  for (let block = start; block < item.size; block += READ_BLOCK_BYTES) {
    const bytes = new Uint8Array(await item.file.slice(block, Math.min(block + READ_BLOCK_BYTES, item.size)).arrayBuffer());
    for (let from = 0; from < bytes.byteLength; from += PIECE_BYTES) {
      if (abort?.aborted) throw new Error(CANCELLED);
      const piece = bytes.subarray(from, from + PIECE_BYTES);
      const at = block + from;
      await calls.add(at, async () => {
        await send_streamed_piece(id, at, piece);
        sent = Math.max(sent, at + piece.byteLength);
        box();
      });
    }
  }
  await calls.settled();
  if (abort?.aborted) throw new Error(CANCELLED);
  update_transfer_progress({
    ...record,
    status: 'transferring',
    transferred: item.size,
    detail: translate_or('file_transfer_waiting_remote_save', 'Waiting for remote save...'),
  });
  await finish_streamed_send(id);
}

export async function host_send_selected_file(item: BrowserQueueItem, abort: AbortSignal | null = null): Promise<boolean> {
  const record: TransferProgress = {
    id: new_transfer_id(),
    name: item.name,
    direction: 'send',
    transferred: 0,
    total: item.size,
    status: 'preparing',
  };
  update_transfer_progress(record);
  try {
    if (item.size <= WHOLE_FILE_LIMIT) await send_whole(item, record);
    else await send_in_pieces(item, record, abort);
  } catch (err) {
    return host_send_failed('[file-transfer] Native host send failed:', err, record);
  }
  update_transfer_progress({ ...record, status: 'complete', transferred: item.size, detail: undefined });
  return true;
}

// The queue send of the desktop program without a channel of the page's own.
export async function host_send_queue(items: TransferQueueItem[], abort: AbortSignal | null): Promise<boolean> {
  const not_connected = (): false => {
    release_idle_progress();
    show_transfer_notice(translate_or('file_transfer_not_connected', 'Connect to a device first'));
    return false;
  };
  if (!is_desktop_app() || !(await has_native_transfer_channel())) return not_connected();
  await dropped_lookup;
  transfer.transfer_running = true;
  try {
    for (const item of items) {
      const sent =
        item.kind === 'native'
          ? await host_send_native_file(item)
          : item.host_path
            ? await host_send_native_file({ ...item, kind: 'native', path: item.host_path })
            : await host_send_selected_file(item, abort);
      if (!sent) return false;
      remove_from_queue(item);
    }
    return true;
  } finally {
    transfer.transfer_running = false;
  }
}

let native_listeners = false;

function count(value: unknown): number {
  const n = Number(value);
  return Number.isFinite(n) && n >= 0 ? n : 0;
}

export async function listen_native_transfer_events(): Promise<void> {
  if (!is_desktop_app() || native_listeners) return;
  native_listeners = true;
  try {
    await listen<Record<string, unknown>>('file-transfer-send-progress', (payload) => {
      const shown = current_progress();
      const name = typeof payload?.name === 'string' ? payload.name : '';
      const id =
        shown && shown.direction === 'send' && is_active_status(shown.status)
          ? shown.id
          : typeof payload?.id === 'string' && payload.id
            ? payload.id
            : `native-send-${name}`;
      update_transfer_progress({
        id,
        name,
        direction: 'send',
        transferred: count(payload?.transferred),
        total: count(payload?.total),
        status: 'transferring',
        detail: translate_or('file_transfer_native_streaming', 'Streaming from disk...'),
      });
    });
  } catch (err) {
    console.error('[file-transfer] Native send progress listener failed:', err);
  }
  try {
    await listen<Record<string, unknown>>('file-transfer-received', (payload) => {
      const path = typeof payload?.path === 'string' ? payload.path : '';
      const size = count(payload?.size);
      update_transfer_progress({
        id: `native-receive-${Date.now()}`,
        name: typeof payload?.name === 'string' && payload.name ? payload.name : sanitize_transfer_name(path),
        direction: 'receive',
        transferred: size,
        total: size,
        status: 'complete',
        detail: text_with('file_transfer_saved_to', 'Saved to: {0}', path),
      });
    });
  } catch (err) {
    native_listeners = false;
    console.error('[file-transfer] Native receive listener failed:', err);
  }
}
