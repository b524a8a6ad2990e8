// The start-with-system switch `chk-autostart` (desktop mode only). On the first launch the page
// turns start-at-login on once; the marker is written before the attempt so a failure is not
// retried on later starts.
import { is_desktop_app } from '../base/env';

export const AUTOSTART_MARKER_KEY = 'ovra_autostart_initialized';

export async function init_autostart_switch(): Promise<void> {
  if (!is_desktop_app()) return;
  const checkbox = document.getElementById('chk-autostart') as HTMLInputElement | null;
  let autostart: typeof import('./autostart');
  let enabled: boolean;
  try {
    autostart = await import('./autostart');
    enabled = await autostart.isEnabled();
  } catch (err) {
    console.warn('無法載入或取得 autostart 狀態', err);
    return;
  }
  if (!localStorage.getItem(AUTOSTART_MARKER_KEY)) {
    localStorage.setItem(AUTOSTART_MARKER_KEY, '1');
    if (!enabled) {
      try {
        await autostart.enable();
        enabled = true;
        console.log('[autostart] Default enabled on first launch');
      } catch (err) {
        console.warn('[autostart] Auto-enable failed:', err);
      }
    }
  }
  if (!checkbox) return;
  checkbox.checked = enabled;
  checkbox.addEventListener('change', async () => {
    const want = checkbox.checked;
    try {
      if (want) {
        await autostart.enable();
        console.log('[autostart] Enabled on boot');
      } else {
        await autostart.disable();
        console.log('[autostart] Disabled on boot');
      }
    } catch (err) {
      console.error('切換開機啟動失敗:', err);
      checkbox.checked = !want;
    }
  });
}
