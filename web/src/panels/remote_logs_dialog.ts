// The "Diagnose Host" dialog: asks the host being called for its recent log lines through the
// signaling server and shows them (remote_logs_display.ts), or a notice when none came within 8 s.
import { get_my_id } from '../base/device_id';
import { is_desktop_app } from '../base/env';
import { t } from '../i18n/locale';
import { current_call } from '../call/attempt';
import { msg } from '../signaling/messages';
import { send_signaling } from '../signaling/send';
import { signaling_socket_open } from '../signaling/socket';
import { on_remote_logs_reply } from './remote_logs_display';
import { show_toast } from '../base/toast';

export const REMOTE_LOGS_TIMEOUT_MS = 8000;

let timeout: ReturnType<typeof setTimeout> | null = null;

function cancel_timeout(): void {
  if (timeout !== null) clearTimeout(timeout);
  timeout = null;
}

function request_logs(modal: HTMLElement, container: HTMLElement): void {
  if (!is_desktop_app() && !signaling_socket_open()) {
    show_toast(t('remote_logs_no_signaling'));
    return;
  }
  const target = current_call()?.target;
  if (!target) {
    show_toast(t('remote_logs_no_target'));
    return;
  }
  console.log(`[Diagnostic] 發送遠端主機除錯日誌索取請求給 ${target}`);
  send_signaling(msg.custom_request_logs(target, get_my_id())).catch((err) => {
    console.warn('[Diagnostic] 發送遠端主機除錯日誌索取請求失敗:', err);
    show_toast(t('remote_logs_no_signaling'));
  });
  container.style.color = '';
  container.textContent = t('loading_remote_logs');
  modal.style.display = 'flex';
  cancel_timeout();
  timeout = setTimeout(() => {
    timeout = null;
    container.textContent = t('remote_logs_timeout');
    container.style.color = '#fbbf24';
  }, REMOTE_LOGS_TIMEOUT_MS);
}

export function init_remote_logs(): void {
  const opener = document.getElementById('btn-video-diagnose');
  const modal = document.getElementById('remote-logs-modal');
  const container = document.getElementById('remote-logs-container');
  if (!opener || !modal || !container) return;
  on_remote_logs_reply(cancel_timeout);
  opener.addEventListener('click', () => request_logs(modal, container));
  const close = () => {
    cancel_timeout();
    modal.style.display = 'none';
  };
  document.getElementById('btn-close-remote-logs')?.addEventListener('click', close);
  modal.addEventListener('click', (event) => {
    if (event.target === modal) close();
  });
}
