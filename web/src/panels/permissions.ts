// Desktop mode: asks the host whether it holds the system permissions it needs and, when not,
// shows the warning banner and the dialog that explains how to grant them.
import { host_answer } from '../base/dialogs';
import { invoke } from '../base/ipc';

function show(id: string, display: string): void {
  const el = document.getElementById(id);
  if (el) el.style.display = display;
}

function bind(id: string, handler: (ev: MouseEvent) => void): void {
  document.getElementById(id)?.addEventListener('click', handler);
}

export async function check_permissions(): Promise<void> {
  const granted = await host_answer('check_macos_permissions', 'Failed to check macOS permissions:', console.error);
  if (!granted) return;
  if (granted.answer === false) {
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
