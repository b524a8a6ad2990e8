// Watches the main video for frozen pictures: every 2 s it checks that playback moved or frames
// were decoded; from the second stalled look it asks the element to play again, and at the sixth
// it rebuilds the transport if the connection looks healthy (at most once per 45 s per watch).
import { ice_connected, session } from './session';
import { rebuild_transport } from './rebuild';

export const VIDEO_CHECK_MS = 2_000;
export const REPLAY_FROM_STALLS = 2;
export const REBUILD_AT_STALLS = 6;
export const VIDEO_REBUILD_GAP_MS = 45_000;

function decoded_frames(video: HTMLVideoElement): number {
  return typeof video.getVideoPlaybackQuality === 'function' ? video.getVideoPlaybackQuality().totalVideoFrames : 0;
}

export function start_video_stall_watch(video: HTMLVideoElement): void {
  let last_time = video.currentTime;
  let last_frames = decoded_frames(video);
  let stalls = 0;
  let last_rebuild_at = 0;
  let has_played = false;
  video.addEventListener('playing', () => (has_played = true));

  const timer = setInterval(() => {
    if (!video.srcObject) {
      clearInterval(timer);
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
        const pc = session.peer;
        const now = Date.now();
        if (
          pc &&
          (pc.connectionState === 'connected' || pc.connectionState === 'connecting') &&
          ice_connected(pc) &&
          (last_rebuild_at === 0 || now - last_rebuild_at > VIDEO_REBUILD_GAP_MS)
        ) {
          last_rebuild_at = now;
          rebuild_transport('video has no decoded frames while ICE is connected');
        }
        stalls = 0;
      }
    } else if (progressed) {
      stalls = 0;
    }
    if (video.paused && has_played) {
      console.warn('[Video] 影片意外暫停，恢復播放...');
      video.play().catch(() => undefined);
    }
    last_time = time;
    last_frames = frames;
  }, VIDEO_CHECK_MS);
}
