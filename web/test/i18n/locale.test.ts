import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeXhr, page_markup, restore_page_globals, silence_console } from '../fixtures/helpers';
import { embedded_en_dictionary } from '../../src/i18n/en_dictionary';

type Locale = typeof import('../../src/i18n/locale');
let locale: Locale;

// Locale files served from a table; a file held back answers only when released.
const files = new Map<string, string>();
const held = new Map<string, () => void>();
class TableXhr extends FakeXhr {
  override send(): void {
    const url = (this as unknown as { url: string }).url;
    const answer = () => {
      this.responseText = files.get(url) ?? '<!DOCTYPE html><title>404</title>';
      this.onload?.();
    };
    if (held.has(url)) held.set(url, answer);
    else queueMicrotask(answer);
  }
}

const select = () => document.getElementById('language-select') as HTMLSelectElement;
const title = () => document.getElementById('txt-connect-title')!.textContent;
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(async () => {
  vi.resetModules();
  document.body.innerHTML = page_markup();
  localStorage.clear();
  files.clear();
  held.clear();
  silence_console();
  vi.stubGlobal('XMLHttpRequest', TableXhr);
  locale = await import('../../src/i18n/locale');
  await import('../../src/relabel');
});
afterEach(restore_page_globals);

describe('lookup', () => {
  it.each([
    ['the file text', 'btn_connect', 'Jetzt verbinden'],
    ['English for an empty file text', 'btn_show', 'Show'],
    ['English for a key the file lacks', 'btn_hide', 'Hide'],
    ['English for a text that is not a string', 'conn_closed', 'Closed'],
    ['the value itself for no key', 'nat_restricted', 'nat_restricted'],
    ['the value itself for a host error text', 'Password cannot be empty', 'Password cannot be empty'],
    ['the value itself for an inherited name', 'constructor', 'constructor'],
    ['the value itself for an inherited name', '__proto__', '__proto__'],
    ['placeholders unfilled', 'file_transfer_saved_to', 'Saved to: {0}'],
  ])('gives %s (%s)', async (_what, key, text) => {
    files.set('./locales/de.json', JSON.stringify({ btn_connect: 'Jetzt verbinden', btn_show: '', conn_closed: 7 }));
    await locale.load_locale('de');
    expect(locale.t(key)).toBe(text);
  });

  it('answers from the built-in English before any file has loaded', () => {
    expect(locale.t('ui_confirm_disconnect')).toBe(embedded_en_dictionary.ui_confirm_disconnect);
    expect(locale.t('help_title')).toBe('Help & Privacy');
  });

  it('replaces the whole dictionary at each load: nothing of the previous language remains', async () => {
    files.set('./locales/de.json', JSON.stringify({ btn_connect: 'Jetzt verbinden', btn_show: 'Zeigen' }));
    files.set('./locales/es.json', JSON.stringify({ btn_connect: 'Conectar ahora' }));
    await locale.load_locale('de');
    await locale.load_locale('es');
    expect([locale.t('btn_connect'), locale.t('btn_show')]).toEqual(['Conectar ahora', 'Show']);
  });
});

describe('language choice', () => {
  it.each([
    [null, 'en'],
    ['fr', 'en'],
    ['ja', 'ja'],
    ['', 'en'],
  ])('stored %j starts in %s and the stored value is left as it was', async (stored, code) => {
    if (stored !== null) localStorage.setItem('ovra_lang', stored);
    await locale.init_language_select();
    expect(select().value).toBe(code);
    expect(localStorage.getItem('ovra_lang')).toBe(stored);
  });

  it('a change of the select stores the code and relabels the page in it', async () => {
    files.set('./locales/ko.json', JSON.stringify({ connect_title: '원격 장치에 연결' }));
    await locale.init_language_select();
    select().value = 'ko';
    select().dispatchEvent(new Event('change'));
    await flush();
    expect(localStorage.getItem('ovra_lang')).toBe('ko');
    expect(title()).toBe('원격 장치에 연결');
  });

  it('a file that does not parse logs one error and keeps the texts; the select keeps the new code', async () => {
    files.set('./locales/de.json', JSON.stringify({ connect_title: 'Mit Gerät verbinden' }));
    await locale.load_locale('de');
    select().value = 'ja';
    await locale.load_locale('ja');
    expect(console.error).toHaveBeenCalledTimes(1);
    expect(console.error).toHaveBeenCalledWith('Failed to load language file', 'ja', expect.any(SyntaxError));
    expect(title()).toBe('Mit Gerät verbinden');
    expect(locale.t('connect_title')).toBe('Mit Gerät verbinden');
    expect(select().value).toBe('ja');
  });

  it('a file that arrives after a later choice is dropped: the language picked last shows', async () => {
    files.set('./locales/ja.json', JSON.stringify({ connect_title: 'リモートデバイスに接続' }));
    files.set('./locales/ko.json', JSON.stringify({ connect_title: '원격 장치에 연결' }));
    held.set('./locales/ja.json', () => undefined);
    const slow = locale.load_locale('ja');
    await locale.load_locale('ko');
    held.get('./locales/ja.json')!();
    await slow;
    expect(title()).toBe('원격 장치에 연결');
    expect(locale.t('connect_title')).toBe('원격 장치에 연결');
  });
});
