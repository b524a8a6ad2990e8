// Clipboard text in step with the host over the "clipboard" channel: pushes both ways without
// echoes, the tap-to-copy toast when the local clipboard refuses (remote text shown as text), the
// desktop poll, and a text too large for the channel.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DESKTOP_UA, install_bridge, page_markup, remove_bridge, restore_page_globals, set_agent, silence_console } from '../fixtures/helpers';
import { FakeChannel } from '../fixtures/fake_rtc';
import { install_call } from '../fixtures/call_page';

let sync: typeof import('../../src/transfer/clipboard_sync');
let channel: FakeChannel;
let local: string;
let writes: string[];

const pushes = () => channel.sent.map((s) => JSON.parse(String(s)));

function copy(text: string): void {
  const event = new Event('copy') as ClipboardEvent;
  Object.defineProperty(event, 'clipboardData', { value: { getData: (type: string) => (type === 'text/plain' ? text : '') } });
  document.dispatchEvent(event);
}

async function load(mode: 'desktop' | 'browser', write_ok = true) {
  vi.resetModules();
  document.body.innerHTML = page_markup();
  local = '';
  writes = [];
  if (mode === 'desktop') {
    set_agent(DESKTOP_UA);
    install_bridge({
      read_clipboard: () => local,
      write_clipboard: (args) => {
        if (!write_ok) throw 'clipboard busy';
        local = (args as { text: string }).text;
        writes.push(local);
        return null;
      },
    });
  } else {
    remove_bridge();
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText: () => Promise.reject(new Error('denied')), readText: () => Promise.reject(new Error('denied')) } });
  }
  const call = await install_call({ sctp: { maxMessageSize: 262_144 } });
  sync = await import('../../src/transfer/clipboard_sync');
  window._clipboardCleanup = undefined;
  channel = new FakeChannel('clipboard');
  // The call keeps the channel in its slot and hands it to the clipboard sync.
  call.channels.clipboard = channel as unknown as RTCDataChannel;
  sync.bind_clipboard_channel(channel as unknown as RTCDataChannel);
  channel.open();
}

beforeEach(() => silence_console());
afterEach(() => {
  window._clipboardCleanup?.();
  restore_page_globals();
});

describe('desktop program', () => {
  it('pushes each change of the local clipboard once, writes what the host pushes, and never sends it back', async () => {
    vi.useFakeTimers();
    await load('desktop');
    local = 'from here';
    await vi.advanceTimersByTimeAsync(1_500);
    await vi.advanceTimersByTimeAsync(1_500);
    expect(pushes()).toEqual([{ type: 'clipboard_push', text: 'from here' }]);
    channel.receive(JSON.stringify({ text: 'from the host', type: 'clipboard_push' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(writes).toEqual(['from the host']);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(pushes()).toHaveLength(1);
    for (const bad of [{ type: 'clipboard_push', text: '' }, { type: 'clipboard_push', text: 5 }, { type: 'other', text: 'x' }]) {
      channel.receive(JSON.stringify(bad));
    }
    channel.receive('not json');
    await vi.advanceTimersByTimeAsync(0);
    expect(writes).toHaveLength(1);
    // The channel's close stops the poll.
    channel.close();
    local = 'after close';
    await vi.advanceTimersByTimeAsync(3_000);
    expect(pushes()).toHaveLength(1);
  });

  it('a text above the channel limit is not sent: it is logged and the user is told', async () => {
    vi.useFakeTimers();
    await load('desktop');
    local = 'x'.repeat(1024 * 1024);
    await vi.advanceTimersByTimeAsync(1_500);
    await vi.advanceTimersByTimeAsync(1_500);
    expect(pushes()).toEqual([]);
    expect(document.querySelector('#toast-container .toast-msg')?.textContent).toBe(
      'The copied text is too large to send to the remote device (at most 256 KB).',
    );
    expect(vi.mocked(console.warn).mock.calls.filter(([line]) => String(line).includes('too large'))).toHaveLength(1);
  });
});

describe('browser', () => {
  it('sends what is copied in the page, each time', async () => {
    await load('browser');
    copy('abc');
    copy('abc');
    copy('');
    expect(pushes()).toEqual([{ type: 'clipboard_push', text: 'abc' }, { type: 'clipboard_push', text: 'abc' }]);
  });

  it('offers the host text in a toast when the clipboard refuses it, as text, cut at 30 characters', async () => {
    vi.useFakeTimers();
    await load('browser');
    const text = '<img src=x onerror="boom()"> and some more text';
    channel.receive(JSON.stringify({ type: 'clipboard_push', text }));
    await vi.advanceTimersByTimeAsync(0);
    const toast = document.getElementById('clipboard-toast')!;
    expect(toast.querySelector('img')).toBeNull();
    expect(toast.querySelector('b')!.textContent).toBe(text.slice(0, 30) + '…');
    expect(toast.textContent).toContain('點擊貼入本機剪貼板');
    channel.receive(JSON.stringify({ type: 'clipboard_push', text: 'x'.repeat(30) }));
    await vi.advanceTimersByTimeAsync(0);
    expect(document.querySelectorAll('#clipboard-toast')).toHaveLength(1);
    expect(document.querySelector('#clipboard-toast b')!.textContent).toBe('x'.repeat(30));
    await vi.advanceTimersByTimeAsync(6_000);
    expect(document.getElementById('clipboard-toast')).toBeNull();
  });
});
