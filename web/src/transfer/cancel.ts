// The user's cancel of whatever transfer runs (the progress boxes' buttons, the queue's Cancel, Close
// and Escape): the host's own sends, the queue, the page's attempt and the page's receive stop, the
// peer is told, and the boxes go.
import { is_desktop_app } from '../base/env';
import { invoke } from '../base/ipc';
import { clear_transfer_progress, current_progress, set_transfer_priority, update_transfer_progress } from './progress';
import { abort_current_send, remember_cancelled, settle_waits_cancelled, transfer } from './state';
import { cancel_current_receive, receive_in_progress } from './receive';
import { render_transfer_queue } from './queue';
import { send_control_message } from './wire';

export const CANCEL_GRACE_MS = 1_500;

export function cancel_transfer(channel: RTCDataChannel | null): void {
  transfer.cancel_grace = true;
  setTimeout(() => (transfer.cancel_grace = false), CANCEL_GRACE_MS);
  if (is_desktop_app()) {
    invoke('cancel_active_file_transfer').catch((err) => console.error('[file-transfer] Native transfer cancel failed:', err));
  }
  transfer.queue_abort?.abort();
  transfer.queue_abort = null;
  const id = current_progress()?.id;
  if (id) send_control_message(channel, { action: 'cancel', id });
  abort_current_send();
  if (id) {
    remember_cancelled(id);
    settle_waits_cancelled(id);
  }
  if (receive_in_progress()) cancel_current_receive(channel && channel.readyState === 'open' ? channel : null);
  transfer.queue_sending = false;
  transfer.transfer_running = false;
  set_transfer_priority(false);
  update_transfer_progress(null);
  render_transfer_queue();
}

// The progress box's button: cancels what runs, else closes the boxes.
export function cancel_or_dismiss(channel: RTCDataChannel | null): void {
  if (transfer.transfer_running || transfer.current_send || receive_in_progress()) cancel_transfer(channel);
  else clear_transfer_progress();
}
