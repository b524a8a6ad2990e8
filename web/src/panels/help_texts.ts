// The Help & Privacy dialog's two tabs, a controls guide and a privacy statement, kept here per
// language as HTML. Each language's texts are its base texts followed by its supplement (the
// English supplement for a language that has none). The dialog shows the language of the language
// select (Traditional Chinese on a page without one; English for a language without texts).
import { type HelpLanguage, type HelpSupplement, type HelpTexts } from './help/markup';
import { help_zh_tw } from './help/zh_tw';
import { help_zh_cn } from './help/zh_cn';
import { help_en } from './help/en';
import { help_ja } from './help/ja';
import { help_ko } from './help/ko';
import { help_de } from './help/de';
import { help_th } from './help/th';
import { help_id } from './help/id';
import { help_ms } from './help/ms';
import { help_ru } from './help/ru';
import { help_es } from './help/es';
import { set_markup, set_text } from '../i18n/text_writes';

const LANGUAGES: Readonly<Record<string, HelpLanguage>> = {
  'zh-TW': help_zh_tw,
  'zh-CN': help_zh_cn,
  en: help_en,
  ja: help_ja,
  ko: help_ko,
  de: help_de,
  th: help_th,
  id: help_id,
  ms: help_ms,
  ru: help_ru,
  es: help_es,
};

export function build_help_table(
  base: Readonly<Record<string, HelpTexts>>,
  supplement: Readonly<Record<string, HelpSupplement>>,
): Record<string, HelpTexts> {
  const table: Record<string, HelpTexts> = {};
  for (const [code, texts] of Object.entries(base)) {
    const extra = supplement[code] ?? supplement.en;
    table[code] = {
      ...texts,
      controls: texts.controls + (extra?.controls ?? ''),
      privacy: texts.privacy + (extra?.privacy ?? ''),
    };
  }
  return table;
}

export const help_table: Readonly<Record<string, HelpTexts>> = build_help_table(
  Object.fromEntries(Object.entries(LANGUAGES).map(([code, l]) => [code, l.base])),
  Object.fromEntries(Object.entries(LANGUAGES).map(([code, l]) => [code, l.supplement])),
);

let selected_tab = 'controls';

function help_texts(): HelpTexts {
  const select = document.getElementById('language-select') as HTMLSelectElement | null;
  const code = select ? select.value : 'zh-TW';
  return Object.prototype.hasOwnProperty.call(help_table, code) ? help_table[code] : help_table.en;
}

function show_selected_tab(texts: HelpTexts): void {
  const content = document.getElementById('help-modal-content');
  if (content) set_markup(content, selected_tab === 'controls' ? texts.controls : texts.privacy);
}

export function switchHelpTab(tab: string): void {
  selected_tab = tab;
  document.getElementById('tab-btn-controls')?.classList.toggle('active', tab === 'controls');
  document.getElementById('tab-btn-privacy')?.classList.toggle('active', tab === 'privacy');
  show_selected_tab(help_texts());
}

// After a change of language: tab titles and the tab shown last, in the new language.
export function relabel_help_dialog(): void {
  const texts = help_texts();
  const controls = document.getElementById('tab-btn-controls');
  if (controls) set_text(controls, texts.controls_title);
  const privacy = document.getElementById('tab-btn-privacy');
  if (privacy) set_text(privacy, texts.privacy_title);
  show_selected_tab(texts);
}

declare global {
  interface Window {
    switchHelpTab?: (tab: string) => void;
  }
}

export function publish_help_tab_switch(): void {
  window.switchHelpTab = switchHelpTab;
}
