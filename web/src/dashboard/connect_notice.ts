// A short notice on the connect button (the called device is offline, or it refused the call):
// the label shows it in red for 3 s while the call ends and the page returns to the dashboard.
import { t } from '../i18n/locale';
import { end_call } from '../call/end';

export const NOTICE_MS = 3_000;
const NOTICE_RED = '#e74c3c';

export function show_connect_notice(key: string): void {
  const label = document.getElementById('txt-btn-connect');
  const button = document.getElementById('btn-connect');
  if (label) label.textContent = t(key);
  if (button) button.style.background = NOTICE_RED;
  end_call('call refused');
  if (label) label.textContent = t(key);
  setTimeout(() => {
    if (label) label.textContent = t('btn_connect');
    if (button) button.style.background = '';
  }, NOTICE_MS);
}
