// The page's modal dialogs (each an overlay that the modules show and hide through its inline
// display): while one is shown it holds the focus (the first control inside it takes the focus when
// it opens, Tab and Shift+Tab go round its own controls) and Escape closes it as its close button
// does; when it closes, the focus goes back to where it was. Role, modality and the name (its
// title) are in the markup.
import { invoke } from './ipc';

// Each dialog by its overlay, with the button that closes it.
export const DIALOGS: ReadonlyArray<readonly [overlay: string, close: string]> = [
  ['help-modal', 'btn-close-help'],
  ['host-login-modal', 'btn-close-host-login'],
  ['remote-logs-modal', 'btn-close-remote-logs'],
  ['tailscale-guide-modal', 'btn-close-ts-guide'],
  ['first-run-modal', 'btn-first-run-skip'],
  ['permission-modal', 'btn-close-perm'],
];

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

function shown(el: HTMLElement): boolean {
  return el.isConnected && el.style.display !== 'none' && !el.hidden;
}

function controls(dialog: HTMLElement): HTMLElement[] {
  return Array.from(dialog.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => {
    if ((el as HTMLButtonElement).disabled || el.hidden || el.closest('[hidden]')) return false;
    for (let at: HTMLElement | null = el; at && at !== dialog; at = at.parentElement) if (at.style.display === 'none') return false;
    return true;
  });
}

// Whether one of the page's dialogs is shown: the keys typed then are the dialog's, never a remote
// session's.
export function modal_dialog_open(): boolean {
  return DIALOGS.some(([id]) => {
    const dialog = document.getElementById(id);
    return !!dialog && shown(dialog);
  });
}

// The dialog shown last is the one in front.
const open_dialogs: HTMLElement[] = [];
const focus_before = new Map<HTMLElement, Element | null>();

function front(): HTMLElement | null {
  return open_dialogs[open_dialogs.length - 1] ?? null;
}

function opened(dialog: HTMLElement): void {
  if (open_dialogs.includes(dialog)) return;
  open_dialogs.push(dialog);
  focus_before.set(dialog, document.activeElement);
  const own = controls(dialog);
  // A field to fill comes before the close button.
  const first = own.find((el) => !el.classList.contains('modal-close')) ?? own[0];
  (first ?? dialog).focus();
}

function closed(dialog: HTMLElement): void {
  const at = open_dialogs.indexOf(dialog);
  if (at < 0) return;
  open_dialogs.splice(at, 1);
  const before = focus_before.get(dialog);
  focus_before.delete(dialog);
  if (dialog.contains(document.activeElement) || document.activeElement === document.body) {
    if (before instanceof HTMLElement && before.isConnected) before.focus();
  }
}

function on_key(event: KeyboardEvent): void {
  const dialog = front();
  if (!dialog) return;
  if (event.key === 'Escape') {
    const close = DIALOGS.find(([overlay]) => overlay === dialog.id)?.[1];
    event.preventDefault();
    event.stopPropagation();
    document.getElementById(close ?? '')?.click();
    return;
  }
  if (event.key !== 'Tab') return;
  const own = controls(dialog);
  if (own.length === 0) {
    event.preventDefault();
    dialog.focus();
    return;
  }
  const [first, last] = [own[0], own[own.length - 1]];
  const inside = dialog.contains(document.activeElement);
  if (event.shiftKey && (!inside || document.activeElement === first || document.activeElement === dialog)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (!inside || document.activeElement === last)) {
    event.preventDefault();
    first.focus();
  }
}

// The host's answer to the question that decides what a dialog or its badge shows (is a password
// stored, are the permissions granted); none when the host could not answer, which is logged with
// `failed` and the error, and the dialog is left as it is.
export async function host_answer(
  command: string,
  failed: string,
  log: (...data: unknown[]) => void,
): Promise<{ answer: unknown } | undefined> {
  try {
    return { answer: await invoke<unknown>(command) };
  } catch (err) {
    log(failed, err);
    return undefined;
  }
}

let bound = false;

export function init_dialogs(): void {
  if (bound) return;
  bound = true;
  const watch = new MutationObserver((changes) => {
    for (const change of changes) {
      const dialog = change.target as HTMLElement;
      if (shown(dialog)) opened(dialog);
      else closed(dialog);
    }
  });
  for (const [id] of DIALOGS) {
    const dialog = document.getElementById(id);
    if (!dialog) continue;
    if (!dialog.hasAttribute('tabindex')) dialog.tabIndex = -1;
    watch.observe(dialog, { attributes: true, attributeFilter: ['style', 'hidden'] });
    if (shown(dialog)) opened(dialog);
  }
  document.addEventListener('keydown', on_key, true);
}
