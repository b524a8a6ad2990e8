// Desktop program: until an unattended password is stored, each start asks the user to set one
// (without it every incoming call is refused). "Go" leads to the password field and is not asked
// again; "Skip" asks again at the next start.
import { is_desktop_app } from '../base/env';
import { host_answer } from '../base/dialogs';

export const FIRST_RUN_KEY = 'ovra_first_run_done';
export const FOCUS_DELAY_MS = 400;

export async function init_first_run(): Promise<void> {
  if (!is_desktop_app() || localStorage.getItem(FIRST_RUN_KEY) === '1') return;
  const has_password = await host_answer('check_has_static_password', '[FirstRun] 無法檢查密碼狀態:', console.log);
  if (!has_password) return;
  if (has_password.answer === true) {
    localStorage.setItem(FIRST_RUN_KEY, '1');
    return;
  }
  const modal = document.getElementById('first-run-modal');
  if (!modal) return;
  modal.style.display = 'flex';
  document.getElementById('btn-first-run-go')?.addEventListener('click', () => {
    modal.style.display = 'none';
    localStorage.setItem(FIRST_RUN_KEY, '1');
    const field = document.getElementById('input-static-pwd') as HTMLInputElement | null;
    field?.scrollIntoView({ behavior: 'smooth', block: 'center' });
    setTimeout(() => field?.focus(), FOCUS_DELAY_MS);
  });
  document.getElementById('btn-first-run-skip')?.addEventListener('click', () => {
    modal.style.display = 'none';
  });
}
