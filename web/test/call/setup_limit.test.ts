import { describe, expect, it, vi } from 'vitest';
import { FakePeer } from '../fixtures/fake_rtc';
import { el, flush, fresh_page_per_test, HOST, load_call_page, type CallPage } from '../fixtures/call_page';

let page: CallPage;

fresh_page_per_test();

const NOTICE = /^P2P connection failed\. .*Enable Relay Mode/;
const offers = () => page.sent().filter((m) => m.type === 'offer').length;
const on_dashboard = () => el('remote-video-container').style.display === 'none';

// How far a call gets on a path that never carries it; the set-up limit must end each one.
const STUCK: Array<[string, (pc: FakePeer) => Promise<void>]> = [
  ['the answer never arrives', async () => undefined],
  ['no candidate ever arrives (ICE stays "new")', async (pc) => {
    await page.receive({ type: 'answer', source: HOST, sdp: 'v=0 answer', sessionId: page.session_id() });
    pc.set_state('connecting', 'new');
  }],
  ['the checks never succeed (ICE stays "checking")', async (pc) => {
    await page.receive({ type: 'answer', source: HOST, sdp: 'v=0 answer', sessionId: page.session_id() });
    pc.set_state('connecting', 'checking');
  }],
  ['ICE connects but the connection never does', async (pc) => {
    pc.set_state('connecting', 'checking');
    pc.set_state('connecting', 'connected');
  }],
  ['ICE connects, then drops before the connection came up', async (pc) => {
    pc.set_state('connecting', 'connected');
    await vi.advanceTimersByTimeAsync(8_000);
    pc.set_state('disconnected', 'disconnected');
  }],
  ['a file picker is open while it is connecting', async (pc) => {
    window.__fileTransferPickerActive = true;
    pc.set_state('connecting', 'checking');
  }],
];

describe('the set-up limit', () => {
  it.each(STUCK)('%s: within 25 s the call ends with the relay notice, once, and is not called again', async (_, stuck) => {
    page = await load_call_page('desktop');
    const started = Date.now();
    await page.call.startCall(HOST, 'pa-ss');
    const pc = FakePeer.last();
    el('remote-video-container').style.display = 'block';
    await stuck(pc);
    await vi.advanceTimersByTimeAsync(started + 24_999 - Date.now());
    expect(alert).not.toHaveBeenCalled();
    expect(on_dashboard()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(vi.mocked(alert).mock.calls).toEqual([[expect.stringMatching(NOTICE)]]);
    expect(on_dashboard()).toBe(true);
    expect(pc.closed).toBe(true);
    expect(el('txt-btn-connect').textContent).toBe('Connect Now');
    await vi.advanceTimersByTimeAsync(300_000);
    expect(alert).toHaveBeenCalledTimes(1);
    expect(offers()).toBe(1);
  });

  it('runs from the call\'s start: an offer whose sending never returns still ends in the notice', async () => {
    page = await load_call_page('desktop', { send_custom_signaling_message: () => new Promise(() => undefined) });
    void page.call.startCall(HOST, 'pa-ss');
    await flush();
    const pc = FakePeer.last();
    await vi.advanceTimersByTimeAsync(25_000);
    expect(vi.mocked(alert).mock.calls).toEqual([[expect.stringMatching(NOTICE)]]);
    expect(pc.closed).toBe(true);
  });

  it('a call that never came up is not called again by its watches, which would start the limit afresh', async () => {
    page = await load_call_page('desktop');
    await page.call.startCall(HOST, 'pa-ss');
    FakePeer.last().set_state('connecting', 'connected');
    await vi.advanceTimersByTimeAsync(12_000);
    (await import('../../src/call/rebuild')).rebuild_transport('video has no decoded frames while ICE is connected');
    await vi.advanceTimersByTimeAsync(0);
    expect(offers()).toBe(1);
  });

  it('ends once the call is connected: a call that came up is kept past it', async () => {
    page = await load_call_page('desktop');
    await page.call.startCall(HOST, 'pa-ss');
    const pc = FakePeer.last();
    await vi.advanceTimersByTimeAsync(14_000);
    pc.open_channels();
    pc.set_state('connected', 'connected');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(alert).not.toHaveBeenCalled();
    expect(pc.closed).toBe(false);
    expect(el('txt-btn-connect').textContent).toBe('Connected (P2P)');
  });
});
