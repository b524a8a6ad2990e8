// The connect form: a nine-character device ID (dashes and surrounding blanks ignored) and an
// access password of at least four characters start a call. The form itself never navigates.
import { t } from '../i18n/locale';
import { startCall } from '../call/start';
import { MIN_PIN_LENGTH } from '../base/access_password';


// The ID to call, or null. Only the length is checked.
export function normalise_remote_id(typed: string): string | null {
  const id = typed.trim().replace(/-/g, '');
  return id.length === 9 ? id : null;
}

export function normalise_pin(typed: string): string | null {
  const pin = typed.trim();
  return pin.length >= MIN_PIN_LENGTH ? pin : null;
}

export async function connect_from_form(): Promise<void> {
  const id_input = document.getElementById('remote-id-input') as HTMLInputElement | null;
  const pin_input = document.getElementById('access-pin-input') as HTMLInputElement | null;
  const id = normalise_remote_id(id_input?.value ?? '');
  if (!id) {
    alert(t('err_invalid_remote_id'));
    return;
  }
  const pin = normalise_pin(pin_input?.value ?? '');
  if (!pin) {
    alert(t('err_invalid_pin'));
    return;
  }
  document.getElementById('btn-connect')?.setAttribute('disabled', '');
  const label = document.getElementById('txt-btn-connect');
  if (label) label.textContent = t('conn_connecting');
  console.log(t('log_frontend_webrtc_init'), id);
  await startCall(id, pin);
}

export function init_connect_form(): void {
  const form = document.getElementById('connect-form');
  // The connect button is the form's submit button, so Enter in either field submits too.
  form?.addEventListener('submit', (event: Event) => {
    event.preventDefault();
    void connect_from_form();
  });
}
