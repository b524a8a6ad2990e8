// Desktop mode: status lines of the host's capture loop, state changes of its peer connection, and
// the candidates it could not send to its viewer itself (relayed by the host role).
import { listen } from '../base/ipc';
import { original_log } from '../log/console_original';
import { relay_native_candidate } from './bridge';

// Periodic "[DIAG]" lines go only to the browser console so they never flood the on-page log;
// every other capture-loop status is a problem the user should see.
export function on_video_status(text: unknown): void {
  const line = String(text);
  if (line.includes('[DIAG]')) original_log('[WebRTC-Video] ' + line);
  else console.error('[WebRTC-Video] 影像處理發生問題: ' + line);
}

export function on_webrtc_state(state: unknown): void {
  console.log('[WebRTC-Native] 狀態變更: ' + String(state));
}

export async function bind_host_video_events(): Promise<void> {
  try {
    await listen<unknown>('native-video-status', on_video_status);
    await listen<unknown>('native-webrtc-state', on_webrtc_state);
    await listen<unknown>('native-ice-candidate', (payload) => void relay_native_candidate(payload));
  } catch (err) {
    console.error('[WebRTC-Native] 註冊事件失敗:', err);
  }
}
