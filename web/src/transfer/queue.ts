// The send queue: files chosen in the page (browser items) or with the host's dialog (native items),
// each once by its key, shown in every queue box ([data-transfer-queue]). Names are written as text.
import { transfer } from './state';
import { format_size, text_with, translate_or } from './wire';

export interface BrowserQueueItem {
  kind: 'browser';
  file: File;
  name: string;
  size: number;
  lastModified: number;
}

export interface NativeQueueItem {
  kind: 'native';
  name: string;
  path: string;
  size: number;
  lastModified: number;
}

export type TransferQueueItem = BrowserQueueItem | NativeQueueItem;

export const QUEUE_SHOWN = 6;

const transfer_queue: TransferQueueItem[] = [];

export function queue_key(item: TransferQueueItem): string {
  const modified = item.lastModified || 0;
  return item.kind === 'native'
    ? `native:${item.path}:${item.size}:${modified}`
    : `browser:${item.name}:${item.size}:${modified}`;
}

export function browser_item(file: File): BrowserQueueItem {
  return { kind: 'browser', file, name: file.name, size: file.size, lastModified: file.lastModified || 0 };
}

export function queued_items(): readonly TransferQueueItem[] {
  return transfer_queue;
}

export function add_to_queue(items: TransferQueueItem[]): void {
  const keys = new Set(transfer_queue.map(queue_key));
  for (const item of items) {
    const key = queue_key(item);
    if (keys.has(key)) continue;
    keys.add(key);
    transfer_queue.push(item);
  }
  render_transfer_queue();
}

export function remove_from_queue(item: TransferQueueItem): void {
  const key = queue_key(item);
  const at = transfer_queue.findIndex((queued) => queue_key(queued) === key);
  if (at >= 0) transfer_queue.splice(at, 1);
  render_transfer_queue();
}

// Removes these items only: files added while they were being sent stay queued.
export function remove_sent(items: readonly TransferQueueItem[]): void {
  const sent = new Set(items.map(queue_key));
  for (let i = transfer_queue.length - 1; i >= 0; i--) if (sent.has(queue_key(transfer_queue[i]))) transfer_queue.splice(i, 1);
  render_transfer_queue();
}

export function clear_queue(): void {
  transfer_queue.length = 0;
  render_transfer_queue();
}

function list_item(left: string, right?: string): HTMLLIElement {
  const li = document.createElement('li');
  const name = document.createElement('span');
  name.className = 'transfer-queue-name';
  name.textContent = left;
  li.appendChild(name);
  if (right !== undefined) {
    const size = document.createElement('span');
    size.className = 'transfer-queue-item-size';
    size.textContent = right;
    li.appendChild(size);
  }
  return li;
}

export function render_transfer_queue(): void {
  const count = transfer_queue.length;
  const title =
    count === 0
      ? translate_or('file_transfer_queue_empty', 'No files selected')
      : text_with('file_transfer_queue_count', '{0} file(s) selected', String(count));
  document.body.classList.toggle('file-transfer-active-queue', count > 0 && transfer.queue_sending);
  const total = format_size(transfer_queue.reduce((sum, item) => sum + (item.size || 0), 0));
  for (const box of document.querySelectorAll<HTMLElement>('[data-transfer-queue]')) {
    box.style.display = count > 0 ? 'flex' : 'none';
    const heading = box.querySelector('[data-transfer-queue-title]');
    if (heading) heading.textContent = title;
    const size = box.querySelector('[data-transfer-queue-size]');
    if (size) size.textContent = total;
    const list = box.querySelector('[data-transfer-queue-list]');
    if (list) {
      const rows = transfer_queue.slice(0, QUEUE_SHOWN).map((item) => list_item(item.name, format_size(item.size)));
      if (count > QUEUE_SHOWN) rows.push(list_item(text_with('file_transfer_queue_more', '+ {0} more', String(count - QUEUE_SHOWN))));
      list.replaceChildren(...rows);
    }
    const send = box.querySelector<HTMLButtonElement>('[data-transfer-queue-send]');
    if (send) {
      send.textContent = transfer.queue_sending
        ? translate_or('file_transfer_sending', 'Sending')
        : translate_or('file_transfer_send_selected', 'Transfer');
      send.disabled = transfer.queue_sending || count === 0;
    }
    const clear = box.querySelector<HTMLButtonElement>('[data-transfer-queue-clear]');
    if (clear) {
      clear.textContent = translate_or('file_transfer_cancel_selected', 'Cancel');
      clear.disabled = false;
    }
  }
}
