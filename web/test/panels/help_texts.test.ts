import { describe, expect, it } from 'vitest';
import { build_help_table, help_table } from '../../src/panels/help_texts';

const CODES = ['zh-TW', 'zh-CN', 'en', 'ja', 'ko', 'de', 'th', 'id', 'ms', 'ru', 'es'];

function parse(html: string): HTMLElement {
  const box = document.createElement('div');
  box.innerHTML = html;
  return box;
}

const headings = (html: string) => Array.from(parse(html).querySelectorAll('h3'), (h) => h.textContent ?? '');

describe('help texts', () => {
  it('every language has both tabs, built of sections of a heading and one list or paragraph', () => {
    expect(Object.keys(help_table).sort()).toEqual([...CODES].sort());
    for (const code of CODES) {
      for (const html of [help_table[code].controls, help_table[code].privacy]) {
        const box = parse(html);
        expect(box.querySelectorAll('script, [onerror], [onclick], a').length, code).toBe(0);
        for (const section of Array.from(box.children)) {
          expect(section.tagName, code).toBe('DIV');
          expect(Array.from(section.children, (c) => c.tagName), code).toSatisfy(
            (tags: string[]) => tags.length === 2 && tags[0] === 'H3' && (tags[1] === 'UL' || tags[1] === 'P'),
          );
        }
      }
    }
  });

  it.each<[string, number, number]>([
    ['en', 7, 8],
    ['zh-TW', 7, 8],
    ['zh-CN', 6, 8],
    ...['ja', 'ko', 'de', 'th', 'id', 'ms', 'ru', 'es'].map((code): [string, number, number] => [code, 5, 4]),
  ])('%s: %i sections in the controls guide, %i points on file transfer, five privacy sections ending with "4."', (code, sections, points) => {
    const texts = help_table[code];
    expect(headings(texts.controls)).toHaveLength(sections);
    const transfer = parse(texts.controls).children[sections - 2];
    expect(transfer.querySelectorAll('li')).toHaveLength(points);
    expect(transfer.textContent).toContain('ovra-transfers');
    const privacy = headings(texts.privacy);
    expect(privacy).toHaveLength(5);
    expect(privacy[4]).toMatch(/^4\. /);
  });

  it('keeps the English headings as written', () => {
    expect(headings(help_table.en.controls)).toEqual([
      'Touch Modes & Gestures', 'Virtual Keyboard', 'Secure Connection & Unattended Password',
      'Connection Settings (Dashboard)', 'Floating Control Dial Actions', 'File Transfer & Receive Location',
      'Address Book & Saved Passwords',
    ]);
    expect(headings(help_table.en.privacy)).toEqual([
      'Privacy Compliance for App Store', '1. Decentralized WebRTC P2P Transmission', '2. System Permissions & Purposes',
      '3. Zero-Data Policy', '4. Local Address Book & File Storage',
    ]);
  });

  it('appends each language its own supplement, the English one when it has none', () => {
    const base = { a: { controls_title: 'C', privacy_title: 'P', controls: '<c>', privacy: '<p>' } };
    expect(build_help_table({ ...base, b: base.a }, { a: { controls: '+a', privacy: '+A' }, en: { controls: '+en', privacy: '+EN' } }))
      .toEqual({ a: { ...base.a, controls: '<c>+a', privacy: '<p>+A' }, b: { ...base.a, controls: '<c>+en', privacy: '<p>+EN' } });
    expect(build_help_table(base, {}).a).toEqual(base.a);
  });
});
