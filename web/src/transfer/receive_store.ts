// Where a received file's bytes go: a file the user chose with the browser's save picker (a
// desktop browser), a file on the host (the desktop program), or memory, saved at the end through
// the host process or as a download.
import { is_desktop_app, is_mobile_or_tablet_agent } from '../base/env';
import { invoke } from '../base/ipc';
import { HostSaveSink, type ReceiveSink } from './host_file_pieces';
import { text_with, translate_or } from './wire';

export const DOWNLOAD_REVOKE_MS = 30_000;
// Largest file the desktop program saves as one array when its host could not open a file to write
// pieces into; a larger one fails at its start.
export const WHOLE_SAVE_LIMIT = 16 * 1024 * 1024;
// Contiguous bytes held in memory are joined into one blob part per this many bytes.
const MEMORY_PART_BYTES = 8 * 1024 * 1024;

// The file's bytes in memory, in order, for a download or a desktop save.
export class MemoryStore {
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
  // The position moves before the write is awaited, so appends made back to back never share one.
  async append(data: Uint8Array): Promise<void> {
    const position = this.position;
    this.position += data.byteLength;
    await this.writable.write({ type: 'write', position, data });
  }
  // Every append is awaited: nothing is on its way once it has returned.
  async settled(): Promise<void> {}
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

// The store of a new receive: the host's file in the desktop program, else the save picker in a
// desktop browser, else memory. Rejects when the desktop program can neither open a file on its
// host nor hold a file of this size for a save as one array.
export async function open_receive_sink(name: string, size: number): Promise<ReceiveSink | null> {
  if (!is_desktop_app()) return open_browser_file_sink(name);
  try {
    return await HostSaveSink.open(name);
  } catch (err) {
    console.warn('[file-transfer] The host could not open a file for this receive:', err);
    if (size > WHOLE_SAVE_LIMIT) throw err;
    return null;
  }
}
