// The viewer session shared by call set-up, health and recovery, channel binding and the session
// view: one per page. Only the viewer role lives here; the host role keeps its own state
// (host/bridge.ts), so an offer from another device can never change the call being made.

export const FILE_LANE_COUNT = 3;

export interface HostMonitor {
  name?: unknown;
  [key: string]: unknown;
}

export interface ViewerSession {
  peer: RTCPeerConnection | null;
  // The host being called; "manual" for an offline pairing; null on the dashboard.
  target_id: string | null;
  access_password: string | null;
  // The current call's session id; "" when none.
  session_id: string;
  input_control_channel: RTCDataChannel | null;
  input_unreliable_channel: RTCDataChannel | null;
  system_control_channel: RTCDataChannel | null;
  clipboard_channel: RTCDataChannel | null;
  legacy_transfer_channel: RTCDataChannel | null;
  transfer_control_channel: RTCDataChannel | null;
  transfer_data_lanes: RTCDataChannel[];
  pending_remote_candidates: RTCIceCandidateInit[];
  remote_os: string;
  host_monitors: HostMonitor[];
  current_monitor: number;
  // Input heartbeat (ms since the epoch; 0 = never), reset for each new peer connection.
  last_ping_at: number;
  last_pong_at: number;
  // When the input-control buffer was first seen above the backlog limit; 0 = not above it.
  backlog_since: number;
  // When the current peer connection last reported "connected"; 0 = not yet.
  connected_at: number;
}

export const session: ViewerSession = {
  peer: null,
  target_id: null,
  access_password: null,
  session_id: '',
  input_control_channel: null,
  input_unreliable_channel: null,
  system_control_channel: null,
  clipboard_channel: null,
  legacy_transfer_channel: null,
  transfer_control_channel: null,
  transfer_data_lanes: [],
  pending_remote_candidates: [],
  remote_os: '',
  host_monitors: [],
  current_monitor: 0,
  last_ping_at: 0,
  last_pong_at: 0,
  backlog_since: 0,
  connected_at: 0,
};

// A call is being made or shown: the dashboard has handed over to a target.
export function call_in_progress(): boolean {
  return session.peer !== null && session.target_id !== null && session.target_id !== 'manual';
}

export function is_open(channel: RTCDataChannel | null | undefined): channel is RTCDataChannel {
  return !!channel && channel.readyState === 'open';
}

export function is_open_or_connecting(channel: RTCDataChannel | null | undefined): boolean {
  return !!channel && (channel.readyState === 'open' || channel.readyState === 'connecting');
}

export function ice_connected(pc: RTCPeerConnection | null): boolean {
  return !!pc && (pc.iceConnectionState === 'connected' || pc.iceConnectionState === 'completed');
}
