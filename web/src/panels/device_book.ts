// The device book's section: one card per remembered host (nickname and password editable in place,
// Connect, Remove), the record of each connection, collapsing, and import and export of the book as
// a JSON file (shared through the share sheet where the browser can, else downloaded). Every stored
// value goes into a card as text.
import { t } from '../i18n/locale';
import { install_hooks } from '../call/hooks';
import { show_toast } from '../base/toast';
import { set_keyed_attribute, set_keyed_text } from '../i18n/text_writes';
import { BookSaveError, has_unopened_passwords, load_device_book, update_device_book } from './device_book_store';
import { export_file_name, export_text, merge_import, new_entry, type DeviceBookEntry } from './device_book_file';

export const EXPORT_REVOKE_MS = 1000;

function by_id<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

function saved_failed(err: unknown): void {
  console.error('[DeviceBook] Saving the device book failed:', err);
  alert(t('alert_device_book_save_failed'));
}

// Runs a change of the book and renders it; a failed save keeps the stored book, says so and shows it.
async function change_book(change: (entries: DeviceBookEntry[]) => boolean | void, render = true): Promise<boolean> {
  let saved = true;
  try {
    await update_device_book(change);
  } catch (err) {
    if (!(err instanceof BookSaveError)) throw err;
    saved = false;
    saved_failed(err);
  }
  if (render || !saved) await render_device_book();
  return saved;
}

// A connection to `id` (a call that connected, or Connect on a card): the entry's time, and its
// password when one is given, or a new entry at the front.
export function upsert_device(id: string, password?: string): Promise<boolean> {
  const pin = (password ?? '').trim();
  return change_book((entries) => {
    const now = new Date();
    const found = entries.find((entry) => entry.id === id);
    if (found) {
      found.lastConnected = now.toISOString();
      if (pin !== '') found.password = pin;
    } else {
      entries.unshift(new_entry(id, pin, now));
    }
  });
}

// One formatter for every card (the browser's local date and time, as toLocaleString writes them):
// making one per date cost the engine a locale set-up each time.
let local_format: Intl.DateTimeFormat | null = null;

function local_time_text(when: Date): string {
  local_format ??= new Intl.DateTimeFormat(undefined, {
    year: 'numeric',
    month: 'numeric',
    day: 'numeric',
    hour: 'numeric',
    minute: 'numeric',
    second: 'numeric',
  });
  return local_format.format(when);
}

// A card's time is written when the card first comes into view: a connection recorded during a
// call, with the dashboard hidden and the book folded, formats nothing.
let unseen_times: IntersectionObserver | null = null;
const time_of = new WeakMap<Element, Date>();

function write_time(span: Element): void {
  const when = time_of.get(span);
  if (when) span.textContent = local_time_text(when);
}

function write_time_when_seen(span: HTMLElement, when: Date): void {
  if (typeof IntersectionObserver !== 'function') {
    span.textContent = local_time_text(when);
    return;
  }
  unseen_times ??= new IntersectionObserver((seen, observer) => {
    for (const entry of seen) {
      if (!entry.isIntersecting) continue;
      observer.unobserve(entry.target);
      write_time(entry.target);
    }
  });
  time_of.set(span, when);
  unseen_times.observe(span);
}

function local_time(iso: string | undefined): HTMLElement {
  const time = document.createElement('span');
  const when = new Date(iso ?? '');
  if (!iso) set_keyed_text(time, 'device_book_never');
  else if (Number.isNaN(when.getTime())) time.textContent = iso;
  else write_time_when_seen(time, when);
  return time;
}

// An element whose text is a locale text, kept in the current language.
function keyed<K extends keyof HTMLElementTagNameMap>(tag: K, class_name: string, key: string): HTMLElementTagNameMap[K] {
  const el = element(tag, class_name);
  set_keyed_text(el, key);
  return el;
}

function element<K extends keyof HTMLElementTagNameMap>(tag: K, class_name: string, text?: string): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  el.className = class_name;
  if (text !== undefined) el.textContent = text;
  return el;
}

// Enter ends the editing of a field instead of adding a line.
function end_editing_on_enter(field: HTMLElement): void {
  field.addEventListener('keydown', (event: KeyboardEvent) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    field.blur();
  });
}

function name_part(entry: DeviceBookEntry): HTMLElement {
  const name = element('div', 'device-card-name', entry.name || entry.id);
  name.contentEditable = 'true';
  name.spellcheck = false;
  set_keyed_attribute(name, 'title', 'device_book_name_placeholder');
  end_editing_on_enter(name);
  name.addEventListener('blur', () => {
    const typed = (name.textContent ?? '').trim() || entry.id;
    name.textContent = typed;
    void change_book((entries) => {
      const found = entries.find((e) => e.id === entry.id);
      if (!found) return false;
      found.name = typed;
    }, false);
  });
  return name;
}

function password_part(entry: DeviceBookEntry): HTMLElement {
  const row = element('div', 'device-card-password');
  row.append(keyed('span', 'device-card-password-label', 'access_pin_label'));
  const field = element('input', 'device-password-input');
  field.type = 'password';
  field.autocomplete = 'off';
  field.value = entry.password ?? '';
  field.setAttribute('data-i18n-placeholder', 'access_pin_placeholder');
  field.placeholder = t('access_pin_placeholder');
  end_editing_on_enter(field);
  field.addEventListener('blur', () => {
    const typed = field.value.trim();
    void change_book((entries) => {
      const found = entries.find((e) => e.id === entry.id);
      if (!found || (found.password ?? '') === typed) return false;
      found.password = typed;
    }, false);
  });
  row.append(field);
  return row;
}

function meta_part(entry: DeviceBookEntry): HTMLElement {
  const meta = element('div', 'device-card-meta');
  meta.append(keyed('span', 'device-card-meta-label', 'device_book_last_connected'), ' ', local_time(entry.lastConnected));
  return meta;
}

function card(entry: DeviceBookEntry): HTMLElement {
  const box = element('div', 'device-card');
  box.dataset.deviceId = entry.id;
  const info = element('div', 'device-card-info');
  info.append(
    name_part(entry),
    element('div', 'device-card-id', entry.id),
    password_part(entry),
    meta_part(entry),
  );
  const actions = element('div', 'device-card-actions');
  const connect = keyed('button', 'device-card-btn', 'device_book_connect');
  connect.type = 'button';
  connect.addEventListener('click', () => void deviceBookConnect(entry.id));
  const remove = keyed('button', 'device-card-btn danger', 'device_book_delete');
  remove.type = 'button';
  remove.addEventListener('click', () => void deviceBookDelete(entry.id));
  actions.append(connect, remove);
  box.append(info, actions);
  return box;
}

let render_round = 0;
let told_unopened = false;
export const UNOPENED_NOTICE_MS = 8000;

// Rebuilds the list from storage; of overlapping renders the last one started shows.
export async function render_device_book(): Promise<void> {
  if (!by_id('device-book-list')) return;
  const round = ++render_round;
  const entries = await load_device_book();
  if (has_unopened_passwords() && !told_unopened) {
    told_unopened = true;
    show_toast(t('device_book_passwords_unopened'), UNOPENED_NOTICE_MS);
  }
  const list = by_id('device-book-list');
  if (!list || round !== render_round) return;
  // The old cards go: their times are no longer waited for.
  unseen_times?.disconnect();
  const empty = by_id('device-book-empty-msg');
  if (entries.length === 0) {
    list.replaceChildren();
    if (empty) empty.style.display = 'block';
    return;
  }
  if (empty) empty.style.display = 'none';
  list.replaceChildren(...entries.map(card));
}

function card_password(id: string): string {
  for (const box of document.querySelectorAll<HTMLElement>('.device-card')) {
    if (box.dataset.deviceId !== id) continue;
    return box.querySelector<HTMLInputElement>('.device-password-input')?.value.trim() ?? '';
  }
  return '';
}

export async function deviceBookConnect(id: string): Promise<void> {
  let password = card_password(id);
  if (!password) password = (await load_device_book()).find((entry) => entry.id === id)?.password ?? '';
  const id_input = by_id<HTMLInputElement>('remote-id-input');
  if (id_input) id_input.value = id;
  if (password) {
    const pin_input = by_id<HTMLInputElement>('access-pin-input');
    if (pin_input) pin_input.value = password;
    void upsert_device(id, password);
  }
  if (id_input) by_id('btn-connect')?.click();
}

export function deviceBookDelete(id: string): Promise<boolean> {
  return change_book((entries) => {
    for (let i = entries.length - 1; i >= 0; i--) if (entries[i].id === id) entries.splice(i, 1);
  });
}

export function toggleDeviceBook(): void {
  const content = by_id('device-book-content');
  if (!content) return;
  const icon = by_id('device-book-toggle-icon');
  const shown = content.style.display !== 'none';
  content.style.display = shown ? 'none' : 'block';
  if (icon) icon.style.transform = shown ? 'rotate(0deg)' : 'rotate(180deg)';
}

function is_abort(err: unknown): boolean {
  return (err as { name?: unknown })?.name === 'AbortError';
}

// The share sheet where the browser can share this file; answers whether it was handled.
async function share(file: File): Promise<boolean> {
  if (typeof navigator.canShare !== 'function' || typeof navigator.share !== 'function') return false;
  if (!navigator.canShare({ files: [file] })) return false;
  try {
    await navigator.share({ files: [file], title: 'ovra Address Book' });
  } catch (err) {
    if (is_abort(err)) return true;
    console.warn('[DeviceBook] Web Share files failed, fallback to download/text:', err);
    return false;
  }
  return true;
}

function download(file: File): void {
  try {
    const url = URL.createObjectURL(file);
    const link = document.createElement('a');
    link.href = url;
    link.download = file.name;
    link.style.display = 'none';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), EXPORT_REVOKE_MS);
  } catch (err) {
    console.error('[DeviceBook] Export download failed:', err);
    alert(t('export_failed'));
  }
}

export async function export_device_book(): Promise<void> {
  const entries = await load_device_book();
  // A file that holds passwords gives them to whoever gets it: the user decides.
  const has_passwords = entries.some((entry) => !!entry.password);
  const with_passwords = has_passwords && confirm(t('confirm_export_passwords'));
  const now = new Date();
  const file = new File([export_text(entries, with_passwords)], export_file_name(now), { type: 'application/json' });
  if (await share(file)) return;
  download(file);
}

export async function import_device_book(input: HTMLInputElement): Promise<void> {
  const file = input.files?.[0];
  if (!file) return;
  let parsed: unknown;
  try {
    parsed = JSON.parse(await file.text());
    merge_import([], parsed);
  } catch (err) {
    console.error('Failed to parse imported JSON', err);
    alert(t('alert_import_failed_json'));
    return;
  }
  const saved = await change_book((entries) => {
    const merged = merge_import(entries, parsed);
    entries.splice(0, entries.length, ...merged);
  });
  if (saved) input.value = '';
}

declare global {
  interface Window {
    deviceBookConnect?: (id: string) => Promise<void>;
    deviceBookDelete?: (id: string) => Promise<boolean>;
    toggleDeviceBook?: () => void;
  }
}

// Renders the book once and binds the section's controls.
export function init_device_book_import_export(): void {
  window.deviceBookConnect = deviceBookConnect;
  window.deviceBookDelete = deviceBookDelete;
  window.toggleDeviceBook = toggleDeviceBook;
  install_hooks({ upsert_device: (id, password) => void upsert_device(id, password) });

  const header = by_id('device-book-header');
  header?.addEventListener('click', toggleDeviceBook);
  header?.addEventListener('keydown', (event: KeyboardEvent) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    toggleDeviceBook();
  });
  const input = by_id<HTMLInputElement>('input-import-device-book');
  by_id('btn-import-device-book')?.addEventListener('click', () => input?.click());
  input?.addEventListener('change', () => void import_device_book(input));
  by_id('btn-export-device-book')?.addEventListener('click', () => void export_device_book());
  render_device_book().catch((err) => console.error('[DeviceBook] Rendering the device book failed:', err));
}
