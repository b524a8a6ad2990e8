// One record per call: whatever a replaced call left pending (a timer, a watch, a set-up still under
// way) never reaches the call that replaced it, and the current session id is always the newest
// call's.
import { describe, expect, it, vi } from 'vitest';
import { FakePeer, FakeTrack } from '../fixtures/fake_rtc';
import { el, flush, fresh_page_per_test, HOST, load_call_page, type CallPage } from '../fixtures/call_page';

let page: CallPage;

fresh_page_per_test();

async function load(): Promise<void> {
  page = await load_call_page('desktop', { toggle_privacy_mode: () => 'privacy_mode_disabled' });
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
}

async function first_call(): Promise<FakePeer> {
  await load();
  await page.call.startCall(HOST, 'pa-ss');
  return FakePeer.last();
}

function connect(pc: FakePeer): void {
  pc.open_channels();
  pc.set_state('connected', 'connected');
}

// A main video whose picture never moves.
function freeze(video: HTMLVideoElement): void {
  Object.defineProperty(video, 'currentTime', { value: 5, configurable: true });
  Object.defineProperty(video, 'paused', { value: false, configurable: true });
  video.getVideoPlaybackQuality = () => ({ totalVideoFrames: 100 }) as VideoPlaybackQuality;
}

const offers = () => page.sent().filter((m) => m.type === 'offer');

describe('the call record', () => {
  // The guard under every row below: the page's own checks (a closed connection is not "failed" or
  // "connected") hide some faults, the record's do not depend on them.
  it("stops what it holds when replaced, and a timer of a replaced record never fires", async () => {
    await load();
    const { CallAttempt } = await import('../../src/call/attempt');
    const old = new CallAttempt(new FakePeer({}) as unknown as RTCPeerConnection, HOST, 'pa-ss', 'old');
    old.make_current();
    const fired: string[] = [];
    const stopped: string[] = [];
    old.after('once', 1_000, () => fired.push('once'));
    old.every('tick', 1_000, () => fired.push('tick'));
    old.hold('watch', { stop: () => stopped.push('watch') });
    const next = new CallAttempt(new FakePeer({}) as unknown as RTCPeerConnection, HOST, 'pa-ss', 'next');
    next.make_current();
    // Whatever the old record's continuations start afterwards is stopped at once.
    old.hold('late', { stop: () => stopped.push('late') });
    old.after('late_timer', 1_000, () => fired.push('late_timer'));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(fired).toEqual([]);
    expect(stopped).toEqual(['watch', 'late']);
    expect(old.holds('watch') || old.holds('late') || old.holds('late_timer')).toBe(false);
    expect(page.session_id()).toBe('next');
  });
});

describe('a replaced call', () => {
  // Each row leaves one of the first call's timers or watches pending (`held`: its name in the
  // record) and starts the second call `lead` ms later, so that the first call's timer comes due
  // while the second is being set up (and before the second's own set-up time-out). The replaced
  // record holds nothing afterwards: its connection being closed is no guard (a closed connection
  // reads neither "failed" nor "connected", and its channels close).
  it.each<[string, (pc: FakePeer) => Promise<void> | void, number, string]>([
    ['the set-up time-out', () => undefined, 10_000, 'setup'],
    ['the gathering cut-off', (pc) => pc.gather('gathering'), 1_000, 'gathering'],
    ['the grace after "disconnected"', (pc) => {
      connect(pc);
      pc.set_state('disconnected', 'disconnected');
    }, 10_000, 'grace'],
    ['the deferred failure check of an open file picker', (pc) => {
      connect(pc);
      window.__fileTransferPickerActive = true;
      pc.set_state('failed', 'failed');
      window.__fileTransferPickerActive = false;
    }, 170_000, 'failure'],
    // ICE reports the failure first; the connection's own "failed" would give the notice at once.
    ['the ICE-restart verdict', (pc) => {
      connect(pc);
      pc.set_state('connected', 'failed');
    }, 5_000, 'restart_verdict'],
    ['the video stall watch', (pc) => {
      connect(pc);
      freeze(el('remote-video'));
      pc.track(new FakeTrack('video', 'screen-1'));
    }, 0, 'stall'],
    ['the file-channel recovery watch', async (pc) => {
      connect(pc);
      // Two lanes went: the getter adds recovery lanes, which never open.
      pc.channel('file-transfer-data-1').close();
      pc.channel('file-transfer-data-2').close();
      (await import('../../src/call/file_channels')).ensure_file_channels();
    }, 1_000, 'recovery'],
    ['the input heartbeat', (pc) => {
      connect(pc);
      pc.track(new FakeTrack('video', 'screen-1'));
      pc.channel('system-control').receive({ type: 'input_pong', sentAt: 1 });
    }, 0, 'heartbeat'],
  ])('%s changes nothing of the next call', async (_what, arm, lead, held) => {
    const old = await first_call();
    const old_record = page.current()!;
    await arm(old);
    await vi.advanceTimersByTimeAsync(lead);
    expect(old_record.holds(held)).toBe(true);
    await page.call.startCall(HOST, 'pa-ss');
    expect(old_record.holds(held)).toBe(false);
    const next = FakePeer.last();
    // The next call's picture arrives at once; its connection stays new, so that only its own
    // set-up time-out (15 s) may judge it.
    next.track(new FakeTrack('video', 'screen-2'));
    const sid = next.__ovraSessionId;
    const label = el('txt-btn-connect').textContent;
    const play = vi.mocked(HTMLMediaElement.prototype.play);
    play.mockClear();
    vi.mocked(alert).mockClear();

    await vi.advanceTimersByTimeAsync(14_000);

    expect(next.closed).toBe(false);
    expect(page.peer()).toBe(next);
    expect(page.session_id()).toBe(sid);
    expect(offers()).toHaveLength(2);
    expect(page.sent().filter((m) => m.type === 'ice' && m.sessionId !== sid)).toEqual([]);
    expect(alert).not.toHaveBeenCalled();
    expect(next.restarts).toBe(0);
    expect(el('txt-btn-connect').textContent).toBe(label);
    // A frozen picture is replayed by the next call's own watch alone: from its second look on,
    // once a look (2 s), resetting at the sixth.
    expect(play.mock.calls.length).toBeLessThanOrEqual(5);
  });

  it('two overlapping calls leave the newest connection open, and the older one reports nothing', async () => {
    await load();
    const older = page.call.startCall(HOST, 'pa-ss');
    const newer = page.call.startCall(HOST, 'pa-ss');
    await Promise.all([older, newer]);
    const [first, second] = FakePeer.instances;
    expect(first.closed).toBe(true);
    expect(second.closed).toBe(false);
    expect(page.peer()).toBe(second);
    expect(alert).not.toHaveBeenCalled();
    expect(offers().map((m) => m.sessionId)).toEqual([second.__ovraSessionId]);
  });

  it("an older call whose offer fails after the newer one started leaves the newer one alone", async () => {
    const sends: Array<{ resolve: () => void; reject: (e: unknown) => void }> = [];
    page = await load_call_page('desktop', {
      send_custom_signaling_message: () => new Promise<void>((resolve, reject) => sends.push({ resolve, reject })),
    });
    const older = page.call.startCall(HOST, 'pa-ss');
    await flush();
    const newer = page.call.startCall(HOST, 'pa-ss');
    await flush();
    sends[1].resolve();
    sends[0].reject('信令連線未建立');
    await Promise.all([older, newer]);
    const second = FakePeer.last();
    expect(second.closed).toBe(false);
    expect(page.peer()).toBe(second);
    expect(alert).not.toHaveBeenCalled();
    expect(console.error).not.toHaveBeenCalled();
  });
});

describe('the current session id', () => {
  it.each<[string, () => Promise<void>]>([
    ['a first call', async () => {
      await page.call.startCall(HOST, 'pa-ss');
    }],
    ['a second call', async () => {
      await page.call.startCall(HOST, 'pa-ss');
      await page.call.startCall(HOST, 'pa-ss');
    }],
    ['a rebuild', async () => {
      await page.call.startCall(HOST, 'pa-ss');
      connect(FakePeer.last());
      (await import('../../src/call/rebuild')).rebuild_transport('test');
      await flush();
    }],
    ['the re-call after a host login', async () => {
      (await import('../../src/call/host_login')).init_host_login_form();
      await page.call.startCall(HOST, 'pa-ss');
      await page.receive({ type: 'login_required', source: HOST, platform: 'windows', reason: 'r' });
      await page.receive({ type: 'login_result', source: HOST, success: true, message: '' });
      FakePeer.last().connectionState = 'failed';
      await vi.advanceTimersByTimeAsync(2_000);
    }],
  ])('after %s is that of the newest offer', async (_what, steps) => {
    await load();
    await steps();
    const newest = offers().at(-1);
    expect(newest?.sessionId).toBe(FakePeer.last().__ovraSessionId);
    expect(page.session_id()).toBe(newest?.sessionId);
  });
});
