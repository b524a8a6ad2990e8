// English text of every locale key the page uses; backs the lookup for keys a locale file lacks
// and while no file has loaded. The texts of the locale files' keys come from the shipped English
// file itself (built into the script); keys that no locale file carries are listed below them.
import english_file from '../public/locales/en.json';

// Keys without a translation: English in every language. New keys start here.
const english_only: Readonly<Record<string, string>> = {};

export const embedded_en_dictionary: Readonly<Record<string, string>> = {
  ...english_file,
  ...english_only,
  // Shown only until the first locale file has loaded.
  ui_confirm_disconnect: 'Are you sure you want to disconnect?',
};
