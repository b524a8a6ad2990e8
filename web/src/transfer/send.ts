// The sending half of the file-transfer client over the page's own channels: one attempt of one
// file ("offset-v1": start, resume, frames over the lanes or the legacy channel with the flow
// control of SendFlow, end, complete), and the queue send with up to three attempts per file, each
// resuming where the receiver's partial data ends.
import { is_mobile_or_tablet_agent } from '../base/env';
import { show_transfer_notice, update_transfer_progress, type TransferProgress } from './progress';
import {
  clear_current_send,
  confirmed_offset,
  set_confirmed,
  transfer,
  type CurrentSend,
} from './state';
import { LOW_WATER, SendFlow } from './flow';
import {
  await_buffer_drain,
  await_remote_progress,
  await_resume_offset,
  await_save_confirmation,
  wait_open_channel,
  type ChannelGetter,
} from './waits';
import {
  chunk_ceiling,
  encode_transfer_frame,
  send_control_message,
  format_size,
  new_transfer_id,
  sanitize_transfer_name,
  text_with,
  translate_or,
} from './wire';
import { remove_from_queue, type TransferQueueItem } from './queue';
import { host_send_queue } from './host_transfer';

export const UI_TICK_MS = 120;
export const MAX_ATTEMPTS = 3;
// Bytes read from the file at once; chunks are cut from them.
export const READ_BLOCK = 1024 * 1024;
const CONTROL_LABEL = 'file-transfer-control';

export interface SendableFile {
  file: Blob;
  name: string;
  size: number;
  lastModified: number;
}

export function close_congested_channel(channel: RTCDataChannel | null | undefined, force: boolean): void {
  if (!channel || channel.readyState === 'closing' || channel.readyState === 'closed') return;
  if (!force && channel.bufferedAmount <= 0 && transfer.current_send?.channel !== channel) return;
  try {
    channel.close();
  } catch (err) {
    console.warn('[file-transfer] Failed to close congested channel:', err);
  }
  window.dispatchEvent(new Event('file-transfer-channel-reset-needed'));
}

function transfer_lanes_for(channel: RTCDataChannel): RTCDataChannel[] {
  if (channel.label === CONTROL_LABEL) return [...transfer.bound_lanes].filter((lane) => lane.readyState === 'open');
  return channel.readyState === 'open' ? [channel] : [];
}

// Reads a file in blocks of READ_BLOCK bytes and hands out the byte ranges asked for, in order.
class BlockReader {
  private start = 0;
  private block = new Uint8Array(0);

  constructor(private readonly file: Blob) {}

  async read(offset: number, length: number): Promise<Uint8Array> {
    const end = Math.min(offset + length, this.file.size);
    if (offset < this.start || end > this.start + this.block.byteLength) {
      this.start = offset;
      this.block = new Uint8Array(await this.file.slice(offset, Math.min(offset + Math.max(READ_BLOCK, length), this.file.size)).arrayBuffer());
    }
    return this.block.subarray(offset - this.start, end - this.start);
  }
}

function stalled(): string {
  return translate_or('file_transfer_stalled', 'Transfer stalled. Please retry.');
}

// One attempt to send one file on `channel`; true once the receiver confirmed the save.
export async function send_file_offset_v1(item: SendableFile, channel: RTCDataChannel): Promise<boolean> {
  const { name, size } = item;
  const id = new_transfer_id();
  transfer.cancelled_ids.delete(id);
  const fingerprint = sanitize_transfer_name(`${name}-${size}-${item.lastModified || 0}`);
  const own: CurrentSend = { abort: new AbortController(), channel, lanes: [] };
  transfer.current_send = own;
  const abort = own.abort.signal;
  const show = (status: TransferProgress['status'], transferred: number, detail?: string, shown_name = name): void =>
    update_transfer_progress({ id, name: shown_name, direction: 'send', transferred, total: size, status, detail });
  const confirmed = (): number => confirmed_offset(id, size);
  const fail = (transferred: number): false => {
    clear_current_send(own);
    show('failed', transferred, stalled());
    return false;
  };
  // An attempt stopped by a cancel tells the receiver, which then drops its partial data; one
  // stopped by a failing transport does not, so the next attempt resumes from that data.
  const stop = (): false => {
    if (transfer.cancelled_ids.has(id)) send_control_message(channel, { action: 'cancel', id });
    return false;
  };

  show('preparing', 0);
  console.log(`[file-transfer] Sending file: ${name} (${size} bytes)`);
  const start = { action: 'start', id, name, size, fingerprint, protocol: 'offset-v1' };
  if (!send_control_message(channel, start)) return fail(0);
  show('preparing', 0, translate_or('file_transfer_waiting_receiver', 'Waiting for receiver...'));

  let offset = Math.min(Math.max(await await_resume_offset(id, abort), 0), size);
  if (abort.aborted) return stop();
  const lanes = transfer_lanes_for(channel);
  if (lanes.length === 0) return fail(offset);
  own.lanes = lanes;
  set_confirmed(id, offset);
  show('transferring', offset, offset > 0 ? translate_or('file_transfer_resuming', 'Resuming transfer') : undefined);

  const flow = new SendFlow(chunk_ceiling(channel), is_mobile_or_tablet_agent());
  const reader = new BlockReader(item.file);
  let lane_counter = 0;
  let last_box = 0;
  const broken = (): false => {
    window.dispatchEvent(new Event('file-transfer-transport-stalled'));
    return fail(confirmed());
  };
  const congested = (): false => {
    clear_current_send(own);
    if (!abort.aborted && !transfer.cancelled_ids.has(id)) {
      window.dispatchEvent(new Event('file-transfer-transport-stalled'));
      close_congested_channel(channel, true);
      show('failed', confirmed(), stalled());
    }
    return false;
  };

  // A file moved or changed since it was chosen can no longer be read: the attempt fails and the
  // receiver is told to drop what it holds of it.
  const unreadable = (err: unknown): false => {
    console.error('[file-transfer] Failed to read the file:', err);
    send_control_message(channel, { action: 'cancel', id });
    clear_current_send(own);
    const reason = err instanceof Error ? err.message : String(err);
    show('failed', confirmed(), `${translate_or('file_transfer_failed', 'Transfer failed')}: ${reason}`);
    return false;
  };

  while (offset < size) {
    if (abort.aborted) return stop();
    let bytes: Uint8Array;
    try {
      bytes = await reader.read(offset, flow.chunk);
    } catch (err) {
      return unreadable(err);
    }
    const lane = lanes[lane_counter % lanes.length];
    lane_counter += 1;
    if (channel.readyState !== 'open' || lane.readyState !== 'open') return broken();
    try {
      lane.send(encode_transfer_frame(offset, bytes));
    } catch (err) {
      console.error('[file-transfer] Failed to send file chunk:', err);
      return broken();
    }
    offset += bytes.byteLength;
    const now = Date.now();
    if (now - last_box >= UI_TICK_MS || offset >= size) {
      last_box = now;
      show('transferring', confirmed(), text_with('file_transfer_buffered', '{0} queued for network delivery', format_size(Math.max(0, offset - confirmed()))));
    }
    if (flow.after_send(lane.bufferedAmount)) {
      show('transferring', confirmed(), translate_or('file_transfer_waiting_network', 'Waiting for the transfer buffer to drain...'));
      const drained = await await_buffer_drain(lane, LOW_WATER, abort, (buffered) =>
        show('transferring', confirmed(), text_with('file_transfer_buffered', '{0} queued for network delivery', format_size(buffered))),
      );
      if (!drained) {
        stop();
        return congested();
      }
    }
    const target = flow.progress_target(offset, confirmed());
    if (target !== null) {
      const began = Date.now();
      const ok = await await_remote_progress(id, target, abort, size, (held) =>
        show('transferring', held, text_with('file_transfer_remote_received', 'Remote received {0}', format_size(held))),
      );
      if (!ok) return congested();
      flow.after_progress_wait(Date.now() - began);
    }
  }

  if (abort.aborted) return stop();
  if (!send_control_message(channel, { action: 'end', id })) return fail(confirmed());
  show('transferring', confirmed(), translate_or('file_transfer_waiting_remote_save', 'Waiting for remote save...'));
  const complete = await await_save_confirmation(id, abort);
  clear_current_send(own);
  if (!complete) {
    if (abort.aborted) {
      if (!transfer.cancelled_ids.has(id)) show('cancelled', confirmed());
      return false;
    }
    show('failed', confirmed(), translate_or('file_transfer_remote_save_timeout', 'Remote save was not confirmed. Please check the receiver.'));
    return false;
  }
  const saved_name = sanitize_transfer_name(typeof complete.name === 'string' && complete.name ? complete.name : name);
  const path = typeof complete.path === 'string' && complete.path ? complete.path : translate_or('file_transfer_remote_saved', 'Remote saved the file');
  show('complete', size, path, saved_name);
  transfer.confirmed_offsets.delete(id);
  console.log(`[file-transfer] Finished sending file: ${saved_name}`);
  return true;
}

function never_aborted(): AbortSignal {
  return new AbortController().signal;
}

// Sends a snapshot of the queue, in order; true when every item was sent. Each item sent leaves the
// live queue at once, so what is left after a failure is what was not sent.
export async function send_queued_files(
  items: TransferQueueItem[],
  channel: RTCDataChannel | null,
  getter: ChannelGetter | null,
  abort: AbortSignal | null,
): Promise<boolean> {
  if (channel && channel.readyState === 'open') {
    transfer.transfer_running = true;
    try {
      let current = channel;
      for (const item of items) {
        if (item.kind !== 'browser') {
          show_transfer_notice(translate_or('file_transfer_browser_required', 'This connection requires browser-selected files.'));
          return false;
        }
        let sent = false;
        for (let attempt = 1; attempt <= MAX_ATTEMPTS && !sent; attempt++) {
          sent = await send_file_offset_v1(item, current);
          if (sent) break;
          if (!getter || abort?.aborted || attempt === MAX_ATTEMPTS) return false;
          update_transfer_progress({
            id: `reconnect-${Date.now()}`,
            name: item.name,
            direction: 'send',
            transferred: 0,
            total: item.size,
            status: 'preparing',
            detail: translate_or('file_transfer_waiting_receiver', 'Waiting for receiver...'),
          });
          const next = await wait_open_channel(getter, abort ?? never_aborted());
          if (!next || abort?.aborted) return false;
          current = next;
        }
        remove_from_queue(item);
      }
      return true;
    } finally {
      transfer.transfer_running = false;
    }
  }
  return host_send_queue(items, abort);
}
