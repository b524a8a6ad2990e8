import { inflateRawSync } from 'node:zlib';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakePeer } from '../fixtures/fake_rtc';
import { el, flush, load_call_page, type CallPage } from '../fixtures/call_page';
import { restore_page_globals, silence_console } from '../fixtures/helpers';

let page: CallPage;
let pairing: typeof import('../../src/panels/pairing');

async function load(mode: 'desktop' | 'browser', answers: Record<string, (a: unknown) => unknown> = {}) {
  vi.doMock('../../src/panels/sdp_qr', () => ({ draw_sdp_qr: vi.fn(async () => undefined) }));
  page = await load_call_page(mode, { write_clipboard: () => null, handle_remote_input: () => null, ...answers });
  pairing = await import('../../src/panels/pairing');
  pairing.init_offline_sdp();
}

const paste = (text: string) => ((el('txt-remote-sdp') as HTMLTextAreaElement).value = text);

beforeEach(() => {
  localStorage.clear();
  silence_console();
  vi.stubGlobal('confirm', vi.fn(() => true));
});
afterEach(() => {
  vi.doUnmock('../../src/panels/sdp_qr');
  restore_page_globals();
});

describe('offering side', () => {
  it('creates the input, file and clipboard channels and shows the offer only when gathering ends', async () => {
    await load('browser');
    el('btn-gen-local-sdp').click();
    await flush();
    const pc = FakePeer.last();
    expect(page.peer()).toBe(pc);
    expect((page.current()?.target ?? null)).toBe('manual');
    expect(pc.channels.map((c) => [c.label, c.options])).toEqual([
      ['input-control', { ordered: true, maxPacketLifeTime: 500 }],
      ['input-unreliable', { ordered: false, maxRetransmits: 0 }],
      ['file-transfer', { ordered: true }],
      ['file-transfer-control', { ordered: true }],
      ['file-transfer-data-0', { ordered: true }],
      ['file-transfer-data-1', { ordered: true }],
      ['file-transfer-data-2', { ordered: true }],
      ['clipboard', { ordered: true }],
    ]);
    expect(pc.channel('input-control').bufferedAmountLowThreshold).toBe(1024);
    expect(pc.transceivers).toEqual([]);

    pc.local_candidate({ candidate: 'candidate:1 1 udp 1 10.0.0.1 5000 typ host', sdpMid: '0', sdpMLineIndex: 0 });
    expect((el('txt-local-sdp') as HTMLTextAreaElement).value).toBe('');
    pc.local_candidate(null);
    expect((el('txt-local-sdp') as HTMLTextAreaElement).value).toBe('v=0 offer');
    expect(alert).toHaveBeenCalledWith('Local SDP Offer generated and copied to clipboard.');
    const { draw_sdp_qr } = await import('../../src/panels/sdp_qr');
    expect(draw_sdp_qr).toHaveBeenCalledWith('v=0 offer');
  });

  it('applies a pasted answer to its offer; the pairing connects without a device-book entry', async () => {
    await load('browser');
    const upsert = vi.fn();
    page.hooks.install_hooks({ upsert_device: upsert });
    el('btn-gen-local-sdp').click();
    await flush();
    const pc = FakePeer.last();
    paste('  v=0 answer  ');
    el('btn-apply-remote-sdp').click();
    await flush();
    // Trimmed, with the last line's break given back.
    expect(pc.remoteDescription).toEqual({ type: 'answer', sdp: 'v=0 answer\r\n' });
    expect(FakePeer.instances).toHaveLength(1);
    pc.set_state('connected');
    expect(el('txt-btn-connect').textContent).toBe('Connected (P2P)');
    expect(upsert).not.toHaveBeenCalled();
  });

  it('closes an earlier pairing that never connected; events of the old connection change nothing', async () => {
    await load('browser');
    el('btn-gen-local-sdp').click();
    await flush();
    const old = FakePeer.last();
    el('btn-gen-local-sdp').click();
    await flush();
    expect(old.closed).toBe(true);
    const label = el('txt-btn-connect').textContent;
    old.set_state('failed');
    old.local_candidate(null);
    expect(el('txt-btn-connect').textContent).toBe(label);
    expect(alert).not.toHaveBeenCalled();
    expect(page.peer()).toBe(FakePeer.last());
  });

  it("replaces a call still being set up: the call is closed and its deadline never judges the pairing", async () => {
    vi.useFakeTimers();
    await load('desktop');
    await page.call.startCall('111222333', 'pass-1');
    const call = FakePeer.last();
    el('btn-gen-local-sdp').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(call.closed).toBe(true);
    const pairing_peer = FakePeer.last();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(pairing_peer.restarts).toBe(0);
    expect(alert).not.toHaveBeenCalledWith(expect.stringMatching(/failed/i));
  });

  it('closes a connected answering pairing it replaces: none of its channels acts any more', async () => {
    await load('desktop');
    const heard: string[] = [];
    const note = (channel: RTCDataChannel) => channel.addEventListener('message', () => heard.push(channel.label));
    page.hooks.install_hooks({ bind_transfer_control_channel: note, bind_transfer_data_lane: note, bind_clipboard_channel: note });
    paste('v=0 remote offer');
    el('btn-apply-remote-sdp').click();
    await flush();
    const answering = FakePeer.last();
    const { FakeChannel } = await import('../fixtures/fake_rtc');
    const arrived = ['input-control', 'file-transfer-control', 'file-transfer-data-0', 'clipboard'].map((label) => new FakeChannel(label));
    for (const channel of arrived) {
      answering.ondatachannel?.({ channel });
      channel.open();
    }
    answering.set_state('connected');

    el('btn-gen-local-sdp').click();
    await flush();
    expect(answering.closed).toBe(true);
    expect(page.peer()).toBe(FakePeer.last());
    // What the old peer still manages to send reaches neither this machine's host nor the page.
    for (const channel of arrived) channel.receive(new Uint8Array([0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 255]).buffer);
    await flush();
    expect(page.bridge!.invoke).not.toHaveBeenCalledWith('handle_remote_input', expect.anything());
    expect(heard).toEqual([]);
  });

  it('alerts a failure to make the offer', async () => {
    await load('browser');
    vi.spyOn(FakePeer.prototype, 'createOffer').mockRejectedValue(new Error('no codecs'));
    el('btn-gen-local-sdp').click();
    await flush();
    expect(alert).toHaveBeenCalledWith('SDP generation failed: no codecs');
  });
});

describe('answering side', () => {
  it('in the desktop program answers a pasted offer only after the user agrees, and relays input', async () => {
    await load('desktop');
    paste('v=0 remote offer');
    vi.mocked(confirm).mockReturnValueOnce(false);
    el('btn-apply-remote-sdp').click();
    await flush();
    expect(confirm).toHaveBeenCalledWith(expect.stringMatching(/mouse and keyboard of this computer/));
    expect(FakePeer.instances).toHaveLength(0);

    el('btn-apply-remote-sdp').click();
    await flush();
    const pc = FakePeer.last();
    expect(pc.remoteDescription).toEqual({ type: 'offer', sdp: 'v=0 remote offer\r\n' });
    expect(pc.localDescription).toEqual({ type: 'answer', sdp: 'v=0 answer' });
    pc.local_candidate(null);
    expect((el('txt-local-sdp') as HTMLTextAreaElement).value).toBe('v=0 answer');
    expect(alert).toHaveBeenCalledWith('Answer SDP has been generated and copied to your clipboard. Please send it to the remote party.');
    expect(page.bridge!.invoke).toHaveBeenCalledWith('write_clipboard', { text: 'v=0 answer' });

    // The offering side's input channel arrives; its packets go to this machine's host.
    const { FakeChannel } = await import('../fixtures/fake_rtc');
    const input = new FakeChannel('input-control');
    pc.ondatachannel?.({ channel: input });
    input.receive(new Uint8Array([0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 255]).buffer);
    await flush();
    expect(page.bridge!.invoke).toHaveBeenCalledWith('handle_remote_input', { data: [0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 255] });
  });

  it('in a browser needs no consent; an empty paste or a bad offer is alerted', async () => {
    await load('browser');
    paste('   ');
    el('btn-apply-remote-sdp').click();
    await flush();
    expect(alert).toHaveBeenCalledWith('Please paste the remote SDP first.');
    vi.spyOn(FakePeer.prototype, 'setRemoteDescription').mockRejectedValueOnce(new Error('invalid SDP'));
    paste('garbage');
    el('btn-apply-remote-sdp').click();
    await flush();
    expect(confirm).not.toHaveBeenCalled();
    expect(alert).toHaveBeenLastCalledWith('Failed to apply remote SDP: invalid SDP');
  });
});

describe('offer QR payload', () => {
  const SDP = 'v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n'.repeat(8);

  it.each([true, false])('is ovra://sdp/ + base64url of raw DEFLATE (deflate-raw offered: %s)', async (raw) => {
    const { base64url, deflate_raw, SDP_QR_PREFIX } = await vi.importActual<typeof import('../../src/panels/sdp_qr')>('../../src/panels/sdp_qr');
    const payload = SDP_QR_PREFIX + base64url(await deflate_raw(new TextEncoder().encode(SDP), raw));
    expect(payload).toMatch(/^ovra:\/\/sdp\/[A-Za-z0-9_-]+$/);
    const bytes = Buffer.from(payload.slice('ovra://sdp/'.length), 'base64url');
    expect(inflateRawSync(bytes).toString('utf8')).toBe(SDP);
  });
});
