// Clipboard text in step with the remote host over the session's "clipboard" channel: what is copied
// inside the page goes to the host (and, in the desktop program, every change of this machine's
// clipboard, looked at every 1.5 s); what the host pushes is written into the local clipboard, or
// offered in a tap-to-copy toast when that fails. A text too large for the channel is not sent: the
// user is told. Remote text is shown as text, never as markup.
import { is_desktop_app } from '../base/env';
import { t } from '../i18n/locale';
import { current_call, is_open } from '../call/attempt';
import { show_toast } from '../base/toast';
import { readLocalClipboard, writeLocalClipboard } from '../base/local_clipboard';
import { format_size } from './wire';

export const POLL_MS = 1_500;
export const TOAST_MS = 6_000;
export const TOAST_DONE_MS = 1_500;
export const TOAST_TEXT_MAX = 30;
export const LOG_TEXT_MAX = 40;
// The limit of a message when the connection does not tell its own.
export const DEFAULT_MESSAGE_LIMIT = 256 * 1024;

declare global {
  interface Window {
    _clipboardCleanup?: () => void;
  }
}

let last_clipboard_text = '';
let clipboard_poll_timer: ReturnType<typeof setInterval> | null = null;

function message_limit(): number {
  const size = current_call()?.pc.sctp?.maxMessageSize;
  return typeof size === 'number' && Number.isFinite(size) && size > 0 ? size : DEFAULT_MESSAGE_LIMIT;
}

// Sends a push; a text whose message the channel cannot carry is logged and the user told.
function send_push(channel: RTCDataChannel, text: string): boolean {
  const message = JSON.stringify({ type: 'clipboard_push', text });
  const bytes = new TextEncoder().encode(message).byteLength;
  const limit = message_limit();
  if (bytes > limit) {
    console.warn(`[clipboard] Clipboard text too large to send: ${bytes} bytes (the channel takes ${limit})`);
    show_toast(t('clipboard_too_large').replace('{0}', format_size(limit)), 5000);
    return false;
  }
  channel.send(message);
  return true;
}

function log_push(text: string): void {
  console.log(t('log_clip_push_client'), text.slice(0, LOG_TEXT_MAX));
}

function clipboard_channel(): RTCDataChannel | null {
  return current_call()?.channels.clipboard ?? null;
}

export async function pushClipboardToHost(): Promise<void> {
  const channel = clipboard_channel();
  if (!is_open(channel)) return;
  try {
    const text = await readLocalClipboard();
    if (!text || text === last_clipboard_text) return;
    last_clipboard_text = text;
    if (send_push(channel, text)) log_push(text);
  } catch (err) {
    console.warn('[clipboard] pushClipboardToHost error:', err);
  }
}

export function show_clipboard_toast(text: string): void {
  document.getElementById('clipboard-toast')?.remove();
  const shown = text.length <= TOAST_TEXT_MAX ? text : `${text.slice(0, TOAST_TEXT_MAX)}…`;
  const toast = document.createElement('div');
  toast.id = 'clipboard-toast';
  Object.assign(toast.style, {
    position: 'fixed',
    bottom: '80px',
    left: '50%',
    transform: 'translateX(-50%)',
    zIndex: '9999',
    background: 'rgba(30,40,60,0.95)',
    color: '#fff',
    fontSize: '14px',
    border: '1px solid rgba(255,255,255,0.15)',
    borderRadius: '12px',
    padding: '12px 18px',
    maxWidth: '80vw',
    boxShadow: '0 8px 24px rgba(0,0,0,0.35)',
    cursor: 'pointer',
    textAlign: 'center',
  });
  const strong = document.createElement('b');
  strong.textContent = shown;
  const hint = document.createElement('span');
  hint.style.fontSize = '12px';
  hint.style.opacity = '0.7';
  hint.textContent = '點擊貼入本機剪貼板';
  toast.append('📋 遠端複製：', strong, document.createElement('br'), hint);
  toast.addEventListener('click', () => {
    writeLocalClipboard(text).then(
      () => {
        toast.textContent = '✅ 已貼入本機剪貼板';
        setTimeout(() => toast.remove(), TOAST_DONE_MS);
      },
      () => toast.remove(),
    );
  });
  document.body.appendChild(toast);
  setTimeout(() => toast.remove(), TOAST_MS);
}

export function start_clipboard_sync(): void {
  const on_copy = (event: ClipboardEvent): void => {
    const text = event.clipboardData?.getData('text/plain') ?? '';
    const channel = clipboard_channel();
    if (text && is_open(channel)) {
      last_clipboard_text = text;
      try {
        if (send_push(channel, text)) log_push(text);
      } catch (err) {
        console.warn('[clipboard] Failed to push copied text:', err);
      }
    }
  };
  document.addEventListener('copy', on_copy);
  if (clipboard_poll_timer !== null) clearInterval(clipboard_poll_timer);
  clipboard_poll_timer = null;
  if (is_desktop_app()) clipboard_poll_timer = setInterval(() => void pushClipboardToHost(), POLL_MS);
  const before = window._clipboardCleanup;
  window._clipboardCleanup = () => {
    document.removeEventListener('copy', on_copy);
    if (clipboard_poll_timer !== null) clearInterval(clipboard_poll_timer);
    clipboard_poll_timer = null;
    window._clipboardCleanup = undefined;
    before?.();
  };
}

async function on_message(data: unknown): Promise<void> {
  try {
    const message = JSON.parse(String(data)) as { type?: unknown; text?: unknown };
    if (message?.type !== 'clipboard_push' || typeof message.text !== 'string' || message.text === '') return;
    const text = message.text;
    console.log('[clipboard] 收到被控端剪貼簿: ' + text.slice(0, LOG_TEXT_MAX));
    last_clipboard_text = text;
    try {
      await writeLocalClipboard(text);
    } catch {
      show_clipboard_toast(text);
    }
  } catch {
    // Not a message of ours.
  }
}

export function bind_clipboard_channel(channel: RTCDataChannel): void {
  channel.addEventListener('open', () => {
    console.log('[clipboard] DataChannel opened');
    window._clipboardCleanup?.();
    start_clipboard_sync();
  });
  channel.addEventListener('close', () => {
    window._clipboardCleanup?.();
    console.log('[clipboard] DataChannel closed');
  });
  channel.addEventListener('message', (event: MessageEvent) => void on_message(event.data));
}
