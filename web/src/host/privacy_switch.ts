// The privacy switch: asks the host process to turn its privacy mode (virtual monitor and black mask
// window) on or off; a refusal puts the switch back. Outside the desktop program it never moves.
import { is_desktop_app } from '../base/env';
import { invoke } from '../base/ipc';

export function init_privacy_switch(): void {
  const toggle = document.getElementById('chk-privacy-mode') as HTMLInputElement | null;
  toggle?.addEventListener('change', async () => {
    const enable = toggle.checked;
    if (!is_desktop_app()) {
      toggle.checked = !enable;
      return;
    }
    try {
      console.log(await invoke<string>('toggle_privacy_mode', { enable }));
    } catch (err) {
      console.error('切換隱私模式失敗:', err);
      toggle.checked = !enable;
    }
  });
}
