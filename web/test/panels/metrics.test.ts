import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CallStatsReader, format_rate, loss_ratio, quality_of, stats_line, type StatsSource } from '../../src/panels/call_stats';
import { DESKTOP_UA, install_bridge, page_markup, restore_page_globals, set_agent, silence_console } from '../fixtures/helpers';

// Two consecutive statistics reports of a call as the browser gives them (fields trimmed to those
// read): the main screen, the detail overlay (track "foveated"), the sound and the candidate pair.
function recorded(tick: 0 | 1, overrides: Record<string, Record<string, unknown>> = {}): StatsSource {
  const at = (a: number, b: number) => (tick === 0 ? a : b);
  const stats: Array<Record<string, unknown>> = [
    { id: 'IT01A1', type: 'inbound-rtp', kind: 'audio', bytesReceived: at(40_000, 48_000), packetsLost: 0, packetsReceived: at(500, 600) },
    {
      id: 'IT01V2', type: 'inbound-rtp', kind: 'video', trackIdentifier: 'foveated', framesPerSecond: 15,
      bytesReceived: at(9_000_000, 9_400_000), packetsLost: 0, packetsReceived: at(8_000, 8_400),
      framesDecoded: at(900, 930), jitterBufferDelay: at(50, 52), jitterBufferEmittedCount: at(900, 930),
    },
    {
      id: 'IT01V1', type: 'inbound-rtp', kind: 'video', trackIdentifier: 'screen', framesPerSecond: 29.97,
      bytesReceived: at(2_000_000, 3_250_000), packetsLost: at(10, 12), packetsReceived: at(2_000, 3_000),
      framesDecoded: at(600, 660), jitterBufferDelay: at(12, 13.2), jitterBufferEmittedCount: at(600, 660),
      totalDecodeTime: at(1.2, 1.38), freezeCount: at(1, 2), framesDropped: at(3, 3),
    },
    { id: 'CPa', type: 'candidate-pair', state: 'in-progress', currentRoundTripTime: 0.5, localCandidateId: 'Lx', remoteCandidateId: 'Rx' },
    { id: 'CPb', type: 'candidate-pair', state: 'succeeded', currentRoundTripTime: 0.0124, localCandidateId: 'L1', remoteCandidateId: 'R1' },
    { id: 'L1', type: 'local-candidate', candidateType: 'host' },
    { id: 'R1', type: 'remote-candidate', candidateType: 'srflx' },
  ];
  const list = stats.map((s) => ({ ...s, ...(overrides[s.id as string] ?? {}) }));
  return { forEach: (f) => list.forEach(f) };
}

describe('call statistics', () => {
  it('follows the main screen, gives no rate on the first reading and the difference per stream after', () => {
    const reader = new CallStatsReader();
    const peer = {};
    const first = reader.read(peer, recorded(0), 10_000);
    expect(first).toMatchObject({ video: true, fps: 29.97, rate: null, rtt_ms: 12, pair: 'host→srflx', delta: null });
    expect(format_rate(first.rate)).toBe('-- Mbps');
    expect(stats_line(first, 'connected', 'connected')).toBeNull();

    const second = reader.read(peer, recorded(1), 12_000);
    // 1 250 000 bytes of the main stream in 2.0 s; the overlay's counters play no part.
    expect(second.rate).toBe(625_000);
    expect(format_rate(second.rate)).toBe('5.00 Mbps');
    expect(loss_ratio(second)).toBeCloseTo(12 / 3000);
    expect(second.delta).toEqual({ jb_ms: expect.closeTo(20, 6), decode_ms: expect.closeTo(3, 6), freezes: 1, drops: 0 });
    expect(stats_line(second, 'connected', 'completed')).toBe(
      '[Stats] e2e≈29ms RTT 12ms jb 20ms decode 3.0ms fps 30.0 freeze +1 drop +0 | pc=connected/completed pair=host→srflx rx=3174KB',
    );
  });

  it('prefers the stream the page shows, and never takes the overlay for it', () => {
    const reader = new CallStatsReader();
    expect(reader.read({}, recorded(0), 0, 'foveated').fps).toBe(15);
    const only_overlay: StatsSource = { forEach: (f) => recorded(0).forEach((s) => s.id !== 'IT01V1' && f(s)) };
    expect(new CallStatsReader().read({}, only_overlay, 0).fps).toBe(15);
    const unnamed: StatsSource = { forEach: (f) => recorded(0).forEach((s) => f({ ...s, trackIdentifier: undefined })) };
    expect(new CallStatsReader().read({}, unnamed, 0).fps).toBe(15); // unknown: the first listed
  });

  it('starts afresh for a new call and never shows a negative rate', () => {
    const reader = new CallStatsReader();
    reader.read({ call: 1 }, recorded(1), 0);
    // The next call's counters start low again: no comparison with the previous call.
    const next_call = reader.read({ call: 2 }, recorded(0), 2_000);
    expect(next_call.rate).toBeNull();
    expect(next_call.delta).toBeNull();
    // Counters that went backwards on the same call (a restarted stream) give no rate either.
    const same = new CallStatsReader();
    same.read({}, recorded(1), 0);
    expect(same.read({}, recorded(0), 2_000).rate).toBeNull();
  });

  it('waits for video with the pair and round-trip time; no pair reads 無', () => {
    const reader = new CallStatsReader();
    const no_video: StatsSource = { forEach: (f) => recorded(0).forEach((s) => s.kind !== 'video' && s.id !== 'CPb' && f(s)) };
    const reading = reader.read({}, no_video, 0);
    expect(stats_line(reading, 'connecting', 'checking')).toBe('[Stats] 等待視訊統計 RTT —ms | pc=connecting/checking pair=無');
  });

  it.each([
    [0, 0, '#10b981', 'quality_excellent'],
    [80, 0.0099, '#10b981', 'quality_excellent'],
    [150, 0.02, '#f59e0b', 'quality_fair'],
    [90, 0.06, '#ef4444', 'quality_poor'],
    [201, 0, '#ef4444', 'quality_poor'],
  ])('rtt %d ms with loss %d is %s', (rtt, loss, colour, key) => {
    expect(quality_of(rtt, loss)).toEqual({ colour, key });
  });
});

describe('monitor panel', () => {
  const el = (id: string) => document.getElementById(id) as HTMLElement;

  beforeEach(() => {
    vi.resetModules();
    document.body.innerHTML = page_markup();
    silence_console();
  });
  afterEach(() => restore_page_globals());

  it("writes the host's status", async () => {
    const { show_host_status } = await import('../../src/panels/metrics');
    show_host_status({ target_fps: 30, color_format: 'color_yuv420', bitrate_limit_kbps: 2500, rtt_ms: 300, packet_loss_rate: 0.0123, connection_type: 'Relay' });
    expect(['fps', 'color', 'bitrate', 'rtt', 'loss', 'protocol', 'encryption'].map((k) => el(`val-metric-${k}`).textContent)).toEqual([
      '30 fps', '4:2:0 Standard', '2.5 Mbps', '300 ms', '1.2%', 'Relay (TURN)', 'AES-256-GCM (GPU Accel)',
    ]);
  });

  // jsdom has no layout and no window focus: the dashboard is shown and the page focused as given.
  const watched = (focused: boolean) => {
    el('val-metric-rtt').closest('.glass-container')!.getClientRects = () => ({ length: 1 }) as DOMRectList;
    return vi.spyOn(document, 'hasFocus').mockReturnValue(focused);
  };

  it('polls the host every 500 ms; a missing command is silent, other failures are logged', async () => {
    vi.useFakeTimers();
    set_agent(DESKTOP_UA);
    watched(true);
    let answer: () => unknown = () => Promise.reject('Command get_connection_status not found');
    install_bridge({ get_connection_status: () => answer() });
    (await import('../../src/panels/metrics')).start_status_polling();
    await vi.advanceTimersByTimeAsync(500);
    expect(console.error).not.toHaveBeenCalled();
    answer = () => Promise.reject('boom');
    await vi.advanceTimersByTimeAsync(500);
    expect(console.error).toHaveBeenCalledWith('狀態輪詢出錯:', 'boom');
    answer = () => ({ target_fps: 60, connection_type: 'P2PDirect' });
    await vi.advanceTimersByTimeAsync(500);
    expect(el('val-metric-protocol').textContent).toBe('WebRTC P2P (Direct)');
  });

  it("writes the host's figures only while the dashboard is watched, and the latest at once when it is again", async () => {
    vi.useFakeTimers();
    set_agent(DESKTOP_UA);
    const focus = watched(true);
    let rtt = 12;
    install_bridge({ get_connection_status: () => ({ rtt_ms: rtt }) });
    (await import('../../src/panels/metrics')).start_status_polling();
    await vi.advanceTimersByTimeAsync(500);
    expect(el('val-metric-rtt').textContent).toBe('12 ms');
    focus.mockReturnValue(false); // another window active
    const writes = vi.fn();
    new MutationObserver(writes).observe(document.body, { subtree: true, childList: true, characterData: true });
    for (rtt of [20, 31, 45]) await vi.advanceTimersByTimeAsync(500);
    expect(el('val-metric-rtt').textContent).toBe('12 ms');
    expect(writes).not.toHaveBeenCalled();
    focus.mockReturnValue(true);
    window.dispatchEvent(new Event('focus'));
    expect(el('val-metric-rtt').textContent).toBe('45 ms');
    vi.useRealTimers();
  });

  it('fills the live cards and both quality lights from the call; a closed call is reported once', async () => {
    const { install_call } = await import('../fixtures/call_page');
    const panel = await import('../../src/panels/metrics');
    let tick: 0 | 1 = 0;
    const peer = { connectionState: 'connected', iceConnectionState: 'connected', getStats: async () => recorded(tick) };
    await install_call(peer);
    await panel.read_call_stats(1000);
    expect(el('val-metric-actual-bitrate').textContent).toBe('-- Mbps');
    tick = 1;
    await panel.read_call_stats(3000);
    expect(el('val-metric-actual-fps').textContent).toBe('30.0 fps');
    expect(el('val-metric-actual-bitrate').textContent).toBe('5.00 Mbps');
    expect(el('quality-label').textContent).toBe('Excellent');
    expect(el('floating-network-indicator').style.background).toBe('rgb(16, 185, 129)');

    peer.connectionState = 'closed';
    await panel.read_call_stats(5000);
    await panel.read_call_stats(7000);
    const warned = vi.mocked(console.warn).mock.calls.filter(([line]) => String(line).includes('連線已 closed'));
    expect(warned).toHaveLength(1);
  });
});
