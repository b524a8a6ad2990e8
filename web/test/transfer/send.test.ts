// The page's sender against a scripted receiver over fake channels: frames over the lanes or the
// legacy channel, never larger than the channel takes, resume, a lane that closes, a cancel from the
// peer, and the three attempts of a queue send.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { restore_page_globals, silence_console } from '../fixtures/helpers';
import { ScriptedReceiver, load_transfer_page, open_channel, same_bytes, test_bytes, test_file, type Wired } from '../fixtures/transfer_page';

let page: Awaited<ReturnType<typeof load_transfer_page>>;
let control: Wired;
let lanes: Wired[];
let peer: ScriptedReceiver;

function item(bytes: Uint8Array, name = 'data.bin') {
  return page.queue.browser_item(test_file(name, bytes));
}

async function wire(max_message_size?: number) {
  page = await load_transfer_page();
  control = open_channel('file-transfer-control', max_message_size);
  lanes = [0, 1, 2].map((k) => open_channel(`file-transfer-data-${k}`, max_message_size));
  page.channels.bind_transfer_control_channel(control);
  lanes.forEach((lane) => page.channels.bind_transfer_data_lane(lane));
  peer = new ScriptedReceiver(control, lanes);
}

beforeEach(() => silence_console());
afterEach(restore_page_globals);

describe('one attempt', () => {
  beforeEach(() => wire());

  it('sends a file over the three lanes in turn and finishes on the receiver complete', async () => {
    const bytes = test_bytes(300_000);
    expect(await page.send.send_file_offset_v1(item(bytes), control)).toBe(true);
    expect(same_bytes(peer.files.values().next().value!.bytes, bytes)).toBe(true);
    const start = peer.messages[0];
    expect(Object.keys(start)).toEqual(['action', 'id', 'name', 'size', 'fingerprint', 'protocol']);
    expect(start).toMatchObject({ name: 'data.bin', size: 300_000, fingerprint: 'data.bin-300000-1700000000000', protocol: 'offset-v1' });
    expect(peer.frames.map((f) => f.lane)).toEqual(peer.frames.map((_, k) => `file-transfer-data-${k % 3}`));
    expect(peer.frames[0]).toMatchObject({ offset: 0, length: 32 * 1024 });
    expect(peer.messages.map((m) => m.action)).toEqual(['start', 'end']);
    const shown = page.progress.current_progress()!;
    expect(shown).toMatchObject({ status: 'complete', name: 'saved.bin', transferred: 300_000, detail: 'Downloads/ovra-transfers/saved.bin' });
  });

  it('resumes where the receiver holds the file, and sends nothing for a held or empty file', async () => {
    peer.resume_with = 100_000;
    const bytes = test_bytes(150_000);
    expect(await page.send.send_file_offset_v1(item(bytes), control)).toBe(true);
    expect(Math.min(...peer.frames.map((f) => f.offset))).toBe(100_000);
    for (const [size, resume] of [[1000, 5000], [0, 0]]) {
      peer.frames = [];
      peer.resume_with = resume;
      expect(await page.send.send_file_offset_v1(item(test_bytes(size), `f${size}`), control)).toBe(true);
      expect(peer.frames).toEqual([]);
    }
  });

  it('a peer cancel of the running attempt aborts it and shows it cancelled', async () => {
    peer.answer_complete = false;
    const sending = page.send.send_file_offset_v1(item(test_bytes(10_000)), control);
    await vi.waitFor(() => expect(peer.messages.some((m) => m.action === 'end')).toBe(true));
    control.receive(JSON.stringify({ action: 'cancel', id: peer.messages[0].id }));
    expect(await sending).toBe(false);
    expect(page.progress.current_progress()?.status).toBe('cancelled');
  });

  it('a peer cancel that says why shows the attempt failed with the reason at once', async () => {
    peer.answer_complete = false;
    const sending = page.send.send_file_offset_v1(item(test_bytes(10_000)), control);
    await vi.waitFor(() => expect(peer.messages.some((m) => m.action === 'end')).toBe(true));
    control.receive(JSON.stringify({ action: 'cancel', id: peer.messages[0].id, reason: 'cannot write the file: No space left on device' }));
    expect(await sending).toBe(false);
    expect(page.progress.current_progress()).toMatchObject({
      status: 'failed',
      detail: 'Transfer failed: cannot write the file: No space left on device',
    });
  });
});

it('keeps every frame within a small maximum message size', async () => {
  await wire(1_000);
  const bytes = test_bytes(20_000);
  expect(await page.send.send_file_offset_v1(item(bytes), control)).toBe(true);
  expect(Math.max(...peer.frames.map((f) => f.message_bytes))).toBe(1_000);
  expect(same_bytes(peer.files.values().next().value!.bytes, bytes)).toBe(true);
});

it('sends a legacy transfer on the legacy channel alone', async () => {
  page = await load_transfer_page();
  const legacy = open_channel('file-transfer');
  const lane = open_channel('file-transfer-data-0');
  page.channels.bind_transfer_control_channel(legacy);
  page.channels.bind_transfer_data_lane(lane);
  peer = new ScriptedReceiver(legacy, [lane]);
  expect(await page.send.send_file_offset_v1(item(test_bytes(70_000)), legacy)).toBe(true);
  expect(new Set(peer.frames.map((f) => f.lane))).toEqual(new Set(['file-transfer']));
});

describe('queue send', () => {
  beforeEach(() => wire());

  it('a lane that closes mid-file asks for repair, and the next attempt resumes on the channel the getter gives', async () => {
    const events: string[] = [];
    for (const name of ['file-transfer-transport-stalled', 'file-transfer-channel-reset-needed']) {
      window.addEventListener(name, () => events.push(name));
    }
    const bytes = test_bytes(600_000);
    const queued = item(bytes);
    page.queue.add_to_queue([queued]);
    // The lane goes once 200 KB went out; the repaired set has three fresh lanes.
    const fresh = [0, 1, 2].map((k) => open_channel(`file-transfer-data-recovery-1-${k}`));
    let cut = false;
    const first_lane_send = lanes[1].on_send!;
    lanes[1].on_send = (data) => {
      first_lane_send(data);
      if (!cut && peer.frames.reduce((n, f) => n + f.length, 0) > 200_000) {
        cut = true;
        setTimeout(() => lanes[1].close(), 0);
      }
    };
    const getter = () => {
      if (!cut) return control;
      fresh.forEach((lane) => page.channels.bind_transfer_data_lane(lane));
      const again = new ScriptedReceiver(control, fresh);
      again.files = peer.files;
      peer = again;
      return control;
    };
    let calls = 0;
    const sent = await page.send.send_queued_files([queued], control, () => (calls++ === 0 ? getter() : control), null);
    expect(sent).toBe(true);
    expect(events).toEqual(['file-transfer-transport-stalled', 'file-transfer-channel-reset-needed']);
    const starts = peer.messages.filter((m) => m.action === 'start');
    expect(starts).toHaveLength(1);
    expect(Math.min(...peer.frames.map((f) => f.offset))).toBeGreaterThan(0);
    expect(same_bytes(peer.files.values().next().value!.bytes, bytes)).toBe(true);
    expect(page.queue.queued_items()).toEqual([]);
  });

  it('stops after the third failed attempt and leaves the file queued', async () => {
    peer.answer_complete = false;
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const queued = item(test_bytes(1_000));
    page.queue.add_to_queue([queued]);
    const sending = page.send.send_queued_files([queued], control, () => control, null);
    for (let i = 0; i < 3; i++) {
      await vi.waitFor(() => expect(peer.messages.filter((m) => m.action === 'end')).toHaveLength(i + 1));
      await vi.advanceTimersByTimeAsync(120_001);
    }
    expect(await sending).toBe(false);
    expect(peer.messages.filter((m) => m.action === 'start')).toHaveLength(3);
    expect(page.progress.current_progress()).toMatchObject({ status: 'failed', detail: 'Remote save was not confirmed. Please check the receiver.' });
    expect(page.queue.queued_items()).toEqual([queued]);
  });
});

it('a file that can no longer be read fails its attempts, cancels them at the peer and ends transfer priority', async () => {
  await wire();
  const priority: boolean[] = [];
  window.addEventListener('file-transfer-priority-change', (e) => priority.push((e as CustomEvent<{ active: boolean }>).detail.active));
  // The file was changed after it was chosen: its first block reads, the next does not.
  const file = test_file('moved.bin', test_bytes(2_500_000));
  const slice = file.slice.bind(file);
  let reads = 0;
  Object.defineProperty(file, 'slice', {
    value: (...args: Parameters<Blob['slice']>) => {
      const part = slice(...args);
      if (reads++ === 0) return part;
      return { arrayBuffer: () => Promise.reject(new DOMException('The file could not be read', 'NotReadableError')) };
    },
  });
  const queued = page.queue.browser_item(file);
  page.queue.add_to_queue([queued]);
  const sent = await page.send.send_queued_files([queued], control, () => control, null);
  expect(sent).toBe(false);
  const starts = peer.messages.filter((m) => m.action === 'start').map((m) => m.id);
  expect(starts.length).toBeGreaterThan(0);
  expect(peer.messages.filter((m) => m.action === 'cancel').map((m) => m.id)).toEqual(starts);
  expect(page.progress.current_progress()).toMatchObject({ status: 'failed', detail: expect.stringMatching(/^Transfer failed: .*could not be read$/) });
  expect(page.state.transfer).toMatchObject({ current_send: null, transfer_running: false });
  expect(priority.at(-1)).toBe(false);
  expect(page.queue.queued_items()).toEqual([queued]);
});
