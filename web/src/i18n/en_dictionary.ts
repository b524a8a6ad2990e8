// English text of every locale key the page uses; backs the lookup for keys a locale file lacks
// and while no file has loaded. The texts come from the shipped English file itself (built into
// the script), which carries every key the page looks up.
import english_file from '../../public/locales/en.json';

export const embedded_en_dictionary: Readonly<Record<string, string>> = {
  ...english_file,
  // Shown only until the first locale file has loaded.
  ui_confirm_disconnect: 'Are you sure you want to disconnect?',
};
