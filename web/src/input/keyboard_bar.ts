// What the on-screen keyboard bar types: its key buttons, its modifier buttons (latched until pressed
// again or the bar closes) and the hidden text field that raises the device's own keyboard. Text
// from that field goes to the host as text; an input method's composition goes live while it stays
// in Latin script (so corrections show on the host as they are made), else once it is finished.
import { haptic_feedback } from './haptics';
import { send_key_down, send_key_up, send_text, tap_key } from './send';
import { VK } from './key_codes';

export const ZERO_WIDTH_SPACE = '\u200b';
export const BAR_KEY_RELEASE_MS = 20;
export const ACTIVE_CLASS = 'modkey-active';

interface Latch {
  code: number;
  bit: number;
}

const latched = new Map<HTMLElement, Latch>();
let composing = false;
// What was sent live for the current composition.
let sent_live = '';

export function bar_modifiers(): number {
  let bits = 0;
  for (const latch of latched.values()) bits |= latch.bit;
  return bits;
}

export function release_latched_modifiers(): void {
  for (const [button, latch] of latched) {
    send_key_up(latch.code, 0);
    button.classList.remove(ACTIVE_CLASS);
  }
  latched.clear();
}

function toggle_modifier(button: HTMLElement, code: number, bit: number): void {
  if (latched.has(button)) {
    latched.delete(button);
    send_key_up(code, 0);
    button.classList.remove(ACTIVE_CLASS);
  } else {
    latched.set(button, { code, bit });
    send_key_down(code, bit);
    button.classList.add(ACTIVE_CLASS);
  }
}

function press_key(code: number): void {
  const modifiers = bar_modifiers();
  send_key_down(code, modifiers);
  setTimeout(() => send_key_up(code, modifiers), BAR_KEY_RELEASE_MS);
}

// Characters an input method may type live: printable ASCII, Latin-1 and Latin Extended-A/B,
// typographic quotes and the ellipsis.
export function types_live(text: string): boolean {
  for (const ch of text) {
    const c = ch.codePointAt(0) as number;
    const ok = (c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0x24f) || (c >= 0x2018 && c <= 0x201d) || c === 0x2026;
    if (!ok) return false;
  }
  return true;
}

// Turning the text on the host from `sent` into `wanted`: the common prefix stays, each character
// of `sent` beyond it is erased, and the rest of `wanted` is typed.
export function reconcile(sent: string, wanted: string): { erase: number; type: string } {
  const a = Array.from(sent);
  const b = Array.from(wanted);
  let common = 0;
  while (common < a.length && common < b.length && a[common] === b[common]) common += 1;
  return { erase: a.length - common, type: b.slice(common).join('') };
}

function retype(wanted: string): void {
  const { erase, type } = reconcile(sent_live, wanted);
  for (let i = 0; i < erase; i++) tap_key(VK.Backspace);
  send_text(type);
  sent_live = wanted;
}

export function reset_field(input: HTMLInputElement): void {
  input.value = ZERO_WIDTH_SPACE;
}

function field_text(input: HTMLInputElement): string {
  return input.value.split(ZERO_WIDTH_SPACE).join('');
}

function on_input(input: HTMLInputElement, event: InputEvent): void {
  const text = field_text(input);
  if (composing || event.isComposing) {
    if (types_live(text)) retype(text);
    return;
  }
  const kind = event.inputType ?? '';
  if (kind.startsWith('delete')) tap_key(VK.Backspace);
  else if (kind === 'insertLineBreak' || kind === 'insertParagraph') tap_key(VK.Enter);
  else if (text) {
    const modifiers = bar_modifiers();
    if (modifiers !== 0 && /^[A-Za-z0-9]$/.test(text)) {
      const code = text.toUpperCase().charCodeAt(0);
      send_key_down(code, modifiers);
      send_key_up(code, modifiers);
    } else {
      send_text(text);
    }
  }
  reset_field(input);
}

function on_composition_end(input: HTMLInputElement, event: CompositionEvent): void {
  composing = false;
  const text = event.data ?? field_text(input);
  if (sent_live) retype(text);
  else send_text(text);
  sent_live = '';
  reset_field(input);
}

export function attach_keyboard_bar_input(input: HTMLInputElement, row: HTMLElement | null): void {
  input.addEventListener('compositionstart', () => {
    composing = true;
    sent_live = '';
  });
  input.addEventListener('compositionend', (e) => on_composition_end(input, e));
  input.addEventListener('input', (e) => on_input(input, e as InputEvent));
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing) return;
    e.preventDefault();
    tap_key(VK.Enter);
  });
  row?.querySelectorAll<HTMLElement>('.modkey').forEach((button) => {
    button.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      e.stopPropagation();
      haptic_feedback('light');
      const mod = Number(button.dataset.mod);
      const bit = Number(button.dataset.bit);
      if (button.dataset.mod !== undefined && Number.isInteger(mod) && Number.isInteger(bit)) toggle_modifier(button, mod, bit);
      else if (button.dataset.key !== undefined && Number.isInteger(Number(button.dataset.key))) press_key(Number(button.dataset.key));
    }, { passive: false });
  });
}
