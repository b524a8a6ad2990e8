// The transfer progress boxes (the dashboard's and the session view's, found by
// [data-transfer-progress]): both show the one record handed over last, or a short notice. While the
// record shown is active the host is asked to give the transfer priority. Names come from peers and
// are written as text, never as markup.
import { transfer } from './state';
import { format_size, translate_or } from './wire';

export type TransferStatus = 'preparing' | 'transferring' | 'complete' | 'cancelled' | 'failed';
export type TransferDirection = 'send' | 'receive';

export interface TransferProgress {
  id: string;
  name: string;
  direction: TransferDirection;
  transferred: number;
  total: number;
  status: TransferStatus;
  detail?: string;
}

export const COMPLETE_HIDE_MS = 30_000;
export const NOTICE_MS = 2_500;

export function is_active_status(status: TransferStatus | undefined): boolean {
  return status === 'preparing' || status === 'transferring';
}

// Keys and English texts of the box, by status.
const TITLES: Record<TransferStatus, Record<TransferDirection, [string, string]>> = {
  preparing: { send: ['file_transfer_sending', 'Sending'], receive: ['file_transfer_receiving', 'Receiving'] },
  transferring: { send: ['file_transfer_sending', 'Sending'], receive: ['file_transfer_receiving', 'Receiving'] },
  complete: { send: ['file_transfer_sent', 'Sent'], receive: ['file_transfer_received', 'Received'] },
  cancelled: {
    send: ['file_transfer_cancelled', 'Transfer cancelled'],
    receive: ['file_transfer_cancelled', 'Transfer cancelled'],
  },
  failed: { send: ['file_transfer_failed', 'Transfer failed'], receive: ['file_transfer_failed', 'Transfer failed'] },
};

const BUTTONS: Record<TransferStatus, [string, string]> = {
  preparing: ['btn_cancel_transfer', 'Cancel Transfer'],
  transferring: ['btn_cancel_transfer', 'Cancel Transfer'],
  complete: ['btn_close', 'Close'],
  cancelled: ['btn_dismiss', 'Dismiss'],
  failed: ['btn_dismiss', 'Dismiss'],
};

const DEFAULT_DETAILS: Partial<Record<TransferStatus, [string, string]>> = {
  complete: ['file_transfer_completed', 'Transfer complete'],
  cancelled: ['file_transfer_cancelled', 'Transfer cancelled'],
  failed: ['file_transfer_failed', 'Transfer failed'],
};

export interface ProgressView {
  status: TransferStatus;
  title: string;
  percent: number;
  detail: string;
  button: string;
}

function speed_text(record: TransferProgress, started_at: number | undefined, now: number): string {
  const seconds = Math.max((now - (started_at ?? now)) / 1000, 0.1);
  const rate = record.transferred / seconds;
  const text = `${format_size(record.transferred)} / ${format_size(record.total)}`;
  return rate > 0 ? `${text} · ${format_size(rate)}/s` : text;
}

// What the boxes show for a record (pure, for the table of states).
export function progress_view(record: TransferProgress, started_at: number | undefined, now: number): ProgressView {
  const percent = record.total > 0 ? Math.min(100, Math.round((record.transferred / record.total) * 100)) : 0;
  const fallback = DEFAULT_DETAILS[record.status];
  const detail = record.detail || (fallback ? translate_or(...fallback) : speed_text(record, started_at, now));
  return {
    status: record.status,
    title: `${translate_or(...TITLES[record.status][record.direction])}: ${record.name}`,
    percent,
    detail,
    button: translate_or(...BUTTONS[record.status]),
  };
}

let current_record: TransferProgress | null = null;
const record_started_at = new Map<string, number>();
let complete_timer: ReturnType<typeof setTimeout> | null = null;
let notice_timer: ReturnType<typeof setTimeout> | null = null;
let last_priority = false;

export function current_progress(): TransferProgress | null {
  return current_record;
}

export function forget_record_start(id: string): void {
  record_started_at.delete(id);
}

function boxes(): HTMLElement[] {
  return Array.from(document.querySelectorAll<HTMLElement>('[data-transfer-progress]'));
}

function part<T extends HTMLElement = HTMLElement>(box: HTMLElement, attribute: string): T | null {
  return box.querySelector<T>(`[${attribute}]`);
}

function stop_complete_timer(): void {
  if (complete_timer !== null) clearTimeout(complete_timer);
  complete_timer = null;
}

function stop_notice_timer(): void {
  if (notice_timer !== null) clearTimeout(notice_timer);
  notice_timer = null;
}

export function set_transfer_priority(active: boolean): void {
  if (active === last_priority) return;
  last_priority = active;
  window.dispatchEvent(new CustomEvent('file-transfer-priority-change', { detail: { active } }));
}

function fill(box: HTMLElement, title: string, percent: number, detail: string): void {
  const name = part(box, 'data-transfer-filename');
  if (name) name.textContent = title;
  const pct = part(box, 'data-transfer-pct');
  if (pct) pct.textContent = `${percent}%`;
  const bar = part(box, 'data-transfer-bar');
  if (bar) bar.style.width = `${percent}%`;
  const line = part(box, 'data-transfer-detail');
  if (line) {
    line.textContent = detail;
    line.style.display = detail ? 'block' : 'none';
  }
  box.style.display = 'flex';
}

function hide_boxes(): void {
  for (const box of boxes()) {
    box.style.display = 'none';
    box.removeAttribute('data-transfer-status');
  }
}

export function update_transfer_progress(record: TransferProgress | null): void {
  stop_complete_timer();
  transfer.transfer_running = !!record && is_active_status(record.status);
  set_transfer_priority(transfer.transfer_running);
  current_record = record;
  const all = boxes();
  if (all.length === 0) return;
  if (!record) {
    hide_boxes();
    return;
  }
  if (!record_started_at.has(record.id)) record_started_at.set(record.id, Date.now());
  const view = progress_view(record, record_started_at.get(record.id), Date.now());
  for (const box of all) {
    box.setAttribute('data-transfer-status', record.status);
    fill(box, view.title, view.percent, view.detail);
    const button = part<HTMLButtonElement>(box, 'data-transfer-cancel');
    if (button) button.disabled = false;
    const label = part(box, 'data-transfer-cancel-label');
    if (label) label.textContent = view.button;
  }
  if (record.status === 'complete') {
    const id = record.id;
    complete_timer = setTimeout(() => {
      complete_timer = null;
      if (current_record?.id === id) clear_transfer_progress();
    }, COMPLETE_HIDE_MS);
  }
}

export function clear_transfer_progress(): void {
  stop_complete_timer();
  stop_notice_timer();
  const shown = current_record;
  update_transfer_progress(null);
  if (shown) record_started_at.delete(shown.id);
}

// Forgets the record while nothing runs; the boxes stay as they are.
export function release_idle_progress(): void {
  if (transfer.transfer_running) return;
  stop_complete_timer();
  current_record = null;
  set_transfer_priority(false);
}

export function show_transfer_notice(text: string): void {
  console.warn(`[file-transfer] ${text}`);
  stop_notice_timer();
  if (current_record && is_active_status(current_record.status) && transfer.transfer_running) {
    update_transfer_progress({ ...current_record, detail: text });
    return;
  }
  release_idle_progress();
  for (const box of boxes()) fill(box, text, 0, '');
  notice_timer = setTimeout(() => {
    notice_timer = null;
    if (transfer.transfer_running || current_record) return;
    hide_boxes();
  }, NOTICE_MS);
}
