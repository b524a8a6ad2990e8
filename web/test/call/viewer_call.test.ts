import { describe, expect, it, vi } from 'vitest';
import { FakeChannel, FakePeer } from '../fixtures/fake_rtc';
import { el, flush, fresh_page_per_test, HOST, load_call_page, OTHER, type CallPage } from '../fixtures/call_page';

let page: CallPage;

fresh_page_per_test();

async function call(mode: 'desktop' | 'browser' = 'desktop'): Promise<FakePeer> {
  page = await load_call_page(mode);
  await page.call.startCall(HOST, 'pa-ss');
  return FakePeer.last();
}

describe('startCall', () => {
  it('creates the channels in order with their options, receive-only media, then sends the offer', async () => {
    const pc = await call();
    expect(pc.channels.map((c) => [c.label, c.options])).toEqual([
      ['input-control', { ordered: true, maxPacketLifeTime: 500 }],
      ['input-unreliable', { ordered: false, maxRetransmits: 0 }],
      ['system-control', { ordered: true }],
      ['file-transfer', { ordered: true }],
      ['file-transfer-control', { ordered: true }],
      ['file-transfer-data-0', { ordered: true }],
      ['file-transfer-data-1', { ordered: true }],
      ['file-transfer-data-2', { ordered: true }],
      ['clipboard', { ordered: true }],
    ]);
    expect(pc.channel('input-control').bufferedAmountLowThreshold).toBe(1024);
    expect(pc.transceivers).toEqual([
      ['video', { direction: 'recvonly' }],
      ['audio', { direction: 'recvonly' }],
    ]);
    const sid = page.session_id();
    expect(sid).toMatch(/^[0-9a-f-]{36}$/);
    expect(pc.__ovraSessionId).toBe(sid);
    expect(page.sent_texts()).toEqual([
      `{"type":"offer","target":"${HOST}","pin":"pa-ss","sdp":"v=0 offer","sessionId":"${sid}"}`,
    ]);
  });

  it('without a crypto UUID the session id is a time, a dash and a fraction', async () => {
    vi.spyOn(crypto, 'randomUUID').mockImplementation(undefined as never);
    Object.defineProperty(crypto, 'randomUUID', { value: undefined, configurable: true });
    try {
      await call();
      expect(page.session_id()).toMatch(/^\d{13}-0\.\d+$/);
    } finally {
      delete (crypto as { randomUUID?: unknown }).randomUUID;
    }
  });

  it('browser mode without an open signaling socket alerts and stays on the dashboard', async () => {
    page = await load_call_page('browser');
    page.socket.current_socket()?.close();
    await page.call.startCall(HOST, 'pa-ss');
    expect(alert).toHaveBeenCalledWith('Failed to connect to the signaling server. Please check your internet connection.');
    expect(FakePeer.instances).toHaveLength(0);
  });

  it('a failing offer is alerted with its text, and the half-made connection is closed', async () => {
    page = await load_call_page('desktop', {
      send_custom_signaling_message: () => {
        throw new Error('信令連線未建立');
      },
    });
    await page.call.startCall(HOST, 'pa-ss');
    expect(alert).toHaveBeenCalledWith('Failed to establish connection: 信令連線未建立');
    expect(FakePeer.last().closed).toBe(true);
    expect(page.peer()).toBeNull();
  });

  it('trickles local candidates; a gathering that never ends sends one "null" after 4 s', async () => {
    const pc = await call();
    const sid = page.session_id();
    pc.local_candidate({ candidate: 'candidate:1 1 udp 1 10.0.0.1 5000 typ host', sdpMid: '0', sdpMLineIndex: 0, usernameFragment: 'u' });
    pc.gather('gathering');
    await vi.advanceTimersByTimeAsync(3_999);
    expect(page.sent_texts().slice(1)).toEqual([
      `{"type":"ice","target":"${HOST}","candidate":"{\\"candidate\\":\\"candidate:1 1 udp 1 10.0.0.1 5000 typ host\\",\\"sdpMid\\":\\"0\\",\\"sdpMLineIndex\\":0,\\"usernameFragment\\":\\"u\\"}","sessionId":"${sid}"}`,
    ]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(page.sent().slice(2)).toEqual([{ type: 'ice', target: HOST, candidate: 'null', sessionId: sid }]);
  });

  it('a gathering that completes sends "null" through the handler and no cut-off follows', async () => {
    const pc = await call();
    pc.gather('gathering');
    pc.local_candidate(null);
    pc.gather('complete');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(page.sent().filter((m) => m.type === 'ice').map((m) => m.candidate)).toEqual(['null']);
  });

  it('a replaced connection sends nothing more', async () => {
    const old = await call();
    await page.call.startCall(HOST, 'pa-ss');
    const before = page.sent().length;
    old.local_candidate({ candidate: 'candidate:9', sdpMid: '0', sdpMLineIndex: 0 });
    expect(page.sent()).toHaveLength(before);
    expect(old.closed).toBe(true);
  });

  it('no connection within 15 s takes the failure path', async () => {
    const pc = await call();
    await vi.advanceTimersByTimeAsync(15_000);
    expect(pc.restarts).toBe(1);
    expect(el('txt-btn-connect').textContent).toBe('Connection Failed');
  });
});

describe('answer and host candidates', () => {
  it('candidates before the answer are held, then added in arrival order', async () => {
    const pc = await call();
    const sid = page.session_id();
    await page.receive({ type: 'ice', source: HOST, candidate: '{"candidate":"c1","sdpMid":"0","sdpMLineIndex":0}' });
    await page.receive({ type: 'ice', source: HOST, candidate: 'c2', sessionId: null });
    expect(pc.added).toEqual([]);
    await page.receive({ type: 'answer', source: HOST, sdp: 'v=0 answer', sessionId: sid });
    expect(pc.remoteDescription).toEqual({ type: 'answer', sdp: 'v=0 answer' });
    await page.receive({ type: 'ice', source: HOST, candidate: { candidate: 'c3', sdpMid: '0' } });
    expect(pc.added.map((c) => c.candidate)).toEqual(['c1', 'c2', 'c3']);
  });

  it("a late answer of the replaced call is dropped, and the new call's own applied", async () => {
    const old = await call();
    await page.call.startCall(HOST, 'pa-ss');
    const pc = FakePeer.last();
    await page.receive({ type: 'answer', source: HOST, sdp: 'late', sessionId: old.__ovraSessionId });
    expect(pc.remoteDescription).toBeNull();
    expect(console.warn).toHaveBeenCalledWith(
      `[WebRTC] Ignoring stale answer for session ${old.__ovraSessionId}; current=${pc.__ovraSessionId}`,
    );
    await page.receive({ type: 'answer', source: HOST, sdp: 'own', sessionId: pc.__ovraSessionId });
    expect(pc.remoteDescription?.sdp).toBe('own');
  });

  it.each([
    ['an answer of another session', { type: 'answer', source: HOST, sdp: 'x', sessionId: 'other' }],
    ['an answer from another device', { type: 'answer', source: OTHER, sdp: 'x' }],
    ['an answer without a sender', { type: 'answer', sdp: 'x' }],
  ])('drops %s', async (_what, message) => {
    const pc = await call();
    await page.receive(message);
    expect(pc.remoteDescription).toBeNull();
  });

  it('applies an answer without a session id; a second one in the wrong state is dropped', async () => {
    const pc = await call();
    await page.receive({ type: 'answer', source: HOST, sdp: 'first' });
    await page.receive({ type: 'answer', source: HOST, sdp: 'second' });
    expect(pc.remoteDescription?.sdp).toBe('first');
    expect(console.warn).toHaveBeenCalledWith('[WebRTC] Ignoring answer while signalingState=stable');
  });

  it.each([
    ['another session', { sessionId: 'other', candidate: 'c' }],
    ['another device', { source: OTHER, candidate: 'c' }],
    ['the text "null"', { candidate: 'null' }],
    ['an empty text', { candidate: '' }],
    ['null', { candidate: null }],
    ['no candidate', {}],
    ['an object without candidate fields', { candidate: '{"foo":1}' }],
  ])('drops a candidate with %s', async (_what, fields) => {
    const pc = await call();
    await page.receive({ type: 'answer', source: HOST, sdp: 'a' });
    await page.receive({ type: 'ice', source: HOST, ...fields });
    expect(pc.added).toEqual([]);
  });
});

describe('signals a third device cannot give', () => {
  it("a login prompt stops the set-up time-out: the call waits for the user", async () => {
    const pc = await call();
    await page.receive({ type: 'login_required', source: HOST, platform: 'windows', reason: 'r' });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(pc.restarts).toBe(0);
    expect(alert).not.toHaveBeenCalled();
    expect(pc.closed).toBe(false);
  });

  it('a login prompt counts only from the called host during a call', async () => {
    page = await load_call_page('desktop');
    await page.receive({ type: 'login_required', source: HOST, platform: 'windows', reason: 'r' });
    expect(el('host-login-modal').style.display).toBe('none');
    await page.call.startCall(HOST, 'pa-ss');
    await page.receive({ type: 'login_required', source: OTHER, platform: 'windows', reason: 'r' });
    expect(el('host-login-modal').style.display).toBe('none');
    await page.receive({ type: 'login_required', source: HOST, platform: 'windows', reason: 'r' });
    expect(el('host-login-modal').style.display).toBe('flex');
  });

  it.each([
    ['Target offline', 'The remote device is offline. Please make sure the device ID is correct.'],
    ['Connection rejected: Invalid Password', 'Connection rejected: PIN verification failed or remote host denied access.'],
  ])('an error "%s" from the server or the called host shows its notice for 3 s', async (text, notice) => {
    const pc = await call();
    await page.receive({ type: 'error', source: OTHER, message: text });
    expect((page.current()?.target ?? null)).toBe(HOST);
    expect(pc.closed).toBe(false);
    await page.receive({ type: 'error', message: text });
    expect(el('txt-btn-connect').textContent).toBe(notice);
    expect(el('btn-connect').style.background).toBe('rgb(231, 76, 60)');
    expect(pc.closed).toBe(true);
    expect((page.current()?.target ?? null)).toBeNull();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(el('txt-btn-connect').textContent).toBe('Connect Now');
    expect(el('btn-connect').style.background).toBe('');
  });

  it('an error with no call in progress changes nothing', async () => {
    page = await load_call_page('desktop');
    await page.receive({ type: 'error', message: 'Target offline' });
    expect(el('txt-btn-connect').textContent).toBe('Connect Now');
  });
});

describe('channels the host opens', () => {
  // A connected call whose host opened its own "system-control", with the heartbeat running.
  async function call_with_hosts_channel(): Promise<{ pc: FakePeer; hosts: FakeChannel }> {
    const pc = await call();
    pc.open_channels();
    const hosts = new FakeChannel('system-control');
    pc.ondatachannel?.({ channel: hosts });
    hosts.open();
    pc.set_state('connected', 'connected');
    (await import('../../src/call/health')).start_input_health_monitor(page.current()!);
    return { pc, hosts };
  }

  it("the host's system-control replaces the page's own and carries the heartbeat", async () => {
    const { pc, hosts } = await call_with_hosts_channel();
    const own = pc.channel('system-control');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(hosts.sent_json()[0]).toMatchObject({ type: 'input_ping' });
    expect(own.sent).toEqual([]);
    hosts.receive({ type: 'monitor_list', current: 1, monitors: [{ name: 'A' }, { name: 'B' }, { name: 'C' }] });
    expect(el('btn-switch-monitor').textContent).toBe('🖥️ B');
    expect(el('btn-switch-monitor').style.display).toBe('block');
    hosts.receive({ type: 'host_info', os: 'windows' });
    expect(page.current()?.remote_os).toBe('windows');
  });

  it("once the host's channel replaced the page's own, a pong on the page's own counts for nothing", async () => {
    const { pc, hosts } = await call_with_hosts_channel();
    await vi.advanceTimersByTimeAsync(2_000);
    pc.channel('system-control').receive({ type: 'input_pong', sentAt: 1 });
    // A pong counted would time out 7 s later and rebuild the call; none counted never does.
    await vi.advanceTimersByTimeAsync(30_000);
    expect(page.sent().filter((m) => m.type === 'offer')).toHaveLength(1);
    hosts.receive({ type: 'input_pong', sentAt: 2 });
    await vi.advanceTimersByTimeAsync(8_000);
    expect(page.sent().filter((m) => m.type === 'offer')).toHaveLength(2);
  });

  it('input packets arriving on the viewer\'s own input channels are not injected', async () => {
    const pc = await call();
    pc.open_channels();
    pc.channel('input-control').receive(new Uint8Array([1, 2, 3]).buffer);
    await flush();
    expect(page.bridge?.invoke).not.toHaveBeenCalledWith('handle_remote_input', expect.anything());
  });
});
