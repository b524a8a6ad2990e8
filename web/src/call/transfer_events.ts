// Window events raised by the file-transfer client that change the call: transfer priority for the
// host's video, a reset of the data lanes, and a transfer stalled badly enough to rebuild.
import { session } from './session';
import { control, send_control } from './system_control';
import { ensure_file_channels } from './file_channels';
import { rebuild_transport } from './rebuild';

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
    for (const lane of session.transfer_data_lanes) {
      if (lane.readyState === 'open' || lane.readyState === 'connecting') lane.close();
    }
    session.transfer_data_lanes = [];
    setTimeout(() => ensure_file_channels(), LANE_RESET_DELAY_MS);
  });
  window.addEventListener('file-transfer-transport-stalled', () => {
    rebuild_transport('file transfer stalled and may have congested SCTP');
  });
}
