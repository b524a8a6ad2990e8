import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeWebSocket } from '../fixtures/fake_rtc';
import { page_markup, remove_bridge, restore_page_globals, silence_console } from '../fixtures/helpers';

async function load() {
  vi.resetModules();
  const socket = await import('../../src/signaling/socket');
  const device = await import('../../src/base/device_id');
  device.set_my_id('482917305');
  return socket;
}

const badge = () => document.getElementById('val-signaling-status') as HTMLElement;

beforeEach(() => {
  vi.useFakeTimers();
  remove_bridge();
  document.body.innerHTML = page_markup();
  FakeWebSocket.instances = [];
  vi.stubGlobal('WebSocket', FakeWebSocket);
  silence_console();
});
afterEach(() => {
  delete window.__SIGNALING_URL__;
  restore_page_globals();
});

describe('browser signaling client', () => {
  it('logs in on open to the overriding URL, then pings every 15 s', async () => {
    window.__SIGNALING_URL__ = 'wss://127.0.0.1:8443/ws';
    const socket = await load();
    socket.connect_signaling_socket();
    const ws = FakeWebSocket.last();
    expect(ws.url).toBe('wss://127.0.0.1:8443/ws');
    expect(badge().className).toBe('status-badge status-pending');
    ws.open();
    expect(badge().className).toBe('status-badge status-active');
    expect(ws.sent).toEqual(['{"type":"login","id":"482917305"}']);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(ws.sent.slice(1)).toEqual(['{"type":"ping"}', '{"type":"ping"}']);
  });

  it('a second connect while one is connecting only logs the skip', async () => {
    const socket = await load();
    socket.connect_signaling_socket();
    socket.connect_signaling_socket();
    expect(FakeWebSocket.instances).toHaveLength(1);
    expect(console.log).toHaveBeenCalledWith('[Signaling] Existing WebSocket is still active; skipping duplicate init.');
  });

  it('retries after 5, 10, 20, 40, 60, 60 s and starts at 5 again after an open', async () => {
    const socket = await load();
    socket.connect_signaling_socket();
    const waits: number[] = [];
    for (let attempt = 0; attempt < 6; attempt++) {
      const ws = FakeWebSocket.last();
      ws.fail();
      expect(badge().className).toBe('status-badge status-inactive');
      const before = FakeWebSocket.instances.length;
      let waited = 0;
      while (FakeWebSocket.instances.length === before) {
        await vi.advanceTimersByTimeAsync(1_000);
        waited += 1;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([5, 10, 20, 40, 60, 60]);
    FakeWebSocket.last().open();
    FakeWebSocket.last().close();
    await vi.advanceTimersByTimeAsync(4_999);
    const count = FakeWebSocket.instances.length;
    await vi.advanceTimersByTimeAsync(1);
    expect(FakeWebSocket.instances.length).toBe(count + 1);
  });

  it('a tick more than 25 s late (a suspended page) closes the socket and reconnects', async () => {
    const socket = await load();
    socket.connect_signaling_socket();
    const ws = FakeWebSocket.last();
    ws.open();
    vi.setSystemTime(Date.now() + 40_000);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(ws.readyState).toBe(FakeWebSocket.CLOSED);
    expect(ws.sent).toEqual(['{"type":"login","id":"482917305"}']);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(FakeWebSocket.instances).toHaveLength(2);
  });

  it('a replaced socket that closes late leaves the badge and the schedule alone', async () => {
    const socket = await load();
    socket.connect_signaling_socket();
    const stale = FakeWebSocket.last();
    stale.readyState = FakeWebSocket.CLOSING;
    socket.connect_signaling_socket();
    FakeWebSocket.last().open();
    stale.close();
    expect(badge().className).toBe('status-badge status-active');
    await vi.advanceTimersByTimeAsync(120_000);
    expect(FakeWebSocket.instances).toHaveLength(2);
  });

  it('frames that are not JSON objects are dropped; others mark the badge online and are dispatched', async () => {
    const socket = await load();
    const dispatch = await import('../../src/signaling/dispatch');
    const seen: unknown[] = [];
    dispatch.on_signaling_message('pong', (m) => void seen.push(m));
    socket.connect_signaling_socket();
    const ws = FakeWebSocket.last();
    ws.open();
    ws.receive('not json');
    ws.receive('[1]');
    ws.receive('{"type":"pong"}');
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([{ type: 'pong' }]);
  });
});

describe('send_signaling', () => {
  it('uses the open socket, else fails with "signaling_offline" in a browser', async () => {
    const socket = await load();
    const { send_signaling } = await import('../../src/signaling/send');
    await expect(send_signaling({ type: 'ping' })).rejects.toThrow('signaling_offline');
    socket.connect_signaling_socket();
    FakeWebSocket.last().open();
    await send_signaling({ type: 'ping' });
    expect(FakeWebSocket.last().sent.at(-1)).toBe('{"type":"ping"}');
  });
});
