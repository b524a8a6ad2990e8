// Show/Hide of the connect form's access password. Whether it shows in clear is the field's type,
// which the relabelling reads too.
import { t } from '../i18n/locale';

export function init_pin_toggle(): void {
  const button = document.getElementById('btn-toggle-pin');
  const field = document.getElementById('access-pin-input') as HTMLInputElement | null;
  if (!button || !field) return;
  button.addEventListener('click', () => {
    const show = field.type === 'password';
    field.type = show ? 'text' : 'password';
    button.textContent = t(show ? 'btn_hide' : 'btn_show');
  });
}
