// The host's media on the page: the main screen in `remote-video`, the detail view around the
// remote pointer (the track labelled "foveated") in a round overlay, and the sound in
// `remote-audio`. The first video track switches the page from the dashboard to the session view.
// The call's record owns what it puts on the page beyond the shared elements: the detail overlay and
// the sound button's click that unmutes sound the browser would not start.
import { is_desktop_app } from '../base/env';
import { hooks } from './hooks';
import type { CallAttempt } from './attempt';
import { start_video_stall_watch } from './stall_watch';
import { t } from '../i18n/locale';
import { set_text } from '../i18n/text_writes';

const FOVEATED_SIZE = 400;

type LowDelayReceiver = RTCRtpReceiver & { jitterBufferTarget?: number | null; playoutDelayHint?: number };
type LowDelayVideo = HTMLVideoElement & { playoutDelayHint?: number };

function element<T extends HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

function set_low_delay(receiver: RTCRtpReceiver, kind: 'video' | 'audio'): void {
  const r = receiver as LowDelayReceiver;
  try {
    if ('jitterBufferTarget' in r) r.jitterBufferTarget = 0;
    if ('playoutDelayHint' in r) r.playoutDelayHint = 0;
  } catch (err) {
    console.warn(kind === 'video' ? '[WebRTC] 設定低延遲 jitter buffer 失敗:' : '[WebRTC] 音訊 jitter buffer 設定失敗:', err);
  }
}

function stream_of(event: RTCTrackEvent): MediaStream {
  return event.streams[0] ?? new MediaStream([event.track]);
}

function show_session_view(video: HTMLVideoElement | null): void {
  if (video) video.style.cursor = 'default';
  const container = element('remote-video-container');
  if (container) {
    container.style.display = 'block';
    container.focus();
  }
  const audio_button = element('btn-audio-toggle');
  if (audio_button) audio_button.style.display = 'block';
  const dashboard = document.querySelector<HTMLElement>('.glass-container');
  if (dashboard) dashboard.style.display = 'none';
  const orb = element('mobile-control-orb');
  if (orb) orb.style.display = 'none';
}

let follow_pointer_bound = false;

function foveated_element(): HTMLVideoElement {
  let video = element<HTMLVideoElement>('foveated-video');
  if (video) return video;
  video = document.createElement('video');
  video.id = 'foveated-video';
  video.muted = true;
  video.playsInline = true;
  video.autoplay = true;
  Object.assign(video.style, {
    position: 'absolute',
    width: `${FOVEATED_SIZE}px`,
    height: `${FOVEATED_SIZE}px`,
    borderRadius: `${FOVEATED_SIZE / 2}px`,
    boxShadow: '0 0 20px rgba(0,0,0,0.5)',
    zIndex: '100',
    pointerEvents: 'none',
    objectFit: 'cover',
    left: '0px',
    top: '0px',
  });
  element('remote-video-container')?.appendChild(video);
  if (!follow_pointer_bound) {
    follow_pointer_bound = true;
    window.addEventListener('mousemove', (event: MouseEvent) => {
      const overlay = element('foveated-video');
      if (!overlay) return;
      overlay.style.left = `${event.clientX - FOVEATED_SIZE / 2}px`;
      overlay.style.top = `${event.clientY - FOVEATED_SIZE / 2}px`;
    });
  }
  return video;
}

function stop_other_track(el: HTMLMediaElement, track: MediaStreamTrack): void {
  const stream = el.srcObject as MediaStream | null;
  if (!stream) return;
  for (const old of stream.getTracks()) {
    if (old.kind === track.kind && old !== track) {
      old.stop();
      stream.removeTrack(old);
    }
  }
  if (stream.getTracks().length === 0) el.srcObject = null;
}

function has_live_track(el: HTMLMediaElement): boolean {
  const stream = el.srcObject as MediaStream | null;
  return !!stream && stream.getTracks().some((track) => track.readyState !== 'ended');
}

function show_cursor_indicator(video: HTMLVideoElement): void {
  const indicator = element('remote-cursor-indicator');
  if (!indicator) return;
  const rect = video.getBoundingClientRect();
  indicator.style.display = 'block';
  indicator.style.left = `${rect.left + rect.width / 2}px`;
  indicator.style.top = `${rect.top + rect.height / 2}px`;
}

function attach_main_video(call: CallAttempt, track: MediaStreamTrack, video: HTMLVideoElement): void {
  stop_other_track(video, track);
  if (has_live_track(video)) return;
  track.contentHint = 'detail';
  video.srcObject = new MediaStream([track]);
  video.style.imageRendering = 'auto';
  video.style.filter = 'none';
  const low = video as LowDelayVideo;
  if ('playoutDelayHint' in low) low.playoutDelayHint = 0;
  video.playsInline = true;
  video.muted = true;
  video.disablePictureInPicture = true;
  video.onloadedmetadata = () => console.log(`[Video] remote metadata ${video.videoWidth}x${video.videoHeight}`);
  video.onresize = () => console.log(`[Video] remote resize ${video.videoWidth}x${video.videoHeight}`);
  video.onplaying = () => {
    if (!is_desktop_app()) show_cursor_indicator(video);
  };
  start_video_stall_watch(call, video);
  video.play().catch((err) => console.warn('[WebRTC] 視訊自動播放受阻，等待手動啟動或黑屏提示:', err));
  hooks.attach_session_view(video);
}

function audio_element(): HTMLAudioElement {
  let audio = element<HTMLAudioElement>('remote-audio');
  if (audio) return audio;
  audio = document.createElement('audio');
  audio.id = 'remote-audio';
  audio.autoplay = true;
  document.body.appendChild(audio);
  return audio;
}

// The sound button's label for the sound's state, in the current language (a relabel of the
// session's controls writes the same).
function label_sound_button(button: HTMLElement, muted: boolean): void {
  set_text(button, muted ? '🔇 ' + t('ui_unmute') : '🔊 ' + t('ui_mute'));
}

function attach_audio(call: CallAttempt, event: RTCTrackEvent): void {
  const audio = audio_element();
  stop_other_track(audio, event.track);
  if (has_live_track(audio)) return;
  audio.srcObject = stream_of(event);
  audio.muted = true;
  const button = element('btn-audio-toggle');
  audio
    .play()
    .then(() => {
      if (!call.is_current()) return;
      audio.muted = false;
      if (button) label_sound_button(button, false);
    })
    .catch(() => {
      if (!button || !call.is_current()) return;
      label_sound_button(button, true);
      // The first click unmutes; the handler is the call's, so a later call's sound button does not
      // inherit it.
      const unmute = (): void => {
        call.cancel('unmute_click');
        audio.muted = false;
        audio.play().catch(() => undefined);
        label_sound_button(button, false);
      };
      button.addEventListener('click', unmute);
      call.hold('unmute_click', { stop: () => button.removeEventListener('click', unmute) });
    });
}

export function on_remote_track(call: CallAttempt, event: RTCTrackEvent): void {
  const track = event.track;
  set_low_delay(event.receiver, track.kind === 'video' ? 'video' : 'audio');
  if (track.kind === 'audio') {
    attach_audio(call, event);
    return;
  }
  if (track.kind !== 'video') return;
  const video = element<HTMLVideoElement>('remote-video');
  show_session_view(video);
  const stream = stream_of(event);
  if (track.id === 'foveated' || track.label === 'foveated') {
    const overlay = foveated_element();
    overlay.srcObject = stream;
    overlay.play().catch(() => undefined);
    // The detail view shows this call's stream only: it goes with the call (a later detail track of
    // the same call takes the overlay over).
    call.hold('foveated', {
      stop: () => {
        if (overlay.srcObject === stream) overlay.remove();
      },
    });
    return;
  }
  if (video) attach_main_video(call, track, video);
}

// Stops and detaches the remote screen and sound.
export function reset_media_elements(): void {
  for (const id of ['remote-video', 'remote-audio']) {
    const el = element<HTMLMediaElement>(id);
    const stream = el?.srcObject as MediaStream | null | undefined;
    if (!el || !stream) continue;
    stream.getTracks().forEach((track) => track.stop());
    el.srcObject = null;
  }
}
