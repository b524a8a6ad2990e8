// Window events raised by the file-transfer client that change the current call: transfer priority
// for the host's video, a reset of the data lanes, and a transfer stalled badly enough to rebuild.
import { current_call } from './attempt';
import { control, send_control } from './system_control';
import { ensure_file_channels } from './file_channels';
import { request_rebuild } from './rebuild_request';

export const LANE_RESET_DELAY_MS = 500;

export function bind_transfer_events(): void {
  window.addEventListener('file-transfer-priority-change', (event: Event) => {
    const active = (event as CustomEvent<{ active?: unknown }>).detail?.active === true;
    try {
      send_control(control.file_transfer_priority(active));
    } catch (err) {
      console.warn('[file-transfer] Failed to update transfer priority mode:', err);
    }
  });
  window.addEventListener('file-transfer-channel-reset-needed', () => {
    const call = current_call();
    if (!call) return;
    for (const lane of call.channels.transfer_data_lanes) {
      if (lane.readyState === 'open' || lane.readyState === 'connecting') lane.close();
    }
    call.channels.transfer_data_lanes = [];
    call.after('lane_reset', LANE_RESET_DELAY_MS, () => ensure_file_channels());
  });
  window.addEventListener('file-transfer-transport-stalled', () => {
    request_rebuild('file transfer stalled and may have congested SCTP');
  });
}
