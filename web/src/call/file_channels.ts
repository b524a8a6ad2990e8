// The file channels of a call: the legacy "file-transfer" channel, the "file-transfer-control"
// channel and its data lanes, with recovery lanes when lanes close and a rebuild of the whole
// transport when a recovery does not open in time. What travels on them is the file-transfer
// client's, plugged in through the session hooks.
import { hooks } from './hooks';
import { current_call, ice_connected, is_open, is_open_or_connecting, type CallAttempt } from './attempt';
import { request_rebuild } from './rebuild_request';

export const FILE_LANE_COUNT = 3;
export const RECOVERY_DEADLINE_MS = 12_000;
export const RECOVERY_CHECK_MS = 1_200;

type Stamped = RTCDataChannel & { __ovraMaxMessageSize?: number };

export function stamp_max_message_size(call: CallAttempt, channel: RTCDataChannel): void {
  const size = call.pc.sctp?.maxMessageSize;
  if (typeof size === 'number' && Number.isFinite(size) && size > 0) (channel as Stamped).__ovraMaxMessageSize = size;
}

function new_channel(call: CallAttempt, label: string): RTCDataChannel {
  const channel = call.pc.createDataChannel(label, { ordered: true });
  stamp_max_message_size(call, channel);
  call.watch_host_messages(channel);
  return channel;
}

export function create_file_channels(call: CallAttempt): void {
  const legacy = new_channel(call, 'file-transfer');
  call.channels.legacy_transfer = legacy;
  hooks.bind_transfer_control_channel(legacy);
  const control = new_channel(call, 'file-transfer-control');
  call.channels.transfer_control = control;
  hooks.bind_transfer_control_channel(control);
  call.channels.transfer_data_lanes = [];
  for (let k = 0; k < FILE_LANE_COUNT; k++) {
    const lane = new_channel(call, `file-transfer-data-${k}`);
    call.channels.transfer_data_lanes.push(lane);
    hooks.bind_transfer_data_lane(lane);
  }
}

function open_lanes(call: CallAttempt): number {
  return call.channels.transfer_data_lanes.filter((lane) => is_open(lane)).length;
}

function live_lanes(call: CallAttempt): number {
  return call.channels.transfer_data_lanes.filter((lane) => is_open_or_connecting(lane)).length;
}

function pick(call: CallAttempt): RTCDataChannel | null {
  const { transfer_control, legacy_transfer } = call.channels;
  let picked: RTCDataChannel | null = null;
  if (is_open(transfer_control) && open_lanes(call) === FILE_LANE_COUNT) picked = transfer_control;
  else if (is_open(legacy_transfer)) picked = legacy_transfer;
  if (picked) stamp_max_message_size(call, picked);
  return picked;
}

// The current call's control channel when it is open with all its lanes, else its legacy channel
// when that is open, else null.
export function pick_transfer_channel(): RTCDataChannel | null {
  const call = current_call();
  return call ? pick(call) : null;
}

// The current call's legacy channel in whatever state it is, or null.
export function legacy_transfer_channel(): RTCDataChannel | null {
  return current_call()?.channels.legacy_transfer ?? null;
}

export function add_recovery_lanes(call: CallAttempt): void {
  const channels = call.channels;
  channels.transfer_data_lanes = channels.transfer_data_lanes.filter((lane) => is_open_or_connecting(lane));
  const stamp = Date.now();
  const missing = FILE_LANE_COUNT - channels.transfer_data_lanes.length;
  for (let k = 0; k < missing; k++) {
    const lane = new_channel(call, `file-transfer-data-recovery-${stamp}-${k}`);
    channels.transfer_data_lanes.push(lane);
    hooks.bind_transfer_data_lane(lane);
  }
}

function any_file_channel_connecting(call: CallAttempt): boolean {
  const { legacy_transfer, transfer_control, transfer_data_lanes } = call.channels;
  return [legacy_transfer, transfer_control, ...transfer_data_lanes].some((c) => !!c && c.readyState === 'connecting');
}

// Looks every 1.2 s while a file channel of the call is still connecting; one that has not opened
// 12 s after the watch began gets the whole transport rebuilt. A look that comes far later than
// planned means the page's timers were held back (a suspended window), so the watch ends without
// judging. At most one watch per call; it ends with the call.
export function watch_file_channel_recovery(call: CallAttempt): void {
  if (call.holds('recovery')) return;
  const deadline = Date.now() + RECOVERY_DEADLINE_MS;
  const look = (planned: number): void => {
    const now = Date.now();
    if (!any_file_channel_connecting(call) || now - planned > RECOVERY_DEADLINE_MS) return;
    if (now >= deadline) {
      request_rebuild('file-transfer channel recovery did not open in time');
      return;
    }
    const next = now + RECOVERY_CHECK_MS;
    call.after('recovery', RECOVERY_CHECK_MS, () => look(next));
  };
  const first = Date.now() + RECOVERY_CHECK_MS;
  call.after('recovery', RECOVERY_CHECK_MS, () => look(first));
}

// The channel getter of the file-transfer client: a usable channel of the current call, or null.
// It repairs the set on the way: missing lanes are added again, and a call whose file channels are
// all gone gets a new set.
export function ensure_file_channels(): RTCDataChannel | null {
  const call = current_call();
  if (!call) return null;
  const { pc, channels } = call;
  const control_open = is_open(channels.transfer_control);
  if (control_open && live_lanes(call) < FILE_LANE_COUNT) {
    add_recovery_lanes(call);
    watch_file_channel_recovery(call);
  }
  const picked = pick(call);
  if (picked) return picked;
  if (control_open) {
    add_recovery_lanes(call);
    watch_file_channel_recovery(call);
    if (is_open(channels.legacy_transfer)) return channels.legacy_transfer;
  }
  const { legacy_transfer: legacy, transfer_control: control } = channels;
  if (legacy?.readyState === 'connecting' || control?.readyState === 'connecting') {
    watch_file_channel_recovery(call);
    return legacy ?? control;
  }
  if (
    pc.signalingState === 'closed' ||
    !(pc.connectionState === 'connected' || pc.connectionState === 'connecting' || ice_connected(pc)) ||
    !call.password
  ) {
    return null;
  }
  create_file_channels(call);
  watch_file_channel_recovery(call);
  return channels.legacy_transfer;
}
