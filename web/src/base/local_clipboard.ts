// The clipboard of the machine the page runs on: through the shell's host commands where the bridge
// is present (the webview may not reach the system clipboard itself), else the browser's.
import { has_webshell_ipc } from './env';
import { invoke } from './ipc';

export async function readLocalClipboard(): Promise<string> {
  if (has_webshell_ipc()) {
    try {
      const text = await invoke<unknown>('read_clipboard');
      return typeof text === 'string' ? text : '';
    } catch (err) {
      console.warn('[clipboard] readLocalClipboard webshell error:', err);
    }
  }
  if (typeof navigator !== 'undefined' && typeof navigator.clipboard?.readText === 'function') {
    try {
      return await navigator.clipboard.readText();
    } catch (err) {
      console.warn('[clipboard] readLocalClipboard browser error:', err);
    }
  }
  return '';
}

// Rejects when neither the host nor the browser took the text.
export async function writeLocalClipboard(text: string): Promise<void> {
  if (has_webshell_ipc()) {
    try {
      await invoke('write_clipboard', { text });
      return;
    } catch (err) {
      console.warn('[clipboard] writeLocalClipboard webshell error:', err);
    }
  }
  if (typeof navigator !== 'undefined' && typeof navigator.clipboard?.writeText === 'function') {
    await navigator.clipboard.writeText(text);
    return;
  }
  throw new Error('Clipboard API not supported');
}
