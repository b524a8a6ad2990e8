// The page's texts by locale key: the chosen language's file, then the built-in English, then the
// key itself. The choice is kept in local storage under `ovra_lang`; English when none is valid.
import { embedded_en_dictionary } from './en_dictionary';
import { load_text } from './http_text';

export const LANGUAGE_CODES = ['zh-TW', 'zh-CN', 'en', 'ja', 'ko', 'de', 'th', 'id', 'ms', 'ru', 'es'] as const;
export const LANG_KEY = 'ovra_lang';

let current: Record<string, unknown> = {};
let latest_load = 0;
let page_relabel: () => void = () => undefined;
const relabel_hooks: Array<() => void> = [];

function own_text(table: Readonly<Record<string, unknown>>, key: string): string {
  const text = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
  return typeof text === 'string' ? text : '';
}

// Never fails: a key with no text anywhere (or any other value passed in) comes back as it is.
export function t(key: string): string {
  return own_text(current, key) || own_text(embedded_en_dictionary, key) || key;
}

// The built-in English only (what the lookup gives before it is published).
export function english_or_key(key: string): string {
  return own_text(embedded_en_dictionary, key) || key;
}

// The relabelling of the page's own elements (the relabel module sets it when it loads).
export function set_page_relabel(relabel: () => void): void {
  page_relabel = relabel;
}

// Modules that write translated texts of their own register here; they run after the page's
// relabelling, after every load.
export function on_relabel(hook: () => void): void {
  relabel_hooks.push(hook);
}

export function apply_translations(): void {
  page_relabel();
  for (const hook of relabel_hooks) hook();
}

// A load that completes after a later one was started is discarded, so the language picked last
// is the one that shows.
export async function load_locale(code: string): Promise<void> {
  const load = ++latest_load;
  try {
    const text = await load_text(`./locales/${code}.json`);
    if (load !== latest_load) return;
    const parsed: unknown = JSON.parse(text);
    if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) {
      throw new Error('locale file is not a JSON object');
    }
    current = parsed as Record<string, unknown>;
  } catch (err) {
    if (load !== latest_load) return;
    console.error(t('log_lang_load_failed'), code, err);
    return;
  }
  apply_translations();
}

function offered_codes(select: HTMLSelectElement | null): string[] {
  return select ? Array.from(select.options, (o) => o.value) : [...LANGUAGE_CODES];
}

export async function init_language_select(): Promise<void> {
  const select = document.getElementById('language-select') as HTMLSelectElement | null;
  select?.addEventListener('change', () => {
    localStorage.setItem(LANG_KEY, select.value);
    void load_locale(select.value);
  });
  const stored = localStorage.getItem(LANG_KEY);
  const code = stored && offered_codes(select).includes(stored) ? stored : 'en';
  if (select) select.value = code;
  await load_locale(code);
}

// Publishes the lookup page-wide for the modules that reach it through the window.
export function publish_lookup(): void {
  (window as unknown as { t: typeof t }).t = t;
}
