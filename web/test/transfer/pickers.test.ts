// Choosing and sending files as the user does: drops anywhere on the page, the queue's Transfer,
// Escape and Cancel, the desktop program's host role sending through its host process (small files
// as one array, larger ones in base64 pieces), and the notices.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DESKTOP_UA, install_bridge, restore_page_globals, set_agent, silence_console, type FakeBridge } from '../fixtures/helpers';
import { ScriptedReceiver, load_transfer_page, open_channel, same_bytes, test_bytes, test_file, type Wired } from '../fixtures/transfer_page';

let page: Awaited<ReturnType<typeof load_transfer_page>>;
let pickers: typeof import('../../src/transfer/pickers');

function drag(type: string, files: File[] = []): Event {
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(event, 'dataTransfer', { value: { types: ['Files'], files } });
  window.dispatchEvent(event);
  return event;
}

function click(selector: string): void {
  document.querySelector<HTMLElement>(selector)!.click();
}

async function load(getter: () => RTCDataChannel | null) {
  page = await load_transfer_page();
  pickers = await import('../../src/transfer/pickers');
  window.__transferQueueEscBound = false;
  pickers.init_transfer_pickers(getter);
  pickers.init_transfer_cancel_buttons();
}

beforeEach(() => silence_console());
afterEach(restore_page_globals);

describe('with a channel of the page', () => {
  let control: Wired;
  let peer: ScriptedReceiver;
  beforeEach(async () => {
    control = open_channel('file-transfer-control');
    const lanes = [0, 1, 2].map((k) => open_channel(`file-transfer-data-${k}`));
    await load(() => control);
    page.channels.bind_transfer_control_channel(control);
    lanes.forEach((lane) => page.channels.bind_transfer_data_lane(lane));
    peer = new ScriptedReceiver(control, lanes);
  });

  it('dropped files are queued once, highlighted while dragged, and sent by Transfer; files dropped meanwhile stay', async () => {
    const zone = document.getElementById('file-drop-zone')!;
    expect(drag('dragenter').defaultPrevented).toBe(true);
    expect([zone.classList.contains('file-drop-zone-active'), document.body.classList.contains('file-transfer-dragging')]).toEqual([true, true]);
    drag('dragleave');
    expect(document.body.classList.contains('file-transfer-dragging')).toBe(false);
    const first = test_bytes(90_000);
    drag('drop', [test_file('one.bin', first), test_file('one.bin', first)]);
    expect(page.queue.queued_items()).toHaveLength(1);

    click('#file-transfer-queue [data-transfer-queue-send]');
    expect(page.state.transfer.queue_sending).toBe(true);
    drag('drop', [test_file('later.bin', test_bytes(10))]);
    await vi.waitFor(() => expect(page.state.transfer.queue_sending).toBe(false), { timeout: 5_000 });
    expect(same_bytes(peer.files.values().next().value!.bytes, first)).toBe(true);
    expect(page.queue.queued_items().map((i) => i.name)).toEqual(['later.bin']);
    expect(page.progress.current_progress()?.status).toBe('complete');
  });

  it('Escape leaves the queue alone while the pointer is locked, and otherwise cancels the send and empties it', async () => {
    peer.answer_complete = false;
    drag('drop', [test_file('a.bin', test_bytes(5_000))]);
    let locked: Element | null = document.body;
    Object.defineProperty(document, 'pointerLockElement', { configurable: true, get: () => locked });
    click('#session-file-transfer-queue [data-transfer-queue-send]');
    await vi.waitFor(() => expect(peer.messages.some((m) => m.action === 'end')).toBe(true));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(page.queue.queued_items()).toHaveLength(1);
    expect(page.state.transfer.queue_sending).toBe(true);
    locked = null;
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(page.queue.queued_items()).toEqual([]);
    expect(peer.messages[peer.messages.length - 1]).toEqual({ action: 'cancel', id: peer.messages[0].id });
    for (const box of document.querySelectorAll<HTMLElement>('[data-transfer-progress]')) expect(box.style.display).toBe('none');
  });
});

describe('in the desktop program host role', () => {
  let bridge: FakeBridge;
  let pieces: Array<{ id: string; offset: number; data: string }>;
  let running = 0;
  let most_running = 0;

  beforeEach(async () => {
    set_agent(DESKTOP_UA);
    pieces = [];
    most_running = 0;
    bridge = install_bridge({
      has_active_file_transfer_channel: () => true,
      send_selected_file_to_client: () => null,
      start_selected_file_send: () => ({ id: 's1', offset: 983_000 }),
      send_selected_file_piece: async (args) => {
        most_running = Math.max(most_running, ++running);
        await new Promise((r) => setTimeout(r, 1));
        running -= 1;
        pieces.push(args as { id: string; offset: number; data: string });
        return null;
      },
      finish_selected_file_send: () => null,
      cancel_active_file_transfer: () => null,
      dropped_transfer_files: () => [],
    });
    await load(() => null);
  });

  it('a dropped file the host saw come from its disk goes by path, with the picked file\'s progress; others go as bytes', async () => {
    const on_disk = test_file('video.mp4', test_bytes(2_000_000), 1_700_000_000_111);
    const other = test_file('notes.txt', test_bytes(10));
    const saw = [
      { name: 'video.mp4', path: '/home/u/video.mp4', size: 2_000_000, lastModified: 1_700_000_000_111 },
      { name: 'notes.txt', path: '/home/u/notes.txt', size: 11, lastModified: 1_700_000_000_000 },
    ];
    bridge.invoke.mockImplementation(async (cmd: string, args?: unknown) => {
      bridge.calls.push(`invoke:${cmd}`);
      if (cmd === 'dropped_transfer_files') return saw;
      if (cmd === 'send_file_to_client') {
        expect(page.progress.current_progress()).toMatchObject({ name: 'video.mp4', detail: 'Streaming from disk...' });
        return null;
      }
      if (cmd === 'send_selected_file_to_client') return null;
      if (cmd === 'has_active_file_transfer_channel') return true;
      throw `unexpected ${cmd} ${JSON.stringify(args)}`;
    });
    drag('drop', [on_disk, other]);
    expect(page.queue.queued_items().map((i) => i.name)).toEqual(['video.mp4', 'notes.txt']);
    click('#file-transfer-queue [data-transfer-queue-send]');
    await vi.waitFor(() => expect(page.state.transfer.queue_sending).toBe(false));
    const sends = bridge.invoke.mock.calls.filter(([cmd]) => cmd.startsWith('send_') || cmd.startsWith('start_'));
    expect(sends.map(([cmd, args]) => [cmd, (args as { path?: string; name?: string }).path ?? (args as { name: string }).name])).toEqual([
      ['send_file_to_client', '/home/u/video.mp4'],
      ['send_selected_file_to_client', 'notes.txt'],
    ]);
    expect(page.queue.queued_items()).toEqual([]);
  });

  it('a dropped file takes a host path only when it and the path agree alone on name, size and time', () => {
    const item = (name: string, size: number, lastModified: number) => page.queue.browser_item(test_file(name, test_bytes(size), lastModified));
    const at = (name: string, size: number, lastModified: number, path = `/d/${name}`) => ({ name, path, size, lastModified });
    const cases: Array<[string, ReturnType<typeof item>[], ReturnType<typeof at>[], (string | null)[]]> = [
      ['the same file', [item('a', 5, 7)], [at('a', 5, 7)], ['/d/a']],
      ['a time on one side only', [item('a', 5, 0)], [at('a', 5, 7)], ['/d/a']],
      ['another time', [item('a', 5, 7)], [at('a', 5, 8)], [null]],
      ['another size', [item('a', 5, 7)], [at('a', 6, 7)], [null]],
      ['not seen on disk (a folder, another program)', [item('a', 5, 7), item('b', 1, 7)], [at('b', 1, 7)], [null, '/d/b']],
      ['two paths alike', [item('a', 5, 7)], [at('a', 5, 7, '/x/a'), at('a', 5, 7, '/y/a')], [null]],
      ['two files alike', [item('a', 5, 7), item('a', 5, 7)], [at('a', 5, 7)], [null, null]],
    ];
    for (const [label, items, host, want] of cases) expect(page.host_transfer.match_dropped(items, host), label).toEqual(want);
  });

  it('sends a small file as one array and a larger one in pieces from where the receiver holds it', async () => {
    const small = test_bytes(100);
    const large = test_bytes(3_000_000);
    drag('drop', [test_file('small.txt', small), test_file('large.iso', large, 1_700_000_123_456)]);
    click('#file-transfer-queue [data-transfer-queue-send]');
    await vi.waitFor(() => expect(page.state.transfer.queue_sending).toBe(false), 10_000);
    const calls = bridge.invoke.mock.calls;
    const whole = calls.find(([cmd]) => cmd === 'send_selected_file_to_client')![1] as { name: string; bytes: number[] };
    expect(whole).toEqual({ name: 'small.txt', bytes: Array.from(small) });
    expect(calls.find(([cmd]) => cmd === 'start_selected_file_send')![1]).toEqual({ name: 'large.iso', size: 3_000_000, lastModified: 1_700_000_123_456 });
    // Pieces of one host frame, many on their way at once, each naming its offset.
    const offsets = Array.from({ length: Math.ceil((3_000_000 - 983_000) / 61_424) }, (_, k) => 983_000 + k * 61_424);
    expect(pieces.map((p) => p.offset).sort((a, b) => a - b)).toEqual(offsets);
    expect(most_running).toBeGreaterThan(8);
    const sent = Buffer.concat([...pieces].sort((a, b) => a.offset - b.offset).map((p) => Buffer.from(p.data, 'base64')));
    expect(same_bytes(sent, large.subarray(983_000))).toBe(true);
    expect(bridge.calls.indexOf('invoke:finish_selected_file_send')).toBeGreaterThan(bridge.calls.lastIndexOf('invoke:send_selected_file_piece'));
    expect(page.queue.queued_items()).toEqual([]);
  });

  it('a send the user cancelled ends quietly and leaves the file queued; a failure shows its text', async () => {
    drag('drop', [test_file('a.bin', test_bytes(10))]);
    bridge.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'has_active_file_transfer_channel') return true;
      throw cmd === 'send_selected_file_to_client' ? 'file_transfer_cancelled_by_user' : 'unexpected';
    });
    click('#file-transfer-queue [data-transfer-queue-send]');
    await vi.waitFor(() => expect(page.state.transfer.queue_sending).toBe(false));
    expect(page.progress.current_progress()?.status).not.toBe('failed');
    expect(page.queue.queued_items()).toHaveLength(1);

    bridge.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'has_active_file_transfer_channel') return true;
      throw '檔案傳輸通道尚未開啟';
    });
    click('#file-transfer-queue [data-transfer-queue-send]');
    await vi.waitFor(() => expect(page.state.transfer.queue_sending).toBe(false));
    expect(page.progress.current_progress()).toMatchObject({ status: 'failed', detail: 'Transfer failed: 檔案傳輸通道尚未開啟' });
  });

  it('with neither a channel of its own nor one on the host, the pick button says to connect first', async () => {
    bridge.invoke.mockImplementation(async () => false);
    vi.useFakeTimers({ shouldAdvanceTime: true });
    click('#btn-pick-transfer-files');
    await vi.waitFor(() => expect(document.querySelector('[data-transfer-filename]')!.textContent).toBe('Connect to a device first'));
    await vi.advanceTimersByTimeAsync(2_500);
    expect(document.querySelector<HTMLElement>('[data-transfer-progress]')!.style.display).toBe('none');
  });
});
