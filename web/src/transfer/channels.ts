// The file channels as the file-transfer client binds them: the control and legacy channels carry
// control messages (routed here to the sender's or the receiver's half) and, for a legacy transfer,
// frames; the data lanes carry frames only. A channel or lane that closes under a running transfer
// ends it.
import { current_progress, is_active_status, update_transfer_progress } from './progress';
import {
  abort_current_send,
  remember_cancelled,
  set_confirmed,
  settle_waits_cancelled,
  transfer,
  type CompleteMessage,
} from './state';
import { notify_progress } from './waits';
import { LOW_WATER } from './flow';
import { format_size, sanitize_transfer_name, text_with, translate_or } from './wire';
import {
  on_peer_cancel,
  on_receive_channel_closed,
  on_transfer_end,
  on_transfer_start,
  receive_in_progress,
  write_received_chunk,
} from './receive';

const BOX_TICK_MS = 120;
let last_remote_box = 0;

function count(value: unknown): number {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

function text_or(value: unknown, fallback: string): string {
  return typeof value === 'string' && value ? value : fallback;
}

function on_resume(message: Record<string, unknown>): void {
  if (typeof message.id !== 'string') return;
  const offset = Math.max(count(message.offset), 0);
  set_confirmed(message.id, offset);
  notify_progress();
  const waiter = transfer.resume_waiters.get(message.id);
  transfer.resume_waiters.delete(message.id);
  waiter?.(offset);
}

function on_progress(message: Record<string, unknown>): void {
  const size = count(message.size);
  const received = Math.min(Math.max(count(message.received), 0), size);
  if (typeof message.id === 'string') {
    set_confirmed(message.id, received);
    notify_progress();
  }
  const now = Date.now();
  if (now - last_remote_box < BOX_TICK_MS && received < size) return;
  last_remote_box = now;
  const shown = current_progress();
  update_transfer_progress({
    id: text_or(message.id, shown?.id ?? `remote-progress-${now}`),
    name: sanitize_transfer_name(text_or(message.name, shown?.name ?? 'transfer')),
    direction: 'send',
    transferred: received,
    total: size || shown?.total || received,
    status: 'transferring',
    detail: text_with('file_transfer_remote_received', 'Remote received {0}', format_size(received)),
  });
}

function on_complete(message: Record<string, unknown>): void {
  if (typeof message.id === 'string') {
    const waiter = transfer.save_waiters.get(message.id);
    transfer.save_waiters.delete(message.id);
    waiter?.(message as CompleteMessage);
  }
  const shown = current_progress();
  const size = message.size !== undefined && message.size !== null ? count(message.size) : (shown?.total ?? shown?.transferred ?? 0);
  update_transfer_progress({
    id: text_or(message.id, shown?.id ?? `remote-complete-${Date.now()}`),
    name: sanitize_transfer_name(text_or(message.name, shown?.name ?? 'transfer')),
    direction: 'send',
    transferred: size,
    total: size,
    status: 'complete',
    detail: text_or(message.path, translate_or('file_transfer_remote_saved', 'Remote saved the file')),
  });
  if (typeof message.id === 'string') transfer.confirmed_offsets.delete(message.id);
}

function on_cancel(message: Record<string, unknown>): void {
  const id = typeof message.id === 'string' ? message.id : null;
  if (id !== null) {
    remember_cancelled(id);
    settle_waits_cancelled(id);
  }
  const shown = current_progress();
  if (transfer.current_send && (id === null || id === shown?.id)) abort_current_send();
  on_peer_cancel(id);
  // A receiver that gave up says why (a full disk, a file it could not save): the attempt failed.
  const reason = typeof message.reason === 'string' && message.reason ? message.reason : null;
  const failed = `${translate_or('file_transfer_failed', 'Transfer failed')}: ${translate_or(reason ?? '', reason ?? '')}`;
  update_transfer_progress(shown ? { ...shown, ...(reason ? { status: 'failed', detail: failed } : { status: 'cancelled' }) } : null);
}

export async function handle_transfer_control(message: Record<string, unknown>, channel: RTCDataChannel): Promise<void> {
  switch (message.action) {
    case 'start':
      return on_transfer_start(message, channel);
    case 'end':
      return on_transfer_end();
    case 'resume':
      return on_resume(message);
    case 'progress':
      return on_progress(message);
    case 'complete':
      return on_complete(message);
    case 'cancel':
      return on_cancel(message);
  }
}

export async function handle_transfer_message(data: unknown, channel: RTCDataChannel): Promise<void> {
  if (typeof data === 'string' && data.startsWith('{')) {
    let message: unknown;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (message !== null && typeof message === 'object' && !Array.isArray(message)) {
      await handle_transfer_control(message as Record<string, unknown>, channel);
    }
    return;
  }
  await write_received_chunk(data);
}

function report(err: unknown): void {
  console.error('[file-transfer] Failed to handle a transfer message:', err);
}

export function bind_transfer_control_channel(channel: RTCDataChannel): void {
  channel.binaryType = 'arraybuffer';
  channel.bufferedAmountLowThreshold = LOW_WATER;
  channel.addEventListener('open', () => console.log('[file-transfer] DataChannel opened'));
  channel.addEventListener('close', () => {
    console.log('[file-transfer] DataChannel closed');
    const shown = current_progress();
    const sending_here = transfer.current_send?.channel === channel;
    if (sending_here) abort_current_send();
    const receive = receive_in_progress();
    const unfinished = !!receive && receive.controlChannel === channel && receive.data.buffer.received < receive.size;
    const dropped = on_receive_channel_closed(channel) && unfinished;
    if (shown && ((sending_here && is_active_status(shown.status)) || dropped)) {
      update_transfer_progress({
        ...shown,
        status: 'failed',
        detail: translate_or('file_transfer_channel_closed', 'File transfer channel closed. Please reconnect and retry.'),
      });
    }
  });
  channel.addEventListener('error', (event) => {
    console.error('[file-transfer] DataChannel error:', event);
    const shown = current_progress();
    if (transfer.current_send?.channel === channel && shown && is_active_status(shown.status)) {
      update_transfer_progress({ ...shown, status: 'failed' });
    }
  });
  channel.addEventListener('message', (event: MessageEvent) => {
    handle_transfer_message(event.data, channel).catch(report);
  });
}

export function bind_transfer_data_lane(lane: RTCDataChannel): void {
  lane.binaryType = 'arraybuffer';
  lane.bufferedAmountLowThreshold = LOW_WATER;
  transfer.bound_lanes.add(lane);
  lane.addEventListener('close', () => {
    transfer.bound_lanes.delete(lane);
    if (transfer.cancel_grace || !transfer.transfer_running || !transfer.current_send?.lanes.includes(lane)) return;
    abort_current_send();
    window.dispatchEvent(new Event('file-transfer-transport-stalled'));
    window.dispatchEvent(new Event('file-transfer-channel-reset-needed'));
  });
  lane.addEventListener('error', (event) => console.error('[file-transfer] Data lane error:', event));
  lane.addEventListener('message', (event: MessageEvent) => {
    write_received_chunk(event.data).catch(report);
  });
}
