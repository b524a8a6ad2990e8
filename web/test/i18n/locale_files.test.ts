import { readFileSync, readdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LOCALE_KEYS } from './locale_key_set';
import { FakeXhr, page_markup, restore_page_globals, silence_console, src_dir, src_files } from '../fixtures/helpers';
import { embedded_en_dictionary } from '../../src/i18n/en_dictionary';

const CODES = ['zh-TW', 'zh-CN', 'en', 'ja', 'ko', 'de', 'th', 'id', 'ms', 'ru', 'es'];
const locales_dir = resolve(src_dir, '../public/locales');

const raw = (code: string) => readFileSync(resolve(locales_dir, `${code}.json`));
const texts = (code: string) => JSON.parse(raw(code).toString('utf8')) as Record<string, string>;
const en = texts('en');

// Every key the page looks up by name: t('key') calls (also through translate_or and text_with)
// and the relabel tables' [id, 'key'] rows.
function keys_the_page_uses(): Set<string> {
  const used = new Set<string>();
  for (const file of src_files()) {
    const source = readFileSync(resolve(src_dir, file), 'utf8');
    for (const m of source.matchAll(/\bt\(\s*'([a-z0-9_.]+)'\s*\)/g)) used.add(m[1]);
    for (const m of source.matchAll(/\b(?:translate_or|text_with)\(\s*'([a-z0-9_.]+)',/g)) used.add(m[1]);
    for (const m of source.matchAll(/\[\s*'[a-z0-9]+(?:-[a-z0-9]+)+',\s*'([a-z0-9_.]+)'(?:,\s*'(?:placeholder|html)')?\s*\]/g)) used.add(m[1]);
  }
  return used;
}
const used_keys = keys_the_page_uses();

const placeholders = (text: string) => (text.match(/\{\d\}/g) ?? []).sort();
const emoji = (text: string) => (text.match(/\p{Extended_Pictographic}/gu) ?? []).sort();

describe('locale files', () => {
  it('are exactly the eleven languages of the select', () => {
    expect(readdirSync(locales_dir).sort()).toEqual(CODES.map((c) => `${c}.json`).sort());
  });

  it.each(CODES)('%s is one flat UTF-8 object with CRLF line ends, one line per key, every key of the set and of the page', (code) => {
    const bytes = raw(code);
    expect(bytes.subarray(0, 3).equals(Buffer.from([0xef, 0xbb, 0xbf])), 'no byte-order mark').toBe(false);
    const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    expect(text.endsWith('}\r\n')).toBe(true);
    expect(text.replace(/\r\n/g, '')).not.toMatch(/[\r\n]/);
    const parsed: unknown = JSON.parse(text);
    expect(parsed).toBeTypeOf('object');
    expect(Array.isArray(parsed)).toBe(false);
    const entries = Object.entries(parsed as object);
    expect(entries.every(([, v]) => typeof v === 'string' && v.trim() !== ''), 'non-empty texts only').toBe(true);
    // A key written twice would hide one text from JSON.parse: count the key lines themselves.
    const key_lines = text.split('\r\n').filter((line) => /^\s*"[^"]+":/.test(line));
    expect(key_lines).toHaveLength(entries.length);
    const keys = Object.keys(parsed as object);
    expect(keys.sort()).toEqual(Object.keys(en).sort());
    expect([...LOCALE_KEYS, ...used_keys].filter((key) => !keys.includes(key))).toEqual([]);
  });

  it.each(CODES.filter((c) => c !== 'en'))('%s keeps every placeholder, emoji and error-text prefix of the English', (code) => {
    const own = texts(code);
    const wrong = Object.keys(en).filter((key) => {
      const [mine, english] = [own[key], en[key]];
      if (placeholders(mine).join() !== placeholders(english).join()) return true;
      if (emoji(mine).join() !== emoji(english).join()) return true;
      return english.endsWith(': ') && !/(: |：)$/.test(mine);
    });
    expect(wrong).toEqual([]);
    // The relay error names the relay button by its label in the same language.
    expect(own.err_rtc_failed).toContain(own.btn_fix_network);
  });

  it.each(CODES)('%s: the relay guide is markup of text, code and line breaks only', (code) => {
    const box = document.createElement('div');
    box.innerHTML = texts(code).ui_turn_guide_html;
    const tags = new Set(Array.from(box.querySelectorAll('*'), (e) => e.tagName));
    expect([...tags].sort()).toEqual(['B', 'BR', 'CODE']);
    expect(Array.from(box.querySelectorAll('*')).every((e) => e.attributes.length === 0)).toBe(true);
    expect(JSON.parse(box.querySelectorAll('code')[box.querySelectorAll('code').length - 1].textContent!)).toEqual([
      { urls: 'turn:203.0.113.5:3478', username: 'user', credential: 'secret' },
    ]);
  });
});

describe('built-in English', () => {
  it('holds the English file and every key the page looks up by name', () => {
    for (const key of LOCALE_KEYS) expect(embedded_en_dictionary[key], key).toBeTruthy();
    expect(used_keys.size).toBeGreaterThan(150);
    expect([...used_keys].filter((key) => !embedded_en_dictionary[key])).toEqual([]);
    const differing = Object.keys(en).filter((key) => embedded_en_dictionary[key] !== en[key]);
    expect(differing).toEqual(['ui_confirm_disconnect']);
  });
});

describe('every language on the page', () => {
  beforeEach(() => {
    vi.resetModules();
    document.body.innerHTML = page_markup();
    silence_console();
    vi.stubGlobal('XMLHttpRequest', FakeXhr);
  });
  afterEach(restore_page_globals);

  const keys = new Set(LOCALE_KEYS);
  const key_like = /^(host\.)?[a-z][a-z0-9]*(_[a-z0-9]+)+$/;

  function visible_raw_keys(): string[] {
    const found: string[] = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent!.trim();
      if (keys.has(text) || key_like.test(text)) found.push(text);
    }
    for (const el of Array.from(document.querySelectorAll('*'))) {
      for (const name of ['placeholder', 'title', 'aria-label']) {
        const value = el.getAttribute(name)?.trim();
        if (value && (keys.has(value) || key_like.test(value))) found.push(`${el.id}[${name}]=${value}`);
      }
    }
    return found;
  }

  it.each(CODES)('%s relabels the page with no raw key left and its own texts in place', async (code) => {
    const locale = await import('../../src/i18n/locale');
    await import('../../src/relabel');
    const select = document.getElementById('language-select') as HTMLSelectElement;
    select.value = code;
    await locale.load_locale(code);
    expect(visible_raw_keys()).toEqual([]);
    const own = texts(code);
    expect(document.getElementById('txt-connect-title')!.textContent).toBe(own.connect_title);
    expect(document.getElementById('help-privacy')!.textContent).toBe(own.help_privacy);
    expect((document.getElementById('input-static-pwd') as HTMLInputElement).placeholder).toBe(own['host.pwd_placeholder']);
    // The host-login dialog, which a viewer meets at a locked host, speaks the language too.
    const dialog = document.getElementById('host-login-modal')!;
    const shown = [
      dialog.querySelector('h3')!.textContent,
      ...Array.from(dialog.querySelectorAll('label'), (l) => l.textContent!.trim()),
      (document.getElementById('host-login-username') as HTMLInputElement).placeholder,
      document.getElementById('btn-submit-host-login')!.textContent,
    ];
    const keys = ['title', 'auth_password', 'username', 'password', 'username_placeholder', 'submit'];
    expect(shown).toEqual(keys.map((k) => own[`host_login_${k}`]));
  });
});
