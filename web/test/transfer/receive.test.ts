// The page's receiver, fed as the host's sender feeds it: frames in any order over three lanes, the
// replies it writes, a download in a browser, the host's file written in pieces in the desktop
// program, kept partials after a closed channel, cancels, and raw chunks.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DESKTOP_UA, install_bridge, restore_page_globals, set_agent, silence_console, type FakeBridge } from '../fixtures/helpers';
import { load_transfer_page, open_channel, same_bytes, test_bytes, until, type Wired } from '../fixtures/transfer_page';
import { encode_transfer_frame } from '../../src/transfer/wire';

let page: Awaited<ReturnType<typeof load_transfer_page>>;
let control: Wired;
let lanes: Wired[];

const replies = () => control.sent.map((s) => JSON.parse(String(s)) as Record<string, unknown>);
const frame = (bytes: Uint8Array, from: number, to: number) => encode_transfer_frame(from, bytes.subarray(from, to));

async function wire() {
  page = await load_transfer_page();
  control = open_channel('file-transfer-control');
  lanes = [0, 1, 2].map((k) => open_channel(`file-transfer-data-${k}`));
  page.channels.bind_transfer_control_channel(control);
  lanes.forEach((lane) => page.channels.bind_transfer_data_lane(lane));
}

async function settle(): Promise<void> {
  const current = page.receive.receive_in_progress();
  await current?.writeChain;
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
}

function start(id: string, size: number, fingerprint = 'fp') {
  control.receive(JSON.stringify({ action: 'start', id, name: 'a/b<c>.bin', size, fingerprint, protocol: 'offset-v1' }));
}

// Frames of 61,424 bytes (the host's size), lane by offset, delivered in the order given.
function send_frames(bytes: Uint8Array, from: number, order: (k: number, count: number) => number = (k) => k) {
  const starts: number[] = [];
  for (let at = from; at < bytes.length; at += 61_424) starts.push(at);
  starts.forEach((_, k) => {
    const at = starts[order(k, starts.length)];
    lanes[Math.floor(at / 61_424) % 3].receive(frame(bytes, at, Math.min(at + 61_424, bytes.length)));
  });
}

// A host file from the pieces written into it, each at its offset.
function placed(parts: [number, Buffer][]): Buffer {
  const file = Buffer.alloc(Math.max(0, ...parts.map(([at, p]) => at + p.length)));
  for (const [at, p] of parts) p.copy(file, at);
  return file;
}

beforeEach(() => silence_console());
afterEach(restore_page_globals);

describe('in a browser', () => {
  let downloads: Blob[];
  beforeEach(async () => {
    await wire();
    downloads = [];
    vi.stubGlobal('URL', Object.assign(URL, {
      createObjectURL: (blob: Blob) => {
        downloads.push(blob);
        return 'blob:x';
      },
      revokeObjectURL: () => undefined,
    }));
  });

  it('takes frames out of order over three lanes, with the end before the last frame, and downloads the file', async () => {
    const bytes = test_bytes(400_000);
    start('t1', bytes.length);
    await settle();
    expect(replies()[0]).toEqual({ action: 'resume', id: 't1', offset: 0 });
    // Reverse order, the first frame last, and the end before it.
    send_frames(bytes, 61_424, (k, n) => n - 1 - k);
    control.receive(JSON.stringify({ action: 'end', id: 't1' }));
    await settle();
    expect(replies().some((m) => m.action === 'complete')).toBe(false);
    lanes[0].receive(frame(bytes, 0, 61_424));
    await settle();
    const complete = replies().find((m) => m.action === 'complete')!;
    expect(complete).toEqual({ action: 'complete', id: 't1', name: 'b_c_.bin', path: "Saved by this device's download flow", size: 400_000 });
    const progress = replies().filter((m) => m.action === 'progress');
    expect(progress[progress.length - 1]).toMatchObject({ id: 't1', received: 400_000, size: 400_000 });
    expect(downloads).toHaveLength(1);
    expect(same_bytes(new Uint8Array(await downloads[0].arrayBuffer()), bytes)).toBe(true);
    expect(page.progress.current_progress()).toMatchObject({ direction: 'receive', status: 'complete', name: 'b_c_.bin' });
  });

  it('keeps a receive whose channel closed and resumes it with a new attempt of the same file', async () => {
    const bytes = test_bytes(300_000);
    start('t1', bytes.length);
    await settle();
    send_frames(bytes.subarray(0, 130_000), 0);
    await settle();
    control.close();
    const again = open_channel('file-transfer-control');
    page.channels.bind_transfer_control_channel(again);
    control = again;
    start('t2', bytes.length);
    await settle();
    expect(replies()[0]).toEqual({ action: 'resume', id: 't2', offset: 130_000 });
    // The new attempt sends from the count, in frames cut at other boundaries.
    for (let at = 130_000; at < bytes.length; at += 50_000) lanes[1].receive(frame(bytes, at, Math.min(at + 50_000, bytes.length)));
    control.receive(JSON.stringify({ action: 'end', id: 't2' }));
    await settle();
    expect(replies().find((m) => m.action === 'complete')).toMatchObject({ id: 't2', size: 300_000 });
    expect(same_bytes(new Uint8Array(await downloads[0].arrayBuffer()), bytes)).toBe(true);
  });

  it('writes raw chunks at the count as it stands when each is written, and a cancel drops the receive', async () => {
    start('t1', 10);
    await settle();
    // Two raw chunks in a row: the second goes after the first.
    lanes[0].receive(new Uint8Array([1, 2, 3, 4]).buffer);
    lanes[1].receive(new Uint8Array([5, 6, 7, 8, 9, 10, 11]).buffer);
    lanes[2].receive('text on a lane is ignored');
    control.receive(JSON.stringify({ action: 'end', id: 't1' }));
    await settle();
    expect(Array.from(new Uint8Array(await downloads[0].arrayBuffer()))).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);

    start('t2', 100);
    await settle();
    control.receive(JSON.stringify({ action: 'cancel', id: 'another' }));
    expect(page.receive.receive_in_progress()).toBeNull();
    lanes[0].receive(frame(test_bytes(100), 0, 100));
    control.receive(JSON.stringify({ action: 'end', id: 't2' }));
    await settle();
    expect(downloads).toHaveLength(1);
  });
});

describe('in the desktop program', () => {
  let bridge: FakeBridge;
  let files: Map<string, { name: string; parts: [number, Buffer][]; done: boolean; discarded: boolean }>;

  beforeEach(async () => {
    await wire();
    set_agent(DESKTOP_UA);
    files = new Map();
    let next = 0;
    bridge = install_bridge({
      open_received_file: (args) => {
        const handle = `h${++next}`;
        files.set(handle, { name: (args as { name: string }).name, parts: [], done: false, discarded: false });
        return handle;
      },
      append_received_file: async (args) => {
        const { handle, offset, data } = args as { handle: string; offset: number; data: string };
        // Calls on their way together answer in any order.
        await new Promise((r) => setTimeout(r, (offset * 7) % 3));
        files.get(handle)!.parts.push([offset, Buffer.from(data, 'base64')]);
        return null;
      },
      finish_received_file: (args) => {
        files.get((args as { handle: string }).handle)!.done = true;
        return '/home/u/Downloads/ovra-transfers/b_c_.bin';
      },
      discard_received_file: (args) => {
        files.get((args as { handle: string }).handle)!.discarded = true;
        return null;
      },
    });
  });

  const written = (handle: string) => placed(files.get(handle)!.parts);

  it('writes the file into a host file in pieces of about a frame at their offsets and reports where it went', async () => {
    const bytes = test_bytes(2_500_000);
    start('t1', bytes.length);
    await settle();
    send_frames(bytes, 0, (k, n) => ((k ^ 1) < n ? k ^ 1 : k)); // neighbours swapped
    control.receive(JSON.stringify({ action: 'end', id: 't1' }));
    await settle();
    const file = files.get('h1')!;
    expect(file).toMatchObject({ name: 'b_c_.bin', done: true, discarded: false });
    expect(Math.max(...file.parts.map(([, p]) => p.length))).toBeLessThan(2 * 61_424);
    expect(same_bytes(written('h1'), bytes)).toBe(true);
    expect(replies().find((m) => m.action === 'complete')).toMatchObject({ path: 'Saved to: /home/u/Downloads/ovra-transfers/b_c_.bin' });
    expect(bridge.calls).not.toContain('invoke:save_received_file');
  });

  // The bridge is slow per call and slower still while a channel is busy: the receive must not wait
  // for each piece's call before it hands over the next, and a call that fails must fail the file.
  it('keeps many pieces on their way to the host at once, and a piece the host could not store fails the receive', async () => {
    const held: Array<() => void> = [];
    let failing = -1;
    bridge.invoke.mockImplementation(async (cmd: string, args?: unknown) => {
      if (cmd === 'open_received_file') return 'h1';
      if (cmd === 'discard_received_file') return null;
      if (cmd !== 'append_received_file') throw `unexpected ${cmd}`;
      const { offset } = args as { offset: number };
      await new Promise<void>((resolve) => held.push(resolve));
      if (offset === failing) throw '無法儲存接收檔案: No space left on device';
      return null;
    });
    const bytes = test_bytes(40 * 61_424);
    start('t1', bytes.length);
    await settle();
    send_frames(bytes.subarray(0, 30 * 61_424), 0);
    await until(() => held.length === 30, 'thirty calls on their way', 2_000);
    failing = 61_424;
    held.splice(0).forEach((resolve) => resolve());
    send_frames(bytes, 30 * 61_424);
    control.receive(JSON.stringify({ action: 'end', id: 't1' }));
    for (let i = 0; i < 5; i++) {
      await settle();
      held.splice(0).forEach((resolve) => resolve());
    }
    expect(replies().filter((m) => m.action === 'complete')).toEqual([]);
    expect(replies().slice(-1)[0]).toEqual({ action: 'cancel', id: 't1' });
    expect(page.progress.current_progress()).toMatchObject({ status: 'failed' });
    expect(bridge.calls).not.toContain('invoke:finish_received_file');
  });

  it('keeps the host file open across a closed channel, and discards it on a cancel', async () => {
    const bytes = test_bytes(200_000);
    start('t1', bytes.length);
    await settle();
    send_frames(bytes.subarray(0, 100_000), 0);
    await settle();
    control.close();
    expect(files.get('h1')!.discarded).toBe(false);
    const again = open_channel('file-transfer-control');
    page.channels.bind_transfer_control_channel(again);
    control = again;
    start('t2', bytes.length);
    await settle();
    expect(replies()[0]).toMatchObject({ action: 'resume', offset: 100_000 });
    expect(files.size).toBe(1);
    control.receive(JSON.stringify({ action: 'cancel', id: 't2' }));
    await settle();
    expect(files.get('h1')!.discarded).toBe(true);
  });

  it('a host that cannot open a file fails a large receive at its start and tells the sender', async () => {
    bridge.invoke.mockImplementation(async (cmd: string) => {
      throw `無法取得下載資料夾: ${cmd}`;
    });
    start('t1', 64 * 1024 * 1024);
    await settle();
    expect(replies()).toEqual([{ action: 'cancel', id: 't1' }]);
    expect(page.progress.current_progress()).toMatchObject({ status: 'failed', detail: 'Transfer failed: 無法取得下載資料夾: open_received_file' });
    expect(page.receive.receive_in_progress()).toBeNull();
  });

  // The program's loopback socket as the program speaks it: each binary piece answered in order.
  describe("through the program's socket", () => {
    const KEY = 'ab'.repeat(32);
    let sockets: FakeSocket[];
    // 'open' answers each piece at once; 'hold' keeps the answers for the test; 'refuse' never opens.
    let mode: 'open' | 'hold' | 'refuse';
    let failing: number | null;

    class FakeSocket {
      binaryType = 'blob';
      onopen: (() => void) | null = null;
      onmessage: ((e: { data: unknown }) => void) | null = null;
      onerror: (() => void) | null = null;
      onclose: (() => void) | null = null;
      pieces = 0;
      held: Array<() => void> = [];
      closed = false;
      constructor(
        readonly url: string,
        readonly protocols: string[],
      ) {
        sockets.push(this);
        setTimeout(() => (mode === 'refuse' ? this.drop() : this.onopen?.()), 0);
      }
      send(message: Uint8Array) {
        if (this.closed) return;
        const n = message[0];
        const handle = Buffer.from(message.subarray(1, 1 + n)).toString();
        const offset = Number(new DataView(message.buffer, message.byteOffset).getBigUint64(1 + n));
        const bytes = Buffer.from(message.subarray(1 + n + 8));
        this.pieces++;
        const answer = () => {
          if (this.closed) return;
          if (offset === failing) return this.onmessage?.({ data: 'failed: 無法儲存接收檔案: No space left on device' });
          files.get(handle)!.parts.push([offset, bytes]);
          this.onmessage?.({ data: 'ok' });
        };
        if (mode === 'hold') this.held.push(answer);
        else setTimeout(answer, 0);
      }
      close() {
        this.closed = true;
      }
      drop() {
        this.closed = true;
        this.onerror?.();
        this.onclose?.();
      }
    }

    beforeEach(() => {
      sockets = [];
      mode = 'open';
      failing = null;
      vi.stubGlobal('WebSocket', FakeSocket);
      const answers = bridge.invoke.getMockImplementation()!;
      bridge.invoke.mockImplementation(async (cmd: string, args?: unknown) =>
        cmd === 'received_file_socket' ? { port: 40_123, key: KEY } : answers(cmd, args),
      );
    });

    const bridge_pieces = () => bridge.calls.filter((c) => c === 'invoke:append_received_file').length;

    it('sends the pieces as bytes with the key offered as a subprotocol, never in the URL, and nothing through the bridge', async () => {
      const bytes = test_bytes(2_500_000);
      start('t1', bytes.length);
      await settle();
      send_frames(bytes, 0, (k, n) => ((k ^ 1) < n ? k ^ 1 : k));
      control.receive(JSON.stringify({ action: 'end', id: 't1' }));
      await until(() => replies().some((m) => m.action === 'complete'), 'the complete reply');
      expect(sockets).toHaveLength(1);
      expect(sockets[0].url).toBe('ws://127.0.0.1:40123/receive');
      expect(sockets[0].protocols).toEqual(['ovra-receive', `key.${KEY}`]);
      expect(sockets[0].binaryType).toBe('arraybuffer');
      expect(bridge_pieces()).toBe(0);
      expect(same_bytes(written('h1'), bytes)).toBe(true);
      expect(files.get('h1')!.done).toBe(true);
    });

    it('keeps at most the bound of pieces unanswered, and goes on through the bridge when the socket closes', async () => {
      mode = 'hold';
      const bytes = test_bytes(100 * 61_424);
      start('t1', bytes.length);
      await settle();
      send_frames(bytes, 0);
      control.receive(JSON.stringify({ action: 'end', id: 't1' }));
      await until(() => sockets[0]?.pieces === 64, 'sixty-four pieces on their way', 2_000);
      for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
      expect(sockets[0].pieces).toBe(64);
      // Half of them are answered, then the socket goes with the rest unanswered.
      sockets[0].held.splice(0, 32).forEach((answer) => answer());
      await until(() => sockets[0].pieces === 96, 'room taken again');
      sockets[0].drop();
      await until(() => replies().some((m) => m.action === 'complete'), 'the complete reply');
      expect(same_bytes(written('h1'), bytes)).toBe(true);
      expect(bridge_pieces()).toBe(100 - 32);
      expect(files.get('h1')!.done).toBe(true);
    });

    it('saves through the bridge when the socket does not open', async () => {
      mode = 'refuse';
      const bytes = test_bytes(300_000);
      start('t1', bytes.length);
      await settle();
      send_frames(bytes, 0);
      control.receive(JSON.stringify({ action: 'end', id: 't1' }));
      await until(() => replies().some((m) => m.action === 'complete'), 'the complete reply');
      expect(sockets).toHaveLength(1);
      expect(same_bytes(written('h1'), bytes)).toBe(true);
      expect(bridge_pieces()).toBeGreaterThan(0);
    });

    it('a piece the program could not write fails the receive: no complete, the file never finished', async () => {
      failing = 61_424;
      const bytes = test_bytes(10 * 61_424);
      start('t1', bytes.length);
      await settle();
      send_frames(bytes, 0);
      control.receive(JSON.stringify({ action: 'end', id: 't1' }));
      await until(() => page.progress.current_progress()?.status === 'failed', 'the failed box');
      expect(replies().some((m) => m.action === 'complete')).toBe(false);
      expect(bridge.calls).not.toContain('invoke:finish_received_file');
      expect(bridge_pieces()).toBe(0);
    });
  });
});

// The sender starts the same file again (its retry after a lane closed) while the receiver's
// writes are still under way: one chain must write the file, the resume must name what was really
// written, and complete must follow the last write.
describe('a new start of the same file while writes are in flight', () => {
  const slow = () => new Promise((r) => setTimeout(r, 2));

  interface Store {
    bytes(): Uint8Array;
    written(): number;
    events: string[];
  }

  // The browser's save picker: writes at a position, each a moment long.
  function browser_sink(size: number): Store {
    const file = new Uint8Array(size);
    let written = 0;
    const events: string[] = [];
    vi.stubGlobal('showSaveFilePicker', async () => ({
      createWritable: async () => ({
        write: async ({ position, data }: { position: number; data: Uint8Array }) => {
          await slow();
          file.set(data, position);
          written += data.byteLength;
          events.push('write');
        },
        close: async () => void events.push('close'),
        abort: async () => void events.push('abort'),
      }),
    }));
    return { bytes: () => file, written: () => written, events };
  }

  // The desktop program: the host's file, appended to in pieces, each call a moment long.
  function host_pieces(): Store {
    set_agent(DESKTOP_UA);
    const parts: [number, Buffer][] = [];
    const events: string[] = [];
    install_bridge({
      open_received_file: () => 'h1',
      append_received_file: async (args) => {
        await slow();
        if (events.includes('finish')) events.push('append after finish');
        const { offset, data } = args as { offset: number; data: string };
        parts.push([offset, Buffer.from(data, 'base64')]);
        events.push('write');
        return null;
      },
      finish_received_file: async () => {
        events.push('finish');
        return '/home/u/Downloads/ovra-transfers/b_c_.bin';
      },
      discard_received_file: () => null,
    });
    const bytes = () => new Uint8Array(placed(parts));
    return { bytes, written: () => bytes().length, events };
  }

  it.each([
    ['the browser save picker', browser_sink, 400_000, 13_000],
    ['the host file in pieces', host_pieces, 4_000_000, 500_000],
  ])('stores exactly the sent bytes through %s', async (_name, make, SIZE, piece) => {
    await wire();
    const store = make(SIZE);
    const bytes = test_bytes(SIZE);
    start('t1', SIZE);
    await settle();
    // Frames ahead of the first: many pieces become ready at once and are written one by one.
    const ahead = Math.floor(SIZE * 0.75);
    for (let at = piece; at < ahead; at += piece) lanes[1].receive(frame(bytes, at, Math.min(at + piece, ahead)));
    lanes[0].receive(frame(bytes, 0, piece));
    await new Promise((r) => setTimeout(r, 3));
    start('t2', SIZE);
    await until(() => replies().some((m) => m.id === 't2' && m.action === 'resume'), 'the resume of t2');
    const resume = replies().find((m) => m.id === 't2' && m.action === 'resume')!;
    const offset = Number(resume.offset);
    // The save picker keeps nothing in memory: the resume names what it has written.
    if (make === browser_sink) expect(offset).toBe(store.written());
    for (let at = offset; at < SIZE; at += 50_000) lanes[2].receive(frame(bytes, at, Math.min(at + 50_000, SIZE)));
    control.receive(JSON.stringify({ action: 'end', id: 't2' }));
    await until(() => replies().some((m) => m.action === 'complete'), 'complete', 10_000);
    await settle();
    expect(replies().filter((m) => m.action === 'complete')).toEqual([expect.objectContaining({ id: 't2', size: SIZE })]);
    expect(same_bytes(store.bytes(), bytes)).toBe(true);
    expect(store.events).not.toContain('append after finish');
    expect(store.events.slice(-1)[0]).toMatch(/close|finish/);
  });
});
