// The input health monitor: while the call looks connected it pings the host every 2 s on the
// system-control channel and rebuilds the transport when the answers stop (only once one has come),
// when the input-control channel is gone, or when its send buffer stays above 64 KiB.
import { ice_connected, is_open, session } from './session';
import { control, send_control } from './system_control';
import { rebuild_transport } from './rebuild';

export const HEALTH_TICK_MS = 1_000;
export const PING_INTERVAL_MS = 1_500;
export const PONG_TIMEOUT_MS = 7_000;
export const BACKLOG_LIMIT_BYTES = 65_536;
export const BACKLOG_HOLD_MS = 2_500;
// The input-control channel opens one or more round trips after the connection does; "connecting"
// counts as a fault only this long after "connected".
export const CHANNEL_OPEN_GRACE_MS = 5_000;

let health_timer: ReturnType<typeof setInterval> | null = null;

function looks_connected(pc: RTCPeerConnection): boolean {
  return pc.connectionState === 'connected' || ice_connected(pc);
}

export function input_health_tick(): void {
  const pc = session.peer;
  if (!pc || !session.target_id || !session.access_password) return;
  if (!looks_connected(pc)) {
    session.backlog_since = 0;
    return;
  }
  const now = Date.now();
  if (is_open(session.system_control_channel) && now - session.last_ping_at > PING_INTERVAL_MS) {
    session.last_ping_at = now;
    try {
      send_control(control.input_ping(now));
    } catch (err) {
      console.warn('[Input][Health] heartbeat send failed:', err);
    }
  }
  if (session.last_pong_at > 0 && now - session.last_pong_at > PONG_TIMEOUT_MS) {
    rebuild_transport('input heartbeat timed out while the WebRTC connection looked connected');
    return;
  }
  const input = session.input_control_channel;
  const state = input ? input.readyState : null;
  if (state !== 'open') {
    const still_opening =
      state === 'connecting' && (session.connected_at === 0 || now - session.connected_at <= CHANNEL_OPEN_GRACE_MS);
    if (!still_opening) rebuild_transport(`input-control channel is ${state ?? 'null'} while ICE is connected`);
    return;
  }
  const buffered = (input as RTCDataChannel).bufferedAmount;
  if (buffered > BACKLOG_LIMIT_BYTES) {
    if (session.backlog_since === 0) session.backlog_since = now;
    if (now - session.backlog_since > BACKLOG_HOLD_MS) {
      rebuild_transport(`input-control backlog stuck at ${buffered} bytes`);
      session.backlog_since = now;
    }
  } else {
    session.backlog_since = 0;
  }
}

export function start_input_health_monitor(): void {
  if (health_timer !== null) return;
  health_timer = setInterval(input_health_tick, HEALTH_TICK_MS);
}
