// Pieces for the file-transfer tests: the page's file channels as fakes whose sends a scripted peer
// answers ("offset-v1" as the host's receiver speaks it), Node's Blob and File (jsdom's cannot be
// read), and the page's transfer modules loaded afresh.
import { vi } from 'vitest';
import { Blob as NodeBlob, File as NodeFile } from 'node:buffer';
import { FakeChannel } from './fake_rtc';
import { page_markup } from './helpers';

export class WiredChannel extends FakeChannel {
  on_send: ((data: unknown) => void) | null = null;
  override send(data: unknown): void {
    super.send(data);
    this.on_send?.(data);
  }
  // The remote side sends a message a moment later, as a network would.
  later(data: unknown): void {
    setTimeout(() => {
      if (this.readyState === 'open') this.receive(data);
    }, 0);
  }
}

// A wired fake where the page expects a data channel.
export type Wired = WiredChannel & RTCDataChannel;

export function open_channel(label: string, max_message_size?: number): Wired {
  const channel = new WiredChannel(label);
  channel.readyState = 'open';
  if (max_message_size !== undefined) (channel as unknown as { __ovraMaxMessageSize: number }).__ovraMaxMessageSize = max_message_size;
  return channel as Wired;
}

export function test_bytes(size: number, seed = 1): Uint8Array {
  const out = new Uint8Array(size);
  let x = seed;
  for (let i = 0; i < size; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

// Deep equality of large byte arrays is slow in the test runner; this compares them as buffers.
export function same_bytes(a: Uint8Array, b: Uint8Array): boolean {
  return Buffer.from(a.buffer, a.byteOffset, a.byteLength).equals(Buffer.from(b.buffer, b.byteOffset, b.byteLength));
}

export function test_file(name: string, bytes: Uint8Array, lastModified = 1_700_000_000_000): File {
  return new NodeFile([bytes], name, { lastModified }) as unknown as File;
}

export function install_node_blobs(): void {
  vi.stubGlobal('Blob', NodeBlob);
  vi.stubGlobal('File', NodeFile);
}

interface PeerFile {
  id: string;
  size: number;
  bytes: Uint8Array;
  have: Uint8Array;
  received: number;
  last_progress: number;
  ended: boolean;
}

// The receiving peer: answers start with resume (what it holds of that fingerprint), writes frames,
// replies progress every 64 KiB and complete once it has the end and every byte.
export class ScriptedReceiver {
  files = new Map<string, PeerFile>();
  current: PeerFile | null = null;
  frames: Array<{ lane: string; offset: number; length: number; message_bytes: number }> = [];
  messages: Array<Record<string, unknown>> = [];
  // Overrides: the resume offset to answer; answer complete or not.
  resume_with: number | null = null;
  answer_complete = true;

  constructor(
    private readonly control: WiredChannel,
    lanes: WiredChannel[],
  ) {
    control.on_send = (data) => this.on_control(data);
    for (const lane of lanes) lane.on_send = (data) => this.on_frame(lane, data);
  }

  private on_control(data: unknown): void {
    if (typeof data !== 'string') return this.on_frame(this.control, data);
    const m = JSON.parse(data) as Record<string, unknown>;
    this.messages.push(m);
    if (m.action === 'start') {
      const key = String(m.fingerprint);
      let file = this.files.get(key);
      if (!file || file.size !== m.size) {
        const size = Number(m.size);
        file = { id: '', size, bytes: new Uint8Array(size), have: new Uint8Array(size), received: 0, last_progress: 0, ended: false };
        this.files.set(key, file);
      }
      file.id = String(m.id);
      file.ended = false;
      if (this.resume_with !== null) {
        // It holds what it says it holds.
        file.received = Math.min(this.resume_with, file.size);
        file.have.fill(1, 0, file.received);
      }
      this.current = file;
      this.control.later(JSON.stringify({ action: 'resume', id: m.id, offset: this.resume_with ?? file.received }));
    } else if (m.action === 'end' && this.current) {
      this.current.ended = true;
      this.finish();
    }
  }

  private on_frame(lane: WiredChannel, data: unknown): void {
    const file = this.current;
    if (!file || !(data instanceof ArrayBuffer)) return;
    const view = new DataView(data);
    const offset = view.getUint32(4) * 2 ** 32 + view.getUint32(8);
    const length = view.getUint32(12);
    this.frames.push({ lane: lane.label, offset, length, message_bytes: data.byteLength });
    file.bytes.set(new Uint8Array(data, 16, length), offset);
    file.have.fill(1, offset, offset + length);
    while (file.received < file.size && file.have[file.received]) file.received++;
    if (file.received === file.size || file.received - file.last_progress > 65_535) {
      file.last_progress = file.received;
      this.control.later(JSON.stringify({ action: 'progress', id: file.id, name: 'x', received: file.received, size: file.size }));
    }
    this.finish();
  }

  private finish(): void {
    const file = this.current;
    if (!file || !file.ended || file.received < file.size || !this.answer_complete) return;
    this.current = null;
    this.control.later(JSON.stringify({ action: 'complete', id: file.id, name: 'saved.bin', path: 'Downloads/ovra-transfers/saved.bin', size: file.size }));
  }
}

export async function load_transfer_page() {
  vi.resetModules();
  document.body.innerHTML = page_markup();
  install_node_blobs();
  return {
    state: await import('../src/transfer_state'),
    send: await import('../src/transfer_send'),
    channels: await import('../src/transfer_channels'),
    queue: await import('../src/transfer_queue'),
    progress: await import('../src/transfer_progress'),
    receive: await import('../src/transfer_receive'),
  };
}

export function until(check: () => boolean, what: string, ms = 5_000): Promise<void> {
  return vi.waitFor(() => {
    if (!check()) throw new Error(`waiting for ${what}`);
  }, { timeout: ms, interval: 5 });
}
