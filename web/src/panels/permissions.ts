// Desktop mode: asks the host whether it holds the system permissions it needs and, when not,
// shows the warning banner and the dialog that explains how to grant them.
import { invoke } from '../base/ipc';

function show(id: string, display: string): void {
  const el = document.getElementById(id);
  if (el) el.style.display = display;
}

function bind(id: string, handler: (ev: MouseEvent) => void): void {
  document.getElementById(id)?.addEventListener('click', handler);
}

export async function check_permissions(): Promise<void> {
  let granted: unknown;
  try {
    granted = await invoke<boolean>('check_macos_permissions');
  } catch (err) {
    console.error('Failed to check macOS permissions:', err);
    return;
  }
  if (granted === false) {
    console.warn('macOS permissions are missing. Native prompt should have appeared.');
    show('permission-warning-banner', 'flex');
  }
  const modal = document.getElementById('permission-modal');
  bind('btn-fix-permissions', () => show('permission-modal', 'flex'));
  bind('btn-close-perm', () => show('permission-modal', 'none'));
  modal?.addEventListener('click', (ev) => {
    if (ev.target === modal) show('permission-modal', 'none');
  });
  bind('btn-perm-modal-trigger', async () => {
    try {
      if (await invoke<boolean>('check_macos_permissions')) {
        show('permission-warning-banner', 'none');
        show('permission-modal', 'none');
        alert('Permissions granted successfully! Application is ready.');
      } else {
        alert('Permissions still missing. Please ensure they are checked in macOS System Settings.');
      }
    } catch (err) {
      console.error('Failed to recheck macOS permissions:', err);
    }
  });
}
