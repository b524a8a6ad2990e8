// Rebuilds a stuck call by calling the same host again with the same password: a new peer
// connection, session id and channels. At most one rebuild every 15 s, never while one is under way,
// never without a target and password (so never for an offline pairing), never for a call that has
// not connected yet, and in a browser never without an open signaling socket. A rebuilt call whose
// picture never moved is not called again: it ends with the failure notice. The throttle goes with
// the call from rebuild to rebuild; a new call from the dashboard starts afresh. Start-up registers
// this as what a rebuild request does.
import { is_desktop_app } from '../base/env';
import { current_call, MANUAL_TARGET } from './attempt';
import { signaling_socket_open } from '../signaling/socket';
import { startCall } from './start';
import { show_failure_notice } from './connection_state';

export const REBUILD_THROTTLE_MS = 15_000;
export const REBUILD_BUSY_MS = 10_000;

export function rebuild_transport(reason: string): void {
  const call = current_call();
  if (!call || !call.password || call.target === MANUAL_TARGET) return;
  // A call that never connected is its set-up limit's to end: calling again would start the limit
  // afresh, and a path that never carries the call would be tried for good.
  if (call.connected_at === 0) return;
  const clock = call.rebuild_clock;
  if (clock.busy) return;
  if (!is_desktop_app() && !signaling_socket_open()) return;
  // Calling again once did not bring the host's picture: a path that carries the call's messages
  // and not its media would be called again and again, black, for good.
  if (call.rebuilt && !call.pictured) {
    console.warn(`[WebRTC] Calling again did not bring the host's picture; ending the call: ${reason}`);
    show_failure_notice(call);
    return;
  }
  const now = Date.now();
  if (now - clock.last_at < REBUILD_THROTTLE_MS) return;
  clock.last_at = now;
  clock.busy = true;
  console.warn(`[WebRTC] Rebuilding stalled interactive transport: ${reason}`);
  startCall(call.target, call.password, clock)
    .catch(() => undefined)
    .finally(() => {
      setTimeout(() => {
        clock.busy = false;
      }, REBUILD_BUSY_MS);
    });
}
