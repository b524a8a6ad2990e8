// The unattended password (desktop program): the badge says whether the host's credential store holds
// one; Save stores the typed password (trimmed; at least as long as the connect form requires, since
// a shorter one could never be entered there), Delete removes it after a confirmation.
import { is_desktop_app } from '../base/env';
import { host_answer } from '../base/dialogs';
import { invoke } from '../base/ipc';
import { t } from '../i18n/locale';
import { set_keyed_text } from '../i18n/text_writes';
import { show_toast } from '../base/toast';
import { MIN_PIN_LENGTH } from '../base/access_password';

function by_id<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

function error_text(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export async function refresh_static_password_badge(): Promise<void> {
  const reply = await host_answer('check_has_static_password', '檢查固定密碼狀態失敗:', console.warn);
  if (!reply) return;
  const stored = reply.answer;
  const badge = by_id('static-pwd-status-badge');
  if (badge) {
    set_keyed_text(badge, stored === true ? 'static_pwd_configured' : 'static_pwd_not_set');
    badge.className = `status-badge ${stored === true ? 'status-active' : 'status-inactive'}`;
  }
  const remove = by_id('btn-delete-static-pwd');
  if (remove) remove.style.display = stored === true ? 'block' : 'none';
}

// The toggle names what a click does, by its key, so that a relabel keeps it: "Hide" while the
// password shows, "Show" while it is hidden.
function label_toggle(): void {
  const toggle = by_id('btn-toggle-static-pwd');
  const visible = by_id<HTMLInputElement>('input-static-pwd')?.type === 'text';
  if (toggle) set_keyed_text(toggle, visible ? 'btn_hide' : 'host.pwd_show');
}

function set_visible(visible: boolean): void {
  const field = by_id<HTMLInputElement>('input-static-pwd');
  if (field) field.type = visible ? 'text' : 'password';
  label_toggle();
}

function clear_field(): void {
  const field = by_id<HTMLInputElement>('input-static-pwd');
  if (field) field.value = '';
  set_visible(false);
}

export async function save_static_password(): Promise<void> {
  const password = (by_id<HTMLInputElement>('input-static-pwd')?.value ?? '').trim();
  if (password === '') {
    alert(t('alert_input_static_password'));
    return;
  }
  if (password.length < MIN_PIN_LENGTH) {
    alert(t('alert_static_password_too_short'));
    return;
  }
  try {
    await invoke('set_static_password', { password });
  } catch (err) {
    alert(t('alert_set_static_password_fail') + error_text(err));
    return;
  }
  clear_field();
  await refresh_static_password_badge();
  show_toast(t('toast_static_password_success'));
}

export async function delete_static_password(): Promise<void> {
  if (!confirm(t('confirm_delete_static_password'))) return;
  try {
    await invoke('delete_static_password');
  } catch (err) {
    alert(t('alert_delete_static_password_fail') + error_text(err));
    return;
  }
  clear_field();
  await refresh_static_password_badge();
  show_toast(t('toast_delete_static_password_success'));
}

export async function init_static_password_panel(): Promise<void> {
  label_toggle();
  if (!is_desktop_app()) return;
  await refresh_static_password_badge();
  by_id('btn-toggle-static-pwd')?.addEventListener('click', () => {
    set_visible(by_id<HTMLInputElement>('input-static-pwd')?.type === 'password');
  });
  by_id('btn-set-static-pwd')?.addEventListener('click', () => void save_static_password());
  by_id('btn-delete-static-pwd')?.addEventListener('click', () => void delete_static_password());
}
