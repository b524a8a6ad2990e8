// Rebuilds a stuck call by calling the same host again with the same password: a new peer
// connection, session id and channels. At most one rebuild every 15 s, never while one is under way,
// never without a target and password (so never for an offline pairing), and in a browser never
// without an open signaling socket.
import { is_desktop_app } from '../app/env';
import { session } from './session';
import { signaling_socket_open } from '../signaling/socket';
import { startCall } from './start';

export const REBUILD_THROTTLE_MS = 15_000;
export const REBUILD_BUSY_MS = 10_000;

let rebuild_busy = false;
let last_rebuild_at = 0;

export function reset_rebuild_clock(): void {
  last_rebuild_at = 0;
}

export function rebuild_transport(reason: string): void {
  const target = session.target_id;
  const password = session.access_password;
  if (rebuild_busy || !target || !password || target === 'manual') return;
  if (!is_desktop_app() && !signaling_socket_open()) return;
  const now = Date.now();
  if (now - last_rebuild_at < REBUILD_THROTTLE_MS) return;
  last_rebuild_at = now;
  rebuild_busy = true;
  console.warn(`[WebRTC] Rebuilding stalled interactive transport: ${reason}`);
  startCall(target, password)
    .catch(() => undefined)
    .finally(() => {
      setTimeout(() => {
        rebuild_busy = false;
      }, REBUILD_BUSY_MS);
    });
}
