// The host's media on the page: the watch on a frozen picture.
import { describe, expect, it, vi } from 'vitest';
import { FakePeer, FakeTrack } from '../fixtures/fake_rtc';
import { el, flush, fresh_page_per_test, HOST, load_call_page, type CallPage } from '../fixtures/call_page';

let page: CallPage;

fresh_page_per_test();

async function connected_call(): Promise<FakePeer> {
  page = await load_call_page('desktop');
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
  await page.call.startCall(HOST, 'pa-ss');
  const pc = FakePeer.last();
  pc.open_channels();
  pc.set_state('connected', 'connected');
  return pc;
}

const video = () => el<HTMLVideoElement>('remote-video');
const replays = () => vi.mocked(console.warn).mock.calls.filter(([line]) => line === '[Video] 偵測到影片無新幀，嘗試恢復播放...').length;

// The picture stops moving: neither the position nor the count of decoded frames grows.
function freeze(media: HTMLVideoElement): void {
  Object.defineProperty(media, 'currentTime', { value: 5, configurable: true });
  Object.defineProperty(media, 'paused', { value: false, configurable: true });
  media.getVideoPlaybackQuality = () => ({ totalVideoFrames: 100 }) as VideoPlaybackQuality;
}

// How many "playing" listeners the element holds.
function playing_listeners(media: HTMLMediaElement): () => number {
  let count = 0;
  const add = media.addEventListener.bind(media);
  const remove = media.removeEventListener.bind(media);
  media.addEventListener = ((type: string, ...rest: [EventListenerOrEventListenerObject, unknown?]) => {
    if (type === 'playing') count += 1;
    add(type, ...(rest as [EventListenerOrEventListenerObject]));
  }) as typeof media.addEventListener;
  media.removeEventListener = ((type: string, ...rest: [EventListenerOrEventListenerObject, unknown?]) => {
    if (type === 'playing') count -= 1;
    remove(type, ...(rest as [EventListenerOrEventListenerObject]));
  }) as typeof media.removeEventListener;
  return () => count;
}

describe('stall watch', () => {
  it("a rebuilt call's picture arriving before the old watch's next look leaves one watch", async () => {
    const pc = await connected_call();
    freeze(video());
    const listeners = playing_listeners(video());
    pc.track(new FakeTrack('video', 'screen-1'));
    await vi.advanceTimersByTimeAsync(1_000);
    (await import('../../src/call/rebuild')).rebuild_transport('test');
    await flush();
    FakePeer.last().track(new FakeTrack('video', 'screen-2'));
    expect(listeners()).toBe(1);
    vi.mocked(console.warn).mockClear();
    // The new watch looks at 3 s and 5 s: one replay, at its second look.
    await vi.advanceTimersByTimeAsync(4_000);
    expect(replays()).toBe(1);
  });
});
