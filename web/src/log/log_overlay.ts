// The system-log panel `debug-overlay`: every console log, warning and error also becomes a line
// there, stamped with the local time, coloured by level and shown in the current language; the
// panel keeps the newest 100 lines. An error also raises a toast that points to the panel.
// Lines reach the panel in one write per animation frame (a call logs dozens of lines while it
// connects, and a write with its scroll per line made the engine lay the page out for each);
// reading the lines through this module, or relabelling them, writes what is waiting first.
// The console functions as they were stay reachable as console.originalLog / originalWarn /
// originalError. The hook never throws into its caller.
import { english_or_key, t } from '../i18n/locale';
import { translate_log_line, type Lookup } from './log_translation';
import { set_text } from '../i18n/text_writes';
import { show_toast } from '../base/toast';

export const MAX_LOG_LINES = 100;
// A line keeps this many characters of its message (the start of an SDP is enough to read it); a
// stranger's message logged whole would otherwise hold its megabytes in the panel, and in the
// remote-log replies, for as long as the line stays.
export const MAX_LINE_CHARS = 2000;
const COLOURS = { log: '#0f0', warn: '#ff0', error: '#f00' } as const;
const EARLY_ERROR_TOAST = '⚠️ System Error: Open Advanced Panel to view logs';
const ERROR_TOAST_MS = 5000;
// Passwords are at least this long wherever the page accepts one; shorter values are not hidden.
const MIN_SECRET_LENGTH = 4;
const HIDDEN_SECRET = '••••';

type Level = keyof typeof COLOURS;
type ConsoleFn = (...args: unknown[]) => void;
type HookedConsole = Console & {
  originalLog?: ConsoleFn;
  originalWarn?: ConsoleFn;
  originalError?: ConsoleFn;
};

// The lookup published page-wide, once it is.
function page_lookup(): Lookup | null {
  const lookup = typeof window === 'undefined' ? undefined : (window as { t?: unknown }).t;
  return typeof lookup === 'function' ? (lookup as Lookup) : null;
}

function shown_text(message: string, lookup: Lookup): string {
  try {
    const text = translate_log_line(message, lookup);
    return typeof text === 'string' ? text : message;
  } catch {
    return message;
  }
}

function two(n: number): string {
  return String(n).padStart(2, '0');
}

export function clock_text(at: Date): string {
  return `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}.${String(at.getMilliseconds()).padStart(3, '0')}`;
}

// JSON of an object that refers to itself: the repeated object becomes "[Circular]".
function json_without_cycles(value: object): string {
  const ancestors: unknown[] = [];
  return JSON.stringify(value, function (this: unknown, _key, v: unknown) {
    if (typeof v === 'bigint') return v.toString();
    if (typeof v !== 'object' || v === null) return v;
    while (ancestors.length > 0 && ancestors[ancestors.length - 1] !== this) ancestors.pop();
    if (ancestors.includes(v)) return '[Circular]';
    ancestors.push(v);
    return v;
  });
}

function plain(value: unknown): string {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

export function argument_text(arg: unknown): string {
  try {
    if (arg instanceof Error) return `${arg.name}: ${arg.message}\n${arg.stack ?? ''}`;
    if (typeof arg === 'object') {
      try {
        return String(JSON.stringify(arg));
      } catch {
        return json_without_cycles(arg as object);
      }
    }
    return String(arg);
  } catch {
    return plain(arg);
  }
}

// No module logs a password. As a last guard, the value of the password field the user is typing
// into (also while it shows its text in clear) is hidden where it stands as a whole token; saved
// passwords sitting in other fields are not looked for, so ordinary words stay as they are.
const TOKEN_EDGE = `\\s"'\`,;:=()\\[\\]{}<>`;

function typed_secret(): string | null {
  const field = document.activeElement;
  if (!(field instanceof HTMLInputElement)) return null;
  if (field.type !== 'password' && !(field.getAttribute('autocomplete') ?? '').endsWith('password')) return null;
  return field.value.length >= MIN_SECRET_LENGTH ? field.value : null;
}

function without_secrets(text: string): string {
  const secret = typed_secret();
  if (!secret || !text.includes(secret)) return text;
  const escaped = secret.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const token = new RegExp(`(^|[${TOKEN_EDGE}])${escaped}(?=$|[${TOKEN_EDGE}])`, 'g');
  return text.replace(token, (_whole, edge: string) => `${edge}${HIDDEN_SECRET}`);
}

function line_text(time: string, message: string, lookup: Lookup): string {
  return `[${time}] ${shown_text(message, lookup)}`;
}

interface Waiting {
  level: Level;
  message: string;
  time: string;
}

let writing = false;

// Lines logged since the last write, oldest first (never more than the panel keeps).
const waiting: Waiting[] = [];
let write_scheduled = false;
// A page that is not shown gets no animation frames; its lines are written after this at the latest.
const WRITE_FALLBACK_MS = 250;

function line_element(line: Waiting, lookup: Lookup): HTMLElement {
  const colour = COLOURS[line.level];
  const el = document.createElement('div');
  el.textContent = line_text(line.time, line.message, lookup);
  el.style.color = colour;
  el.setAttribute('data-original-msg', line.message);
  el.setAttribute('data-timestamp', line.time);
  el.setAttribute('data-color', colour);
  return el;
}

// Writes the waiting lines into the panel in one change, then keeps its newest lines and scrolls
// to the end once.
function write_waiting_lines(): void {
  if (waiting.length === 0) return;
  const lines = waiting.splice(0);
  const panel = document.getElementById('debug-overlay');
  if (!panel) return;
  const lookup = page_lookup() ?? english_or_key;
  const batch = document.createDocumentFragment();
  for (const line of lines) batch.appendChild(line_element(line, lookup));
  panel.appendChild(batch);
  while (panel.children.length > MAX_LOG_LINES) panel.firstElementChild?.remove();
  panel.scrollTop = panel.scrollHeight;
}

function write_guarded(): void {
  if (!write_scheduled) return;
  write_scheduled = false;
  // Anything logged while the lines are written (a lookup's warning) goes to the console only.
  writing = true;
  try {
    write_waiting_lines();
  } catch {
    // the panel's trouble never reaches a caller
  } finally {
    writing = false;
  }
}

function schedule_write(): void {
  if (write_scheduled) return;
  write_scheduled = true;
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(write_guarded);
  setTimeout(write_guarded, WRITE_FALLBACK_MS);
}

// Lines logged before the panel was cleared are not written after the clear.
export function forget_waiting_lines(): void {
  waiting.length = 0;
}

function append_line(level: Level, args: readonly unknown[]): void {
  if (typeof document === 'undefined') return;
  if (!document.getElementById('debug-overlay')) return;
  let message = without_secrets(args.map(argument_text).join(' '));
  if (message.length > MAX_LINE_CHARS) {
    // Never half of a surrogate pair at the cut.
    const end = /[\uD800-\uDBFF]/.test(message[MAX_LINE_CHARS - 1]) ? MAX_LINE_CHARS - 1 : MAX_LINE_CHARS;
    message = `${message.slice(0, end)} … (${message.length - end} more characters)`;
  }
  waiting.push({ level, message, time: clock_text(new Date()) });
  if (waiting.length > MAX_LOG_LINES) waiting.splice(0, waiting.length - MAX_LOG_LINES);
  schedule_write();
  if (level === 'error') raise_error_toast();
}

function raise_error_toast(): void {
  const lookup = page_lookup();
  let text = EARLY_ERROR_TOAST;
  if (lookup) {
    try {
      text = String(lookup('toast_system_error'));
    } catch {
      // the fixed text stands
    }
  }
  show_toast(text, ERROR_TOAST_MS);
}


function hooked(level: Level, saved: ConsoleFn): ConsoleFn {
  return (...args: unknown[]) => {
    try {
      saved.apply(console, args);
    } catch {
      // a broken console does not stop the panel
    }
    // Anything logged while a line is being written (a toast, a lookup) goes to the console only.
    if (writing) return;
    writing = true;
    try {
      append_line(level, args);
    } catch {
      // logging never fails its caller
    } finally {
      writing = false;
    }
  };
}

const HOOK_MARK = Symbol.for('ovra.log_overlay');

export function install_log_overlay(): void {
  const c = console as HookedConsole;
  if ((c.log as unknown as Record<symbol, boolean>)[HOOK_MARK]) return;
  c.originalLog = c.log.bind(c);
  c.originalWarn = c.warn.bind(c);
  c.originalError = c.error.bind(c);
  const mark = (fn: ConsoleFn): ConsoleFn => Object.assign(fn, { [HOOK_MARK]: true });
  // A warning reaches the real console as an ordinary log line.
  c.log = mark(hooked('log', c.originalLog));
  c.warn = mark(hooked('warn', c.originalLog));
  c.error = mark(hooked('error', c.originalError));
}

// After a change of language: every line shown again from its stored message, same time and order.
export function relabel_log_lines(): void {
  write_waiting_lines();
  const panel = document.getElementById('debug-overlay');
  if (!panel) return;
  const probe = document.createElement('div');
  for (const line of Array.from(panel.children) as HTMLElement[]) {
    const message = line.getAttribute('data-original-msg');
    const time = line.getAttribute('data-timestamp');
    if (message === null || time === null) continue;
    set_text(line, line_text(time, message, t));
    const colour = line.getAttribute('data-color');
    if (colour === null) continue;
    probe.style.color = colour;
    if (line.style.color !== probe.style.color) line.style.color = colour;
  }
}

// The panel's lines as shown, oldest first.
export function log_line_texts(): string[] {
  write_waiting_lines();
  const panel = document.getElementById('debug-overlay');
  return panel ? Array.from(panel.children, (line) => line.textContent ?? '') : [];
}
