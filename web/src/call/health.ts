// The input health monitor of a call: while the call looks connected it pings the host every 2 s
// on the system-control channel and asks for a rebuild when the host falls silent (only once an
// answer has come; a file's progress replies count as much as the answers, which on a slow link wait
// behind the file's data), when the input-control channel is gone, or when its send buffer stays
// above 64 KiB.
import { ice_connected, is_open, type CallAttempt } from './attempt';
import { control, send_control } from './system_control';
import { request_rebuild } from './rebuild_request';

export const HEALTH_TICK_MS = 1_000;
export const PING_INTERVAL_MS = 1_500;
export const PONG_TIMEOUT_MS = 7_000;
export const BACKLOG_LIMIT_BYTES = 65_536;
export const BACKLOG_HOLD_MS = 2_500;
// The input-control channel opens one or more round trips after the connection does; "connecting"
// counts as a fault only this long after "connected".
export const CHANNEL_OPEN_GRACE_MS = 5_000;

function looks_connected(pc: RTCPeerConnection): boolean {
  return pc.connectionState === 'connected' || ice_connected(pc);
}

export function input_health_tick(call: CallAttempt): void {
  if (!call.password) return;
  if (!looks_connected(call.pc)) {
    call.backlog_since = 0;
    return;
  }
  const now = Date.now();
  if (is_open(call.channels.system_control) && now - call.last_ping_at > PING_INTERVAL_MS) {
    call.last_ping_at = now;
    try {
      send_control(control.input_ping(now), call);
    } catch (err) {
      console.warn('[Input][Health] heartbeat send failed:', err);
    }
  }
  // Once the host has answered a ping, 7 s without hearing from it (an answer, or anything else on
  // the call's channels) means its channels are stuck.
  if (call.last_pong_at > 0 && now - Math.max(call.last_pong_at, call.last_heard_at) > PONG_TIMEOUT_MS) {
    request_rebuild('input heartbeat timed out while the WebRTC connection looked connected');
    return;
  }
  const input = call.channels.input_control;
  const state = input ? input.readyState : null;
  if (state !== 'open') {
    const still_opening = state === 'connecting' && (call.connected_at === 0 || now - call.connected_at <= CHANNEL_OPEN_GRACE_MS);
    if (!still_opening) request_rebuild(`input-control channel is ${state ?? 'null'} while ICE is connected`);
    return;
  }
  const buffered = (input as RTCDataChannel).bufferedAmount;
  if (buffered > BACKLOG_LIMIT_BYTES) {
    if (call.backlog_since === 0) call.backlog_since = now;
    if (now - call.backlog_since > BACKLOG_HOLD_MS) {
      request_rebuild(`input-control backlog stuck at ${buffered} bytes`);
      call.backlog_since = now;
    }
  } else {
    call.backlog_since = 0;
  }
}

// Starts the call's monitor, ticking every second for as long as the call is current; later calls
// for the same call do nothing.
export function start_input_health_monitor(call: CallAttempt): void {
  if (call.holds('heartbeat')) return;
  call.every('heartbeat', HEALTH_TICK_MS, () => input_health_tick(call));
}
