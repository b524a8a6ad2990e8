// The relay and VPN guide dialog with the user's own relay (TURN) list, kept in local storage as a
// JSON array of {urls, username, credential}. Saving checks every entry, stores the list and reloads
// the page so that new calls use it.
import { CUSTOM_TURN_KEY } from '../base/ice_servers';
import { t } from '../i18n/locale';
import { show_toast } from '../base/toast';

export const RELOAD_DELAY_MS = 1000;

const SCHEMES = ['stun:', 'turn:', 'turns:'];

function url_ok(url: unknown): boolean {
  return typeof url === 'string' && SCHEMES.some((scheme) => url.toLowerCase().startsWith(scheme));
}

// An entry the browser accepts as an ICE server: an object whose `urls` is one URL text or a
// non-empty list of them, each starting with stun:, turn: or turns:, and whose `username` and
// `credential`, where given, are texts. One bad entry would make every peer connection fail.
export function valid_relay_entry(entry: unknown): boolean {
  if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) return false;
  const e = entry as Record<string, unknown>;
  const urls_ok = Array.isArray(e.urls) ? e.urls.length > 0 && e.urls.every(url_ok) : url_ok(e.urls);
  const text_or_absent = (value: unknown) => value === undefined || typeof value === 'string';
  return urls_ok && text_or_absent(e.username) && text_or_absent(e.credential);
}

// The text to store for what the user typed: null to remove the list; throws on a bad list.
export function relay_list_to_store(typed: string): string | null {
  const text = typed.trim();
  if (text === '') return null;
  const parsed: unknown = JSON.parse(text);
  if (!Array.isArray(parsed)) throw new Error('the relay list is not a JSON array');
  if (!parsed.every(valid_relay_entry)) throw new Error('a relay entry has no usable stun:, turn: or turns: URL');
  return JSON.stringify(parsed);
}

export function save_relay_list(area: HTMLTextAreaElement, reload: () => void = () => location.reload()): boolean {
  let stored: string | null;
  try {
    stored = relay_list_to_store(area.value);
  } catch (err) {
    console.warn('[ICE] Relay list refused:', err);
    alert(t('alert_turn_json_error'));
    return false;
  }
  if (stored === null) localStorage.removeItem(CUSTOM_TURN_KEY);
  else localStorage.setItem(CUSTOM_TURN_KEY, stored);
  show_toast(t('toast_turn_saved'));
  setTimeout(reload, RELOAD_DELAY_MS);
  return true;
}

export function init_turn_guide(): void {
  const modal = document.getElementById('tailscale-guide-modal');
  const area = document.getElementById('ta-custom-turn') as HTMLTextAreaElement | null;
  const stored = localStorage.getItem(CUSTOM_TURN_KEY);
  if (area && stored) area.value = stored;
  const close = () => {
    if (modal) modal.style.display = 'none';
  };
  document.getElementById('btn-close-ts-guide')?.addEventListener('click', close);
  modal?.addEventListener('click', (event) => {
    if (event.target === modal) close();
  });
  document.getElementById('btn-save-turn')?.addEventListener('click', () => {
    if (area) save_relay_list(area);
  });
}
