// The physical keyboard while the session view is shown: every key goes to the host as its
// virtual-key code (the browser's own shortcuts are prevented), Ctrl/Cmd+V first hands the viewer's
// clipboard to the host and then pastes there, an input method's finished text goes as text, and
// losing the focus tells the host to let go of every key and button.
import { EventType } from './packets';
import { send_event, send_key_down, send_key_sequence, send_key_up, send_text } from './send';
import { chord, key_code_table, MOD, VK } from './key_codes';
import { hooks } from '../call/hooks';
import { current_call } from '../call/attempt';
import { modal_dialog_open } from '../base/dialogs';

export const PASTE_RELEASE_MS = 20;
const COMPOSING_KEY_CODE = 229;

// Keys down now, by key id (the event's code, or "Key_" and its legacy key code).
const held_keys = new Set<string>();
// Keys that went down for the page itself (a field, a dialog, the dashboard): their release is the
// page's too, even when it comes after the session view has the keys again (Escape closes a
// dialog on its press).
const page_keys = new Set<string>();

export interface KeyFields {
  code: string;
  keyCode: number;
  key: string;
}

// The table's code for the physical key, else the legacy key code, else (when that says nothing)
// the upper-cased character of a one-character key.
export function key_code_of(event: KeyFields): number {
  const mapped = key_code_table.get(event.code);
  if (mapped !== undefined) return mapped;
  const legacy = event.keyCode;
  if ((legacy === 0 || legacy === COMPOSING_KEY_CODE) && event.key.length === 1) return event.key.toUpperCase().charCodeAt(0);
  return legacy;
}

export function modifiers_of(event: { shiftKey: boolean; ctrlKey: boolean; altKey: boolean; metaKey: boolean }): number {
  return (event.shiftKey ? MOD.Shift : 0) | (event.ctrlKey ? MOD.Ctrl : 0) | (event.altKey ? MOD.Alt : 0) | (event.metaKey ? MOD.Meta : 0);
}

function key_id(event: KeyboardEvent): string {
  return event.code || `Key_${event.keyCode}`;
}

export function session_view_shown(): boolean {
  const container = document.getElementById('remote-video-container');
  return !!container && container.style.display !== 'none';
}

function typing_elsewhere(): boolean {
  const tag = document.activeElement?.tagName;
  return tag === 'TEXTAREA' || tag === 'INPUT';
}

// While a dialog is shown over the session its keys work the dialog (Tab, Enter, Space, Escape), as
// on the dashboard.
function for_the_host(): boolean {
  return session_view_shown() && !typing_elsewhere() && !modal_dialog_open();
}

function composing(event: KeyboardEvent): boolean {
  return event.isComposing || event.keyCode === COMPOSING_KEY_CODE;
}

function is_paste_chord(event: KeyboardEvent): boolean {
  return (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && (event.code === 'KeyV' || event.keyCode === 86);
}

// Hosts that paste with Ctrl; the others with Meta (Cmd).
function paste_modifier(): [number, number] {
  const os = current_call()?.remote_os ?? '';
  return os === 'windows' || os === 'linux' ? [VK.Control, MOD.Ctrl] : [VK.Meta, MOD.Meta];
}

async function paste_on_host(): Promise<void> {
  try {
    await hooks.push_clipboard_to_host();
  } catch {
    // The host pastes what it holds.
  }
  const [modifier, bit] = paste_modifier();
  send_key_sequence(chord(modifier, bit, VK.V), PASTE_RELEASE_MS);
}

function on_key_down(event: KeyboardEvent): void {
  if (!for_the_host() || composing(event) || page_keys.has(key_id(event))) return;
  event.preventDefault();
  if (is_paste_chord(event)) {
    void paste_on_host();
    return;
  }
  const id = key_id(event);
  if (!event.repeat && held_keys.has(id)) return;
  held_keys.add(id);
  send_key_down(key_code_of(event), modifiers_of(event));
}

// Notes, before any handler of the page acts on it (a dialog stops Escape's press), a key that goes
// down while the page keeps the keys.
function note_page_key(event: KeyboardEvent): void {
  if (!for_the_host() && !composing(event)) page_keys.add(key_id(event));
}

// A key the host holds is released there whatever has the keys by now, so none stays down.
function on_key_up(event: KeyboardEvent): void {
  const id = key_id(event);
  if (page_keys.delete(id) || composing(event)) return;
  if (!for_the_host() && !(held_keys.has(id) && session_view_shown())) return;
  event.preventDefault();
  held_keys.delete(id);
  send_key_up(key_code_of(event), modifiers_of(event));
}

function on_composition_end(event: CompositionEvent): void {
  if (!for_the_host()) return;
  send_text(event.data ?? '');
}

export function send_input_reset(): void {
  // A release the page never sees again (the window lost the focus) leaves no key as the page's.
  page_keys.clear();
  if (!session_view_shown()) return;
  held_keys.clear();
  send_event(EventType.ResetState);
  console.log('[Input] 失去焦點或切換分頁，發送 ResetState (0xFF) 清空被控端修飾鍵狀態');
}

export function attach_keyboard_input(): void {
  window.addEventListener('keydown', note_page_key, true);
  document.addEventListener('keydown', on_key_down);
  document.addEventListener('keyup', on_key_up);
  document.addEventListener('compositionend', on_composition_end);
  window.addEventListener('blur', () => send_input_reset());
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) send_input_reset();
  });
}
