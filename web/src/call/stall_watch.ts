// Watches the main video for frozen pictures: every 2 s it checks that playback moved or frames
// were decoded; from the second stalled look it asks the element to play again, and at the sixth
// it rebuilds the transport if the connection looks healthy (at most once per 45 s per watch). One
// watch per call: a new main track replaces it, and it ends with its call or when the element has
// no stream any more.
import { ice_connected, type CallAttempt } from './attempt';
import { request_rebuild } from './rebuild_request';

export const VIDEO_CHECK_MS = 2_000;
export const REPLAY_FROM_STALLS = 2;
export const REBUILD_AT_STALLS = 6;
export const VIDEO_REBUILD_GAP_MS = 45_000;

function decoded_frames(video: HTMLVideoElement): number {
  return typeof video.getVideoPlaybackQuality === 'function' ? video.getVideoPlaybackQuality().totalVideoFrames : 0;
}

function looks_healthy(pc: RTCPeerConnection): boolean {
  return (pc.connectionState === 'connected' || pc.connectionState === 'connecting') && ice_connected(pc);
}

export function start_video_stall_watch(call: CallAttempt, video: HTMLVideoElement): void {
  let last_time = video.currentTime;
  let last_frames = decoded_frames(video);
  let stalls = 0;
  let last_rebuild_at = 0;
  let has_played = false;
  const on_playing = (): void => {
    has_played = true;
  };

  const look = (): void => {
    if (!video.srcObject) {
      call.cancel('stall');
      return;
    }
    const time = video.currentTime;
    const frames = decoded_frames(video);
    const progressed = time > last_time || frames > last_frames;
    if (!progressed && !video.paused) {
      stalls += 1;
      if (stalls >= REPLAY_FROM_STALLS) {
        console.warn('[Video] 偵測到影片無新幀，嘗試恢復播放...');
        video.play().catch(() => undefined);
      }
      if (stalls >= REBUILD_AT_STALLS) {
        const now = Date.now();
        if (looks_healthy(call.pc) && (last_rebuild_at === 0 || now - last_rebuild_at > VIDEO_REBUILD_GAP_MS)) {
          last_rebuild_at = now;
          request_rebuild('video has no decoded frames while ICE is connected');
        }
        stalls = 0;
      }
    } else if (progressed) {
      call.pictured = true;
      stalls = 0;
    }
    if (video.paused && has_played) {
      console.warn('[Video] 影片意外暫停，恢復播放...');
      video.play().catch(() => undefined);
    }
    last_time = time;
    last_frames = frames;
  };

  video.addEventListener('playing', on_playing);
  const timer = setInterval(() => {
    if (call.is_current()) look();
  }, VIDEO_CHECK_MS);
  call.hold('stall', {
    stop: () => {
      clearInterval(timer);
      video.removeEventListener('playing', on_playing);
    },
  });
}
