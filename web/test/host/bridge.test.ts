import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakePeer } from '../fixtures/fake_rtc';
import { HOST, OTHER, flush, install_call, load_call_page, type CallPage } from '../fixtures/call_page';
import { restore_page_globals, silence_console } from '../fixtures/helpers';

const VIEWER = '555666777';
const STORED = 'right-pass';

let page: CallPage;
let answer_gate: { release: () => void } | null;

function host_answers(overrides: Record<string, (a: unknown) => unknown> = {}) {
  return {
    verify_static_password: (a: unknown) => (a as { password: string }).password === STORED,
    check_host_screen_locked: () => ({ locked: false, platform: 'windows', supportsPasswordInjection: true }),
    wake_display: () => null,
    handle_remote_offer_as_host: () =>
      new Promise((resolve) => {
        answer_gate = { release: () => resolve('v=0 answer') };
      }),
    add_ice_candidate_to_native: () => null,
    handle_remote_input: () => null,
    ...overrides,
  };
}

function invoked(cmd: string): unknown[] {
  return (page.bridge?.invoke.mock.calls ?? []).filter(([c]) => c === cmd).map(([, a]) => a);
}

function commands(): string[] {
  return (page.bridge?.invoke.mock.calls ?? []).map(([c]) => c as string).filter((c) => c !== 'send_custom_signaling_message');
}

beforeEach(() => {
  // Fake timers throughout: a call's real 15 s set-up timer would outlive its test.
  vi.useFakeTimers();
  localStorage.clear();
  answer_gate = null;
  silence_console();
});
afterEach(() => {
  restore_page_globals();
});

// Delivers an offer that passes and lets the host process answer it.
async function admit(message: Record<string, unknown>): Promise<void> {
  const done = page.receive(message);
  await flush();
  answer_gate?.release();
  await done;
}

const offer = (pin: unknown, extra: Record<string, unknown> = {}) => ({
  type: 'offer',
  source: VIEWER,
  sdp: 'v=0 offer',
  pin,
  sessionId: 'S1',
  ...extra,
});

describe('offer gate', () => {
  it.each([
    ['an empty pin', ''],
    ['no pin', undefined],
  ])('%s is refused without asking the host', async (_what, pin) => {
    page = await load_call_page('desktop', host_answers());
    await page.receive(offer(pin));
    expect(invoked('verify_static_password')).toEqual([]);
    expect(page.sent_texts()).toEqual([
      `{"type":"error","target":"${VIEWER}","message":"Connection rejected: Invalid Password"}`,
    ]);
  });

  it('a wrong pin is refused, and leaves the call in progress and the session let in before alone', async () => {
    page = await load_call_page('desktop', host_answers());
    await page.call.startCall(HOST, 'viewer-pass');
    const call_sid = page.session_id();
    await admit(offer(STORED));

    await page.receive(offer('guess', { source: OTHER, sessionId: 'EVIL' }));
    expect(invoked('verify_static_password')).toEqual([
      { password: STORED, viewerId: VIEWER },
      { password: 'guess', viewerId: OTHER },
    ]);
    expect(page.sent().at(-1)).toEqual({ type: 'error', target: OTHER, message: 'Connection rejected: Invalid Password' });
    expect((page.current()?.target ?? null)).toBe(HOST);
    expect(page.session_id()).toBe(call_sid);
    expect(invoked('handle_remote_offer_as_host')).toHaveLength(1);

    // The refused device's candidates reach nobody; the admitted viewer's still reach the host.
    await page.receive({ type: 'ice', source: OTHER, candidate: 'evil', sessionId: 'EVIL' });
    await page.receive({ type: 'ice', source: VIEWER, candidate: 'good', sessionId: 'S1' });
    expect(invoked('add_ice_candidate_to_native')).toEqual([{ candidateStr: 'good' }]);
    expect(FakePeer.last().added).toEqual([]);
    // A host candidate the host could not send goes to the admitted viewer, not the called host.
    await (await import('../../src/host/events')).bind_host_video_events();
    page.bridge?.emit('native-ice-candidate', { candidate: 'h', sdpMid: '0', sdpMLineIndex: 0 });
    await flush();
    expect(page.sent().at(-1)).toEqual({
      type: 'ice',
      target: VIEWER,
      candidate: '{"candidate":"h","sdpMid":"0","sdpMLineIndex":0}',
    });
  });

  it('a locked host sends login_required before the answer, and the answer echoes the session id', async () => {
    page = await load_call_page(
      'desktop',
      host_answers({ check_host_screen_locked: () => ({ locked: true, platform: 'windows' }) }),
    );
    const done = page.receive(offer(STORED, { sessionId: null }));
    await flush();
    answer_gate?.release();
    await done;
    expect(commands()).toEqual([
      'verify_static_password',
      'check_host_screen_locked',
      'wake_display',
      'handle_remote_offer_as_host',
    ]);
    expect(invoked('handle_remote_offer_as_host')).toEqual([{ offerSdp: 'v=0 offer', turnServers: [], remoteId: VIEWER }]);
    expect(page.sent_texts()).toEqual([
      `{"type":"login_required","target":"${VIEWER}","reason":"windows_locked_password_supported","platform":"windows"}`,
      `{"type":"answer","target":"${VIEWER}","sdp":"v=0 answer","sessionId":null}`,
    ]);
  });

  it('candidates that arrive during the check and before the answer reach the host in order, after the answer', async () => {
    let release_check: (v: boolean) => void = () => undefined;
    page = await load_call_page(
      'desktop',
      host_answers({ verify_static_password: () => new Promise((r) => (release_check = r)) }),
    );
    const done = page.receive(offer(STORED));
    await page.receive({ type: 'ice', source: VIEWER, candidate: 'c1', sessionId: 'S1' });
    release_check(true);
    await flush();
    await page.receive({ type: 'ice', source: VIEWER, candidate: '{"candidate":"c2"}', sessionId: 'S1' });
    await page.receive({ type: 'ice', source: VIEWER, candidate: { candidate: 'c3' }, sessionId: 'S1' });
    await page.receive({ type: 'ice', source: VIEWER, candidate: 'stale', sessionId: 'OLD' });
    expect(invoked('add_ice_candidate_to_native')).toEqual([]);
    answer_gate?.release();
    await done;
    await page.receive({ type: 'ice', source: VIEWER, candidate: 'c4', sessionId: 'S1' });
    expect(invoked('add_ice_candidate_to_native')).toEqual(
      ['c1', '{"candidate":"c2"}', '{"candidate":"c3"}', 'c4'].map((c) => ({ candidateStr: c })),
    );
    expect(page.sent().map((m) => m.type)).toEqual(['answer']);
  });

  it('a failing answer is shown as a notice, not a blocking alert, and the viewer gets nothing', async () => {
    page = await load_call_page(
      'desktop',
      host_answers({
        handle_remote_offer_as_host: () => {
          throw 'no capture';
        },
      }),
    );
    await page.receive(offer(STORED));
    expect(alert).not.toHaveBeenCalled();
    expect(document.querySelector('.toast-msg')?.textContent).toBe('Error handling remote connection request: no capture');
    expect(page.sent()).toEqual([]);
  });

  it('a browser page refuses to host', async () => {
    page = await load_call_page('browser');
    await page.receive(offer(STORED));
    expect(page.sent()).toEqual([{ type: 'error', target: VIEWER, message: 'Connection rejected: Browser client cannot host' }]);
  });
});

describe('remote logs', () => {
  it('only the admitted viewer gets the last 35 lines', async () => {
    page = await load_call_page('desktop', host_answers());
    const overlay = document.getElementById('debug-overlay') as HTMLElement;
    for (let i = 1; i <= 50; i++) overlay.append(Object.assign(document.createElement('div'), { textContent: `[t] line ${i}` }));
    (await import('../../src/base/device_id')).set_my_id('482917305');
    await page.receive({ type: 'custom_request_logs', source: VIEWER, target: '482917305' });
    expect(page.sent()).toEqual([]);
    await admit(offer(STORED));
    await page.receive({ type: 'custom_request_logs', source: VIEWER, target: '482917305' });
    const reply = page.sent().at(-1) as { logs: string[] };
    expect(Object.keys(reply)).toEqual(['type', 'target', 'source', 'logs']);
    expect(reply).toMatchObject({ type: 'custom_response_logs', target: VIEWER, source: '482917305' });
    expect(reply.logs).toHaveLength(35);
    expect(reply.logs[0]).toBe('[t] line 16');
    expect(reply.logs[34]).toBe('[t] line 50');
  });
});

describe('offline pairing input relay', () => {
  it('passes each received packet to the host as its bytes, in order', async () => {
    page = await load_call_page('desktop', host_answers());
    const { bind_incoming_channel } = await import('../../src/call/channels');
    const { FakeChannel } = await import('../fixtures/fake_rtc');
    const channel = new FakeChannel('input-control');
    const pairing = await install_call(FakePeer.last() ?? new FakePeer({}), 'manual', null);
    bind_incoming_channel(pairing, channel as unknown as RTCDataChannel, () => undefined);
    channel.open();
    channel.receive(new Uint8Array([0, 0, 0, 1, 255, 128, 7]).buffer);
    await flush();
    expect(invoked('handle_remote_input')).toEqual([{ data: [0, 0, 0, 1, 255, 128, 7] }]);
  });
});
