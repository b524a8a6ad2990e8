// The file channels of a call: the legacy "file-transfer" channel, the "file-transfer-control"
// channel and its data lanes, with recovery lanes when lanes close and a rebuild of the whole
// transport when a recovery does not open in time. What travels on them is the file-transfer
// client's, plugged in through the session hooks.
import { hooks } from './hooks';
import { FILE_LANE_COUNT, ice_connected, is_open, is_open_or_connecting, session } from './session';
import { rebuild_transport } from './rebuild';

export const RECOVERY_DEADLINE_MS = 12_000;
export const RECOVERY_CHECK_MS = 1_200;

type Stamped = RTCDataChannel & { __ovraMaxMessageSize?: number };

export function stamp_max_message_size(channel: RTCDataChannel): void {
  const size = session.peer?.sctp?.maxMessageSize;
  if (typeof size === 'number' && Number.isFinite(size) && size > 0) (channel as Stamped).__ovraMaxMessageSize = size;
}

function new_channel(pc: RTCPeerConnection, label: string): RTCDataChannel {
  const channel = pc.createDataChannel(label, { ordered: true });
  stamp_max_message_size(channel);
  return channel;
}

export function create_file_channels(pc: RTCPeerConnection): void {
  const legacy = new_channel(pc, 'file-transfer');
  session.legacy_transfer_channel = legacy;
  hooks.bind_transfer_control_channel(legacy);
  const control = new_channel(pc, 'file-transfer-control');
  session.transfer_control_channel = control;
  hooks.bind_transfer_control_channel(control);
  session.transfer_data_lanes = [];
  for (let k = 0; k < FILE_LANE_COUNT; k++) {
    const lane = new_channel(pc, `file-transfer-data-${k}`);
    session.transfer_data_lanes.push(lane);
    hooks.bind_transfer_data_lane(lane);
  }
}

export function clear_file_channels(): void {
  session.legacy_transfer_channel = null;
  session.transfer_control_channel = null;
  session.transfer_data_lanes = [];
}

function open_lanes(): number {
  return session.transfer_data_lanes.filter((lane) => is_open(lane)).length;
}

function live_lanes(): number {
  return session.transfer_data_lanes.filter((lane) => is_open_or_connecting(lane)).length;
}

export function pick_transfer_channel(): RTCDataChannel | null {
  let picked: RTCDataChannel | null = null;
  if (is_open(session.transfer_control_channel) && open_lanes() === FILE_LANE_COUNT) {
    picked = session.transfer_control_channel;
  } else if (is_open(session.legacy_transfer_channel)) {
    picked = session.legacy_transfer_channel;
  }
  if (picked) stamp_max_message_size(picked);
  return picked;
}

export function add_recovery_lanes(pc: RTCPeerConnection): void {
  session.transfer_data_lanes = session.transfer_data_lanes.filter((lane) => is_open_or_connecting(lane));
  const stamp = Date.now();
  const missing = FILE_LANE_COUNT - session.transfer_data_lanes.length;
  for (let k = 0; k < missing; k++) {
    const lane = new_channel(pc, `file-transfer-data-recovery-${stamp}-${k}`);
    session.transfer_data_lanes.push(lane);
    hooks.bind_transfer_data_lane(lane);
  }
}

let recovery_watch = false;

export function reset_recovery_watch(): void {
  recovery_watch = false;
}

function any_file_channel_connecting(): boolean {
  const all = [session.legacy_transfer_channel, session.transfer_control_channel, ...session.transfer_data_lanes];
  return all.some((c) => !!c && c.readyState === 'connecting');
}

// Looks every 1.2 s while a file channel is still connecting; one that has not opened 12 s after
// the watch began gets the whole transport rebuilt. A look that comes far later than planned means
// the page's timers were held back (a suspended window), so the watch ends without judging.
export function watch_file_channel_recovery(): void {
  if (recovery_watch) return;
  recovery_watch = true;
  const deadline = Date.now() + RECOVERY_DEADLINE_MS;
  const look = (planned: number): void => {
    if (!recovery_watch) return;
    const now = Date.now();
    if (!any_file_channel_connecting() || now - planned > RECOVERY_DEADLINE_MS) {
      recovery_watch = false;
      return;
    }
    if (now >= deadline) {
      recovery_watch = false;
      rebuild_transport('file-transfer channel recovery did not open in time');
      return;
    }
    const next = now + RECOVERY_CHECK_MS;
    setTimeout(() => look(next), RECOVERY_CHECK_MS);
  };
  const first = Date.now() + RECOVERY_CHECK_MS;
  setTimeout(() => look(first), RECOVERY_CHECK_MS);
}

// The channel getter of the file-transfer client: a usable channel, or null. It repairs the set on
// the way: missing lanes are added again, and a call whose file channels are all gone gets a new set.
export function ensure_file_channels(): RTCDataChannel | null {
  const pc = session.peer;
  const control_open = is_open(session.transfer_control_channel);
  if (control_open && pc && live_lanes() < FILE_LANE_COUNT) {
    add_recovery_lanes(pc);
    watch_file_channel_recovery();
  }
  const picked = pick_transfer_channel();
  if (picked) return picked;
  if (control_open && pc) {
    add_recovery_lanes(pc);
    watch_file_channel_recovery();
    if (is_open(session.legacy_transfer_channel)) return session.legacy_transfer_channel;
  }
  const legacy = session.legacy_transfer_channel;
  const control = session.transfer_control_channel;
  if (legacy?.readyState === 'connecting' || control?.readyState === 'connecting') {
    watch_file_channel_recovery();
    return legacy ?? control;
  }
  if (
    !pc ||
    pc.signalingState === 'closed' ||
    !(pc.connectionState === 'connected' || pc.connectionState === 'connecting' || ice_connected(pc)) ||
    !session.target_id ||
    !session.access_password
  ) {
    return null;
  }
  create_file_channels(pc);
  watch_file_channel_recovery();
  return session.legacy_transfer_channel;
}
