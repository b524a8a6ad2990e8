// The send queue: files chosen in the page (browser items) or with the host's dialog (native items),
// each once by its key, shown in every queue box ([data-transfer-queue]). Names are written as text.
import { transfer } from './state';
import { format_size, text_with, translate_or } from './wire';
import { set_text } from '../i18n/text_writes';

export interface BrowserQueueItem {
  kind: 'browser';
  file: File;
  name: string;
  size: number;
  lastModified: number;
  // Where the host's shell saw this file dropped from the local disk: the host sends it from there.
  host_path?: string;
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

// The texts of a queue box in the current language, each written only where it changed, so that a
// relabel in the same language leaves the box alone.
function label_queue_box(box: HTMLElement, count: number): void {
  const heading = box.querySelector('[data-transfer-queue-title]');
  if (heading) {
    set_text(
      heading,
      count === 0
        ? translate_or('file_transfer_queue_empty', 'No files selected')
        : text_with('file_transfer_queue_count', '{0} file(s) selected', String(count)),
    );
  }
  const more = box.querySelector('[data-transfer-queue-more] .transfer-queue-name');
  if (more) set_text(more, text_with('file_transfer_queue_more', '+ {0} more', String(count - QUEUE_SHOWN)));
  const send = box.querySelector('[data-transfer-queue-send]');
  if (send) {
    set_text(
      send,
      transfer.queue_sending ? translate_or('file_transfer_sending', 'Sending') : translate_or('file_transfer_send_selected', 'Transfer'),
    );
  }
  const clear = box.querySelector('[data-transfer-queue-clear]');
  if (clear) set_text(clear, translate_or('file_transfer_cancel_selected', 'Cancel'));
}

function queue_boxes(): HTMLElement[] {
  return Array.from(document.querySelectorAll<HTMLElement>('[data-transfer-queue]'));
}

export function render_transfer_queue(): void {
  const count = transfer_queue.length;
  document.body.classList.toggle('file-transfer-active-queue', count > 0 && transfer.queue_sending);
  const total = format_size(transfer_queue.reduce((sum, item) => sum + (item.size || 0), 0));
  for (const box of queue_boxes()) {
    box.style.display = count > 0 ? 'flex' : 'none';
    const size = box.querySelector('[data-transfer-queue-size]');
    if (size) size.textContent = total;
    const list = box.querySelector('[data-transfer-queue-list]');
    if (list) {
      const rows = transfer_queue.slice(0, QUEUE_SHOWN).map((item) => list_item(item.name, format_size(item.size)));
      if (count > QUEUE_SHOWN) {
        const more = list_item('');
        more.setAttribute('data-transfer-queue-more', '');
        rows.push(more);
      }
      list.replaceChildren(...rows);
    }
    label_queue_box(box, count);
    const send = box.querySelector<HTMLButtonElement>('[data-transfer-queue-send]');
    if (send) send.disabled = transfer.queue_sending || count === 0;
    const clear = box.querySelector<HTMLButtonElement>('[data-transfer-queue-clear]');
    if (clear) clear.disabled = false;
  }
}

// After a change of language the boxes keep their files and take the new wording.
export function relabel_transfer_queue(): void {
  for (const box of queue_boxes()) label_queue_box(box, transfer_queue.length);
}
