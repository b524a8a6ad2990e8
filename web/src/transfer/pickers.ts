// How the user chooses files and starts sending them: the choose buttons and the drop zone (hidden
// file inputs, or the host's own dialog in the desktop program's host role), files dragged anywhere
// onto the page, the queue's Transfer, Cancel and Close buttons and the Escape key, the progress
// boxes' cancel buttons, and the floating boxes kept above an on-screen keyboard.
import { is_desktop_app, is_mobile_or_tablet_agent } from '../base/env';
import { invoke } from '../base/ipc';
import { legacy_transfer_channel, pick_transfer_channel } from '../call/file_channels';
import { forget_record_start, show_transfer_notice, update_transfer_progress } from './progress';
import { transfer } from './state';
import { wait_open_channel, type ChannelGetter } from './waits';
import { send_queued_files } from './send';
import { attach_dropped_paths, has_native_transfer_channel, host_file_list, listen_native_transfer_events } from './host_transfer';
import { cancel_or_dismiss, cancel_transfer } from './cancel';
import {
  add_to_queue,
  browser_item,
  clear_queue,
  queued_items,
  remove_sent,
  render_transfer_queue,
  type NativeQueueItem,
} from './queue';
import { translate_or } from './wire';

export const PICKER_RELEASE_MS = 1_200;
export const PICKER_RELEASE_MOBILE_FOCUS_MS = 5_000;
export const ORIENTATION_SETTLE_MS = 250;

const IOS_ACCEPT = [
  '.pdf', '.txt', '.csv', '.json', '.zip', '.rar', '.7z', '.doc', '.docx', '.xls', '.xlsx', '.ppt', '.pptx',
  'application/octet-stream', 'application/pdf', 'text/*',
].join(',');

declare global {
  interface Window {
    __transferQueueEscBound?: boolean;
  }
}

export function is_ios_agent(): boolean {
  const ua = (navigator.userAgent || '').toLowerCase();
  if (['iphone', 'ipad', 'ipod'].some((word) => ua.includes(word))) return true;
  return ua.includes('macintosh') && (navigator.maxTouchPoints || 0) > 2;
}

export function set_picker_active(active: boolean): void {
  window.__fileTransferPickerActive = active;
}

function release_picker_later(ms = PICKER_RELEASE_MS): void {
  setTimeout(() => set_picker_active(false), ms);
}

function usable(channel: RTCDataChannel | null): channel is RTCDataChannel {
  return !!channel && channel.readyState !== 'closing' && channel.readyState !== 'closed';
}

function failed_notice(err: unknown): void {
  show_transfer_notice(`${translate_or('file_transfer_failed', 'Transfer failed')}: ${err instanceof Error ? err.message : String(err)}`);
}

export async function pick_native_files(): Promise<NativeQueueItem[]> {
  return host_file_list(await invoke<unknown>('pick_transfer_files')).map((file) => ({ kind: 'native' as const, ...file }));
}

async function pick_files(getter: ChannelGetter, input: HTMLInputElement): Promise<void> {
  if (transfer.queue_sending || transfer.transfer_running) {
    show_transfer_notice(translate_or('file_transfer_already_running', 'A file transfer is already running.'));
    return;
  }
  const open_input = (): void => {
    set_picker_active(true);
    input.click();
  };
  if (!is_desktop_app() || usable(getter())) return open_input();
  if (await has_native_transfer_channel()) {
    try {
      const items = await pick_native_files();
      if (items.length > 0) add_to_queue(items);
    } catch (err) {
      console.error('[file-transfer] Native file picker failed:', err);
      failed_notice(err);
    }
    return;
  }
  show_transfer_notice(translate_or('file_transfer_not_connected', 'Connect to a device first'));
}

async function start_queue_send(getter: ChannelGetter): Promise<void> {
  if (transfer.queue_sending || queued_items().length === 0) return;
  transfer.queue_sending = true;
  const abort = new AbortController();
  transfer.queue_abort = abort;
  render_transfer_queue();
  try {
    const snapshot = [...queued_items()];
    const record = {
      id: `channel-${Date.now()}`,
      name: snapshot[0].name,
      direction: 'send' as const,
      transferred: 0,
      total: snapshot[0].size,
      status: 'preparing' as const,
      detail: translate_or('file_transfer_waiting_receiver', 'Waiting for receiver...'),
    };
    update_transfer_progress(record);
    let sent: boolean;
    if (is_desktop_app() && !usable(getter()) && (await has_native_transfer_channel())) {
      forget_record_start(record.id);
      sent = await send_queued_files(snapshot, null, getter, abort.signal);
    } else {
      const channel = await wait_open_channel(getter, abort.signal);
      if (abort.signal.aborted) return;
      if (!channel) {
        update_transfer_progress({
          ...record,
          status: 'failed',
          detail: translate_or('file_transfer_not_connected', 'Connect to a device first'),
        });
        return;
      }
      forget_record_start(record.id);
      sent = await send_queued_files(snapshot, channel, getter, abort.signal);
    }
    if (sent) remove_sent(snapshot);
  } finally {
    if (transfer.queue_abort === abort) transfer.queue_abort = null;
    transfer.queue_sending = false;
    render_transfer_queue();
  }
}

function cancel_queue(getter: ChannelGetter): void {
  if (transfer.queue_sending) {
    transfer.queue_sending = false;
    cancel_transfer(getter());
  }
  clear_queue();
}

export function init_transfer_queue_controls(getter: ChannelGetter): void {
  for (const button of document.querySelectorAll<HTMLButtonElement>('[data-transfer-queue-send]')) {
    if (button.dataset.bound === 'true') continue;
    button.dataset.bound = 'true';
    button.addEventListener('click', () => void start_queue_send(getter));
  }
  for (const button of document.querySelectorAll<HTMLElement>('[data-transfer-queue-clear], [data-transfer-queue-close]')) {
    button.addEventListener('click', () => cancel_queue(getter));
  }
  if (window.__transferQueueEscBound) return;
  window.__transferQueueEscBound = true;
  window.addEventListener('keydown', (event) => {
    // Escape also gives the pointer back from the session view; that must not end a transfer.
    if (event.key !== 'Escape' || queued_items().length === 0 || document.pointerLockElement) return;
    cancel_queue(getter);
  });
}

export function init_transfer_cancel_buttons(): void {
  for (const button of document.querySelectorAll<HTMLElement>('[data-transfer-cancel]')) {
    button.addEventListener('click', () => cancel_or_dismiss(pick_transfer_channel() ?? legacy_transfer_channel()));
  }
}

let viewport_hooked = false;

export function update_viewport_bottom(): void {
  const apply = (): void => {
    const vv = window.visualViewport;
    const bottom = vv ? Math.ceil(Math.max(0, window.innerHeight - vv.height - vv.offsetTop)) : 0;
    document.documentElement.style.setProperty('--transfer-viewport-bottom', `${bottom}px`);
  };
  apply();
  if (viewport_hooked) return;
  viewport_hooked = true;
  window.visualViewport?.addEventListener('resize', apply);
  window.visualViewport?.addEventListener('scroll', apply);
  window.addEventListener('orientationchange', () => setTimeout(apply, ORIENTATION_SETTLE_MS));
}

function hidden_input(multiple: boolean, accept: string): HTMLInputElement {
  const input = document.createElement('input');
  input.type = 'file';
  input.multiple = multiple;
  input.accept = accept;
  input.style.display = 'none';
  document.body.appendChild(input);
  return input;
}

function has_files(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes('Files');
}

function bind_dragging(zone: HTMLElement | null): void {
  let depth = 0;
  const highlight = (on: boolean): void => {
    zone?.classList.toggle('file-drop-zone-active', on);
    document.body.classList.toggle('file-transfer-dragging', on);
  };
  window.addEventListener('dragenter', (event) => {
    if (!has_files(event)) return;
    event.preventDefault();
    depth += 1;
    highlight(true);
  });
  window.addEventListener('dragleave', (event) => {
    if (!has_files(event)) return;
    event.preventDefault();
    depth -= 1;
    if (depth <= 0) {
      depth = 0;
      highlight(false);
    }
  });
  window.addEventListener('dragover', (event) => {
    if (has_files(event)) event.preventDefault();
  });
  window.addEventListener('drop', (event) => {
    if (!has_files(event)) return;
    event.preventDefault();
    depth = 0;
    highlight(false);
    const items = Array.from(event.dataTransfer?.files ?? [], browser_item);
    add_to_queue(items);
    // In the desktop program the host may read them from disk instead (until then they go as bytes).
    if (is_desktop_app()) void attach_dropped_paths(items);
  });
}

// Binds the pickers and drops; gives back what opens the picker (the session toolbar's files button).
export function init_transfer_pickers(getter: ChannelGetter): () => void {
  void listen_native_transfer_events();
  update_viewport_bottom();
  const zone = document.getElementById('file-drop-zone');
  const button = document.getElementById('btn-pick-transfer-files');
  if (!zone && !button && !document.getElementById('btn-file-transfer-direct')) return () => undefined;

  const multiple = hidden_input(true, '*/*');
  const single = hidden_input(false, is_ios_agent() ? IOS_ACCEPT : '*/*');
  const input = (): HTMLInputElement => (is_mobile_or_tablet_agent() ? single : multiple);
  for (const chooser of [multiple, single]) {
    chooser.addEventListener('change', () => {
      try {
        add_to_queue(Array.from(chooser.files ?? [], browser_item));
      } catch (err) {
        console.error('[file-transfer] Failed to process selected files:', err);
        failed_notice(err);
      }
      chooser.value = '';
      release_picker_later();
    });
    chooser.addEventListener('cancel', () => release_picker_later());
  }
  init_transfer_queue_controls(getter);

  const pick = (): void => void pick_files(getter, input());
  zone?.addEventListener('click', pick);
  zone?.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    pick();
  });
  button?.addEventListener('click', (event) => {
    event.preventDefault();
    pick();
  });
  window.addEventListener('focus', () =>
    release_picker_later(is_mobile_or_tablet_agent() ? PICKER_RELEASE_MOBILE_FOCUS_MS : PICKER_RELEASE_MS),
  );
  window.addEventListener('pageshow', () => release_picker_later());
  bind_dragging(zone);
  return pick;
}
