// The host's media on the page: which element each track plays in, sound that the browser will not
// start by itself, and the watch on a frozen picture.
import { describe, expect, it, vi } from 'vitest';
import { FakePeer, FakeStream, FakeTrack } from '../fixtures/fake_rtc';
import { el, flush, fresh_page_per_test, HOST, load_call_page, type CallPage } from '../fixtures/call_page';
import { FakeXhr } from '../fixtures/helpers';
import ja from '../../public/locales/ja.json';

let page: CallPage;
let play: ReturnType<typeof vi.spyOn>;

fresh_page_per_test();

async function connected_call(): Promise<FakePeer> {
  page = await load_call_page('desktop');
  play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
  await page.call.startCall(HOST, 'pa-ss');
  const pc = FakePeer.last();
  pc.open_channels();
  pc.set_state('connected', 'connected');
  return pc;
}

const video = () => el<HTMLVideoElement>('remote-video');
const shown = (media: HTMLMediaElement) => (media.srcObject as FakeStream | null)?.getTracks() ?? [];
const offers = () => page.sent().filter((m) => m.type === 'offer').length;
const replays = () => vi.mocked(console.warn).mock.calls.filter(([line]) => line === '[Video] 偵測到影片無新幀，嘗試恢復播放...').length;

// The picture stops moving: neither the position nor the count of decoded frames grows.
function freeze(media: HTMLVideoElement, paused = false): void {
  Object.defineProperty(media, 'currentTime', { value: 5, configurable: true });
  Object.defineProperty(media, 'paused', { value: paused, configurable: true });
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

describe('tracks', () => {
  it.each([
    ['id', new FakeTrack('video', 'foveated')],
    ['label', new FakeTrack('video', '{9f1c}', 'foveated')],
  ])('a video track whose %s is "foveated" plays only in the round overlay', async (_what, detail) => {
    const pc = await connected_call();
    const main = new FakeTrack('video', 'screen');
    pc.track(main);
    expect(el('remote-video-container').style.display).toBe('block');
    pc.track(detail, [new FakeStream([detail])]);
    expect(shown(el<HTMLVideoElement>('foveated-video'))).toEqual([detail]);
    expect(shown(video())).toEqual([main]);
    expect(main.readyState).toBe('live');
    expect(main.contentHint).toBe('detail');
  });

  it('a new main track replaces the one shown, which is stopped', async () => {
    const pc = await connected_call();
    const first = new FakeTrack('video', 'a');
    const second = new FakeTrack('video', 'b');
    pc.track(first);
    pc.track(second);
    expect(first.readyState).toBe('ended');
    expect(shown(video())).toEqual([second]);
  });

  it('sound plays unmuted when the browser lets it', async () => {
    const pc = await connected_call();
    pc.track(new FakeTrack('audio', 'audio'));
    await flush();
    expect(el<HTMLAudioElement>('remote-audio').muted).toBe(false);
    expect(el('btn-audio-toggle').textContent).toBe('🔊 Mute');
  });

  it('sound the browser refuses to start waits, muted, for one click on the sound button', async () => {
    const pc = await connected_call();
    play.mockRejectedValueOnce(new DOMException('no user gesture', 'NotAllowedError'));
    pc.track(new FakeTrack('audio', 'audio'));
    await flush();
    const audio = el<HTMLAudioElement>('remote-audio');
    const button = el('btn-audio-toggle');
    expect(audio.muted).toBe(true);
    expect(button.textContent).toBe('🔇 Unmute');
    play.mockClear();
    button.click();
    expect(audio.muted).toBe(false);
    expect(button.textContent).toBe('🔊 Mute');
    expect(play).toHaveBeenCalledTimes(1);
    audio.muted = true;
    button.click();
    expect(audio.muted).toBe(true);
    expect(play).toHaveBeenCalledTimes(1);
  });
});

describe('labels and leftovers', () => {
  it('the sound button speaks the page\'s language', async () => {
    const pc = await connected_call();
    vi.stubGlobal('XMLHttpRequest', FakeXhr);
    await import('../../src/relabel');
    await (await import('../../src/i18n/locale')).load_locale('ja');
    pc.track(new FakeTrack('audio', 'audio'));
    await flush();
    expect(el('btn-audio-toggle').textContent).toBe(`🔊 ${ja.ui_mute}`);
  });

  it("a replaced call's unmute click and detail overlay go with it", async () => {
    const first = await connected_call();
    (await import('../../src/view/toolbar')).init_session_toolbar();
    play.mockRejectedValueOnce(new DOMException('no user gesture', 'NotAllowedError'));
    first.track(new FakeTrack('audio', 'audio-1'));
    const detail = new FakeTrack('video', 'foveated');
    first.track(detail, [new FakeStream([detail])]);
    await flush();
    await page.call.startCall(HOST, 'pa-ss');
    expect(document.getElementById('foveated-video')).toBeNull();
    const second = FakePeer.last();
    second.track(new FakeTrack('audio', 'audio-2'));
    await flush();
    const audio = el<HTMLAudioElement>('remote-audio');
    expect(audio.muted).toBe(false);
    // One click on the sound button mutes the second call's sound.
    el('btn-audio-toggle').click();
    expect(audio.muted).toBe(true);
  });
});

describe('stall watch', () => {
  it('plays a frozen picture again from the second look on, and rebuilds the call at the sixth', async () => {
    const pc = await connected_call();
    freeze(video());
    pc.track(new FakeTrack('video', 'screen'));
    play.mockClear();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(play).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(play).toHaveBeenCalledTimes(1);
    expect(replays()).toBe(1);
    await vi.advanceTimersByTimeAsync(7_999);
    expect(offers()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(offers()).toBe(2);
    expect(console.warn).toHaveBeenCalledWith('[WebRTC] Rebuilding stalled interactive transport: video has no decoded frames while ICE is connected');
  });

  it('a rebuilt call whose picture never moves ends with the relay notice instead of calling again', async () => {
    const pc = await connected_call();
    freeze(video());
    pc.track(new FakeTrack('video', 'screen'));
    await vi.advanceTimersByTimeAsync(12_000);
    expect(offers()).toBe(2);
    const rebuilt = FakePeer.last();
    rebuilt.open_channels();
    rebuilt.set_state('connected', 'connected');
    rebuilt.track(new FakeTrack('video', 'screen-2'));
    await vi.advanceTimersByTimeAsync(300_000);
    expect(offers()).toBe(2);
    expect(vi.mocked(alert).mock.calls).toEqual([[expect.stringMatching(/^P2P connection failed\. .*Enable Relay Mode/)]]);
    expect(rebuilt.closed).toBe(true);
    expect(video().srcObject).toBeNull();
  });

  it('a picture that moves is left alone; one paused after it played is played again', async () => {
    const pc = await connected_call();
    pc.track(new FakeTrack('video', 'screen'));
    play.mockClear();
    let frames = 0;
    Object.defineProperty(video(), 'paused', { value: false, configurable: true });
    video().getVideoPlaybackQuality = () => ({ totalVideoFrames: (frames += 30) }) as VideoPlaybackQuality;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(play).not.toHaveBeenCalled();
    video().dispatchEvent(new Event('playing'));
    freeze(video(), true);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(play).toHaveBeenCalledTimes(1);
    expect(console.warn).toHaveBeenCalledWith('[Video] 影片意外暫停，恢復播放...');
    expect(replays()).toBe(0);
  });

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
