import { describe, expect, it, vi } from 'vitest';
import { FakePeer } from '../fixtures/fake_rtc';
import { el, fresh_page_per_test, HOST, load_call_page, type CallPage } from '../fixtures/call_page';

let page: CallPage;

fresh_page_per_test();

// A call whose connection came up with every channel open.
async function connected_call(): Promise<FakePeer> {
  page = await load_call_page('desktop', { toggle_privacy_mode: () => 'privacy_mode_disabled' });
  await page.call.startCall(HOST, 'pa-ss');
  const pc = FakePeer.last();
  el('remote-video-container').style.display = 'block';
  pc.open_channels();
  pc.set_state('connected', 'connected');
  return pc;
}

const offers = () => page.sent().filter((m) => m.type === 'offer').length;
const on_dashboard = () => el('remote-video-container').style.display === 'none';

describe('disconnected', () => {
  it('after 20 s with everything closed: the connection is closed and the dashboard shown', async () => {
    const pc = await connected_call();
    pc.channels.forEach((c) => c.close());
    pc.set_state('disconnected', 'disconnected');
    expect(el('txt-btn-connect').textContent).toBe('Disconnected');
    expect(el('remote-video-container').style.filter).toBe('grayscale(100%) opacity(50%)');
    await vi.advanceTimersByTimeAsync(19_999);
    expect(on_dashboard()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(on_dashboard()).toBe(true);
    expect(pc.closed).toBe(true);
  });

  it('after 20 s with a channel still open: the transport is rebuilt instead', async () => {
    const pc = await connected_call();
    pc.set_state('disconnected', 'disconnected');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(offers()).toBe(2);
    expect(on_dashboard()).toBe(false);
  });

  it('a rebuild during the grace is judged by its own set-up time-out, not by the old grace', async () => {
    const pc = await connected_call();
    pc.set_state('disconnected', 'disconnected');
    await vi.advanceTimersByTimeAsync(10_000);
    (await import('../../src/call/rebuild')).rebuild_transport('test');
    await vi.advanceTimersByTimeAsync(0);
    const rebuilt = FakePeer.last();
    expect(rebuilt).not.toBe(pc);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(rebuilt.closed).toBe(false);
    expect(on_dashboard()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(rebuilt.restarts).toBe(1);
  });

  it('a connection back within the grace relabels itself connected', async () => {
    const pc = await connected_call();
    pc.set_state('disconnected', 'disconnected');
    pc.connectionState = 'connected';
    pc.iceConnectionState = 'connected';
    await vi.advanceTimersByTimeAsync(20_000);
    expect(el('txt-btn-connect').textContent).toBe('Connected (P2P)');
    expect(el('remote-video-container').style.filter).toBe('none');
  });

  it('an open file picker stretches the grace to 180 s', async () => {
    const pc = await connected_call();
    pc.channels.forEach((c) => c.close());
    window.__fileTransferPickerActive = true;
    pc.set_state('disconnected', 'disconnected');
    await vi.advanceTimersByTimeAsync(179_999);
    expect(on_dashboard()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(on_dashboard()).toBe(true);
  });

  it('a lost connection switches privacy mode off on this machine', async () => {
    const pc = await connected_call();
    (el('chk-privacy-mode') as HTMLInputElement).checked = true;
    pc.set_state('disconnected', 'disconnected');
    expect((el('chk-privacy-mode') as HTMLInputElement).checked).toBe(false);
    expect(page.bridge?.invoke).toHaveBeenCalledWith('toggle_privacy_mode', { enable: false });
  });
});

describe('failed', () => {
  it('asks for an ICE restart; still failed 10 s later gives the notice once', async () => {
    const pc = await connected_call();
    pc.set_state('failed', 'disconnected');
    expect(pc.restarts).toBe(1);
    expect(alert).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(alert).toHaveBeenCalledTimes(1);
    expect(on_dashboard()).toBe(true);
    expect(pc.closed).toBe(true);
  });

  it('failed after disconnected: the failure verdict decides, the grace never calls again', async () => {
    const pc = await connected_call();
    pc.set_state('disconnected', 'disconnected');
    await vi.advanceTimersByTimeAsync(12_000);
    pc.set_state('failed');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(offers()).toBe(1);
    expect(alert).toHaveBeenCalledTimes(1);
    expect(on_dashboard()).toBe(true);
  });

  it('a call whose set-up timed out while still connecting ends in the notice', async () => {
    page = await load_call_page('desktop');
    await page.call.startCall(HOST, 'pa-ss');
    const pc = FakePeer.last();
    pc.set_state('connecting', 'checking');
    await vi.advanceTimersByTimeAsync(15_000);
    expect(pc.restarts).toBe(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(alert).toHaveBeenCalledTimes(1);
    expect(pc.closed).toBe(true);
    expect((page.current()?.target ?? null)).toBeNull();
  });

  it('a restart that recovers within 10 s keeps the call', async () => {
    const pc = await connected_call();
    pc.set_state('failed', 'disconnected');
    pc.set_state('connected', 'connected');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(alert).not.toHaveBeenCalled();
    expect(on_dashboard()).toBe(false);
  });

  it('a second failure during the restart gives the notice at once, and the verdict never repeats it', async () => {
    const pc = await connected_call();
    pc.iceConnectionState = 'failed';
    pc.oniceconnectionstatechange?.();
    pc.set_state('failed');
    expect(pc.restarts).toBe(1);
    expect(alert).toHaveBeenCalledTimes(1);
    expect(alert).toHaveBeenCalledWith(expect.stringMatching(/^P2P connection failed/));
    await vi.advanceTimersByTimeAsync(30_000);
    expect(alert).toHaveBeenCalledTimes(1);
  });

  it('the notice makes the relay button pulse for 5 s', async () => {
    const pc = await connected_call();
    const button = el('btn-fix-network');
    pc.set_state('failed', 'disconnected');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(button.classList.contains('pulse-highlight')).toBe(true);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(button.classList.contains('pulse-highlight')).toBe(false);
  });

  it('with a file picker open the verdict waits 180 s', async () => {
    const pc = await connected_call();
    window.__fileTransferPickerActive = true;
    pc.set_state('failed', 'disconnected');
    expect(pc.restarts).toBe(0);
    window.__fileTransferPickerActive = false;
    await vi.advanceTimersByTimeAsync(180_000);
    expect(pc.restarts).toBe(1);
  });

  it("the host closing its own channel ends the call at once, without calling it back", async () => {
    const pc = await connected_call();
    const { FakeChannel } = await import('../fixtures/fake_rtc');
    const hosts = new FakeChannel('system-control');
    pc.ondatachannel?.({ channel: hosts });
    hosts.open();
    (await import('../../src/call/health')).start_input_health_monitor(page.current()!);
    pc.channels.forEach((c) => c.close());
    hosts.close();
    expect(on_dashboard()).toBe(true);
    expect(pc.closed).toBe(true);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(offers()).toBe(1);
  });

  it('closed returns to the dashboard at once', async () => {
    const pc = await connected_call();
    pc.set_state('closed');
    expect(on_dashboard()).toBe(true);
    expect((page.current()?.target ?? null)).toBeNull();
  });
});

describe('input health', () => {
  // Connecting starts the monitor: a call whose picture never arrives is watched all the same.
  async function monitored(): Promise<FakePeer> {
    const pc = await connected_call();
    // A second connect (back after a grace) starts no second monitor.
    pc.set_state('disconnected', 'disconnected');
    pc.set_state('connected', 'connected');
    return pc;
  }
  const pings = (pc: FakePeer) => pc.channel('system-control').sent_json().filter((m) => m.type === 'input_ping');

  it('pings every 2 s; without any pong it never rebuilds', async () => {
    const pc = await monitored();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(pings(pc).length).toBe(30);
    expect(Object.keys(pings(pc)[0])).toEqual(['type', 'sentAt']);
    expect(offers()).toBe(1);
  });

  it('once a pong came, 7 s without one rebuild the call, at most once per 15 s', async () => {
    const pc = await monitored();
    await vi.advanceTimersByTimeAsync(2_000);
    pc.channel('system-control').receive({ type: 'input_pong', sentAt: 1 });
    await vi.advanceTimersByTimeAsync(7_000);
    expect(offers()).toBe(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(offers()).toBe(2);
    expect(console.warn).toHaveBeenCalledWith(
      '[WebRTC] Rebuilding stalled interactive transport: input heartbeat timed out while the WebRTC connection looked connected',
    );
  });

  it("the host's file progress replies keep a call whose answers lag behind a slow upload; its silence does not", async () => {
    const pc = await monitored();
    await vi.advanceTimersByTimeAsync(2_000);
    pc.channel('system-control').receive({ type: 'input_pong', sentAt: 1 });
    // The answers stop coming (the pings wait behind the file's data), the progress replies go on.
    for (let i = 0; i < 30; i++) {
      await vi.advanceTimersByTimeAsync(2_000);
      pc.channel('file-transfer-control').receive({ action: 'progress', id: 'f', name: 'f.bin', received: i * 65_536, size: 1 << 30 });
    }
    expect(offers()).toBe(1);
    // A host that answers nothing at all on any channel still gets the call rebuilt.
    await vi.advanceTimersByTimeAsync(8_000);
    expect(offers()).toBe(2);
  });

  it.each([
    ['closed', 0, true],
    ['connecting', 6_000, true],
    ['connecting', 3_000, false],
  ] as const)('input-control %s %i ms after connected: rebuild %s', async (state, after, rebuilds) => {
    const pc = await monitored();
    const input = pc.channel('input-control');
    if (state === 'closed') input.close();
    else input.readyState = 'connecting';
    page.current()!.channels.input_control = input as unknown as RTCDataChannel;
    await vi.advanceTimersByTimeAsync(Math.max(after, 1_000));
    expect(offers() > 1).toBe(rebuilds);
  });

  it('a send buffer above 64 KiB for more than 2.5 s rebuilds once; the next only after 15 s', async () => {
    const pc = await monitored();
    pc.channel('input-control').bufferedAmount = 70_000;
    await vi.advanceTimersByTimeAsync(3_000);
    expect(offers()).toBe(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(offers()).toBe(2);
    expect(console.warn).toHaveBeenCalledWith('[WebRTC] Rebuilding stalled interactive transport: input-control backlog stuck at 70000 bytes');
  });
});

describe('the page going away', () => {
  it('ends the call and tells the host, which can end its session at once', async () => {
    const pc = await connected_call();
    window.dispatchEvent(new Event('pagehide'));
    expect(pc.channel('system-control').sent_json()).toEqual([{ type: 'session_disconnect', reason: 'page closed' }]);
    expect(pc.closed).toBe(true);
  });
});

describe('rebuild', () => {
  it('is refused while busy, within 15 s of the last, and for an offline pairing', async () => {
    await connected_call();
    const { rebuild_transport } = await import('../../src/call/rebuild');
    rebuild_transport('one');
    await vi.advanceTimersByTimeAsync(0);
    rebuild_transport('two');
    await vi.advanceTimersByTimeAsync(14_999);
    rebuild_transport('three');
    await vi.advanceTimersByTimeAsync(0);
    expect(offers()).toBe(2);
    // Only a call that came up is rebuilt, and a rebuilt one only once its picture moved.
    FakePeer.last().set_state('connected', 'connected');
    page.current()!.pictured = true;
    await vi.advanceTimersByTimeAsync(1);
    rebuild_transport('four');
    await vi.advanceTimersByTimeAsync(0);
    expect(offers()).toBe(3);
    // The replaced connection told the host why it went.
    expect(FakePeer.instances[0].channel('system-control').sent_json().at(-1)).toEqual({
      type: 'session_disconnect',
      reason: 'replaced by a new call',
    });
    // A new call from the dashboard has a throttle of its own.
    await page.call.startCall(HOST, 'pa-ss');
    FakePeer.last().set_state('connected', 'connected');
    rebuild_transport('five');
    await vi.advanceTimersByTimeAsync(0);
    expect(offers()).toBe(5);
    // An offline pairing (no password) is never rebuilt.
    await vi.advanceTimersByTimeAsync(30_000);
    await (await import('../../src/panels/pairing')).generate_offer();
    rebuild_transport('six');
    await vi.advanceTimersByTimeAsync(0);
    expect(offers()).toBe(5);
  });
});
