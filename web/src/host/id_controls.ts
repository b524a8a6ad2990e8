// The device ID's copy button and QR popup ("ovra://connect/" + the ID as shown), and the signaling
// reconnect button, which asks the host process to restart its signaling client.
import QRCode from 'qrcode';
import { get_my_id } from '../base/device_id';
import { t } from '../i18n/locale';
import { writeLocalClipboard } from '../base/local_clipboard';
import { start_native_signaling } from '../signaling/native';

export const COPY_MARK_MS = 1500;
export const RECONNECT_DONE_MS = 1000;
export const RECONNECT_FAILED_MS = 1500;
export const CONNECT_QR_PREFIX = 'ovra://connect/';

function by_id(id: string): HTMLElement | null {
  return document.getElementById(id);
}

function shown_id(): string {
  return (by_id('val-my-id')?.textContent ?? '').trim();
}

function bind_copy(): void {
  const button = by_id('btn-copy-id');
  button?.addEventListener('click', async () => {
    try {
      await writeLocalClipboard(by_id('val-my-id')?.textContent ?? '');
      button.textContent = '✓';
      setTimeout(() => (button.textContent = '📋'), COPY_MARK_MS);
    } catch (err) {
      console.error('複製 ID 失敗:', err);
    }
  });
}

function bind_qr(): void {
  const button = by_id('btn-qr-id');
  const popup = by_id('id-qr-popup');
  const canvas = by_id('id-qr-canvas') as HTMLCanvasElement | null;
  button?.addEventListener('click', async () => {
    const id = shown_id();
    if (!id || id === 'Loading...' || !popup || !canvas) return;
    if (popup.style.display !== 'none') {
      popup.style.display = 'none';
      return;
    }
    try {
      await QRCode.toCanvas(canvas, CONNECT_QR_PREFIX + id, {
        width: 160,
        margin: 1,
        errorCorrectionLevel: 'M',
        color: { dark: '#000000', light: '#ffffff' },
      });
      popup.style.display = 'flex';
    } catch (err) {
      console.error('[QR] ID QR code 生成失敗:', err);
    }
  });
  // Seen before any other handler: a click outside the popup and its button closes it.
  document.addEventListener(
    'click',
    (event: MouseEvent) => {
      if (!popup || popup.style.display === 'none') return;
      const target = event.target as Node | null;
      if (target && (popup.contains(target) || button?.contains(target))) return;
      popup.style.display = 'none';
    },
    true,
  );
}

function bind_reconnect(): void {
  const button = by_id('btn-reconnect-signaling');
  button?.addEventListener('click', async () => {
    console.log(t('log_sig_manual_reconnect'));
    button.textContent = '✓';
    try {
      await start_native_signaling(get_my_id());
      setTimeout(() => (button.textContent = '🔄'), RECONNECT_DONE_MS);
    } catch (err) {
      console.error(t('log_sig_reconnect_failed'), err);
      button.textContent = '❌';
      setTimeout(() => (button.textContent = '🔄'), RECONNECT_FAILED_MS);
    }
  });
}

export function init_reconnect_button(): void {
  bind_reconnect();
}

export function init_id_controls(): void {
  bind_copy();
  bind_qr();
}
