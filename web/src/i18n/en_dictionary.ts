// English text of every locale key the page uses; backs the lookup for keys a locale file lacks
// and while no file has loaded. The texts of the locale files' keys come from the shipped English
// file itself (built into the script); keys that no locale file carries are listed below them.
import english_file from '../../public/locales/en.json';

// Keys without a translation: English in every language. New keys start here.
const english_only: Readonly<Record<string, string>> = {
  alert_static_password_too_short: 'The unattended password must be at least 4 characters long.',
  alert_device_book_save_failed: 'The device book could not be saved (the storage may be full). The earlier book is kept.',
  confirm_export_passwords:
    'Include the saved passwords in the exported file? Anyone who has the file can read them. Choose Cancel to export without passwords.',
  confirm_offline_offer:
    'Apply this pairing offer? The other side will be able to use the mouse and keyboard of this computer without the unattended password. Continue only if you trust it.',
  device_book_passwords_unopened:
    'Saved passwords could not be unlocked on this device. They are kept as they are; type the password to connect.',
  clipboard_too_large: 'The copied text is too large to send to the remote device (at most {0}).',
  // The host's diagnostic report names its findings by these identifiers.
  nat_type_cone: 'Cone NAT (Optimal)',
  action_none: 'No action needed: your network is ready for direct connections.',
};

export const embedded_en_dictionary: Readonly<Record<string, string>> = {
  ...english_file,
  ...english_only,
  // Shown only until the first locale file has loaded.
  ui_confirm_disconnect: 'Are you sure you want to disconnect?',
};
