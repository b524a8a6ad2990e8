import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { brief, load_input_page, use_fake_clock, type InputPage } from '../fixtures/input_page';
import { restore_page_globals } from '../fixtures/helpers';
import { el } from '../fixtures/call_page';
import { reconcile, types_live } from '../../src/input/keyboard_bar';

const ZWSP = '\u200b';
let page: InputPage;
let bar: typeof import('../../src/view/keyboard_bar');
let field: HTMLInputElement;
let pointer: typeof import('../../src/input/pointer').pointer;

beforeEach(async () => {
  use_fake_clock();
  page = await load_input_page();
  bar = await import('../../src/view/keyboard_bar');
  pointer = (await import('../../src/input/pointer')).pointer;
  bar.wire_keyboard_bar(page.video);
  field = el<HTMLInputElement>('mobile-keyboard-input');
  bar.open_keyboard_bar();
});
afterEach(restore_page_globals);

const sent = () => page.take().map(brief);

function type_into(value: string, inputType = 'insertText', isComposing = false): void {
  field.value = ZWSP + value;
  field.dispatchEvent(new InputEvent('input', { inputType, isComposing, data: value }));
}

function modifier(code: number): void {
  el('mobile-modkey-row').querySelector(`[data-mod="${code}"]`)!.dispatchEvent(new Event('pointerdown', { cancelable: true }));
}

describe('keyboard bar keys', () => {
  it('typed text goes as text, and the field is back to one zero-width space', () => {
    expect(field.value).toBe(ZWSP);
    type_into('é');
    type_into('Hi 😀');
    expect(sent()).toEqual([[8, 'é'], [8, 'Hi 😀']]);
    expect(field.value).toBe(ZWSP);
  });

  it('with ⌃ latched, "c" is the C key with Ctrl held, not text; ⌃ stays down until pressed again', () => {
    modifier(17);
    expect(el('mobile-modkey-row').querySelector('[data-mod="17"]')!.classList.contains('modkey-active')).toBe(true);
    type_into('c');
    type_into('7');
    type_into('é');
    modifier(17);
    expect(sent()).toEqual([[5, 17, 2], [5, 67, 2], [6, 67, 2], [5, 55, 2], [6, 55, 2], [8, 'é'], [6, 17, 0]]);
  });

  it('key buttons press with the latched modifiers and release after 20 ms', () => {
    modifier(16);
    modifier(91);
    el('mobile-modkey-row').querySelector('[data-key="37"]')!.dispatchEvent(new Event('pointerdown', { cancelable: true }));
    expect(sent()).toEqual([[5, 16, 1], [5, 91, 8], [5, 37, 9]]);
    vi.advanceTimersByTime(20);
    expect(sent()).toEqual([[6, 37, 9]]);
  });

  it.each([
    ['a delete on the apparently empty field', '', 'deleteContentBackward', [[5, 8, 0], [6, 8, 0]]],
    ['a line break', '', 'insertLineBreak', [[5, 13, 0], [6, 13, 0]]],
    ['a paragraph', '', 'insertParagraph', [[5, 13, 0], [6, 13, 0]]],
  ])('%s taps its key', (_name, value, kind, packets) => {
    type_into(value, kind);
    expect(sent()).toEqual(packets);
  });

  it('Enter typed into the field is held back from the field and tapped on the host', () => {
    const enter = new KeyboardEvent('keydown', { key: 'Enter', cancelable: true });
    field.dispatchEvent(enter);
    expect(enter.defaultPrevented).toBe(true);
    expect(sent()).toEqual([[5, 13, 0], [6, 13, 0]]);
  });

  it('a Latin composition goes live, correcting what it sent; a finished one sends nothing more', () => {
    field.dispatchEvent(new CompositionEvent('compositionstart'));
    type_into('e', 'insertCompositionText', true);
    type_into('é', 'insertCompositionText', true);
    type_into('abc', 'insertCompositionText', true);
    type_into('abd', 'insertCompositionText', true);
    field.dispatchEvent(new CompositionEvent('compositionend', { data: 'abd' }));
    expect(sent()).toEqual([
      [8, 'e'],
      [5, 8, 0], [6, 8, 0], [8, 'é'],
      [5, 8, 0], [6, 8, 0], [8, 'abc'],
      [5, 8, 0], [6, 8, 0], [8, 'd'],
    ]);
    expect(field.value).toBe(ZWSP);
  });

  it('a composition in another script sends nothing until it ends, then one text', () => {
    field.dispatchEvent(new CompositionEvent('compositionstart'));
    type_into('にほ', 'insertCompositionText', true);
    type_into('日本', 'insertCompositionText', true);
    expect(sent()).toEqual([]);
    field.dispatchEvent(new CompositionEvent('compositionend', { data: '日本' }));
    expect(sent()).toEqual([[8, '日本']]);
  });

  it('live typing covers ASCII, Latin-1, Latin Extended A/B, quotes and the ellipsis only', () => {
    expect(['Hello, world~', 'Ça', 'ő ǿ', '‘’“”', '…'].map(types_live)).toEqual([true, true, true, true, true]);
    expect(['あ', '日', 'ɐ', '😀', '\u200b', '\t'].map(types_live)).toEqual([false, false, false, false, false, false]);
    expect(reconcile('', 'ab')).toEqual({ erase: 0, type: 'ab' });
    expect(reconcile('a😀b', 'a😀c')).toEqual({ erase: 1, type: 'c' });
    expect(reconcile('abc', 'a')).toEqual({ erase: 2, type: '' });
  });
});

describe('keyboard bar', () => {
  it('closes 300 ms after its field loses the focus, releasing the latched modifiers; not while opening', () => {
    modifier(18);
    page.take();
    vi.advanceTimersByTime(300);
    field.blur();
    vi.advanceTimersByTime(299);
    expect(bar.keyboard_bar_open()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(bar.keyboard_bar_open()).toBe(false);
    expect(sent()).toEqual([[6, 18, 0]]);
    bar.open_keyboard_bar();
    field.blur();
    vi.advanceTimersByTime(300);
    expect(bar.keyboard_bar_open()).toBe(true);
  });

  it('a click on the video closes it unless its field is being typed in', () => {
    page.video.click();
    expect(bar.keyboard_bar_open()).toBe(true);
    field.blur();
    page.video.click();
    expect(bar.keyboard_bar_open()).toBe(false);
  });

  it('sits on the device keyboard and lifts the video to keep the pointer row above it', () => {
    const viewport = Object.assign(new EventTarget(), { offsetTop: 0, height: 400, width: 1000 });
    vi.stubGlobal('visualViewport', viewport);
    vi.stubGlobal('innerHeight', 800);
    vi.stubGlobal('scrollTo', vi.fn());
    el('mobile-keyboard-bar').getBoundingClientRect = () => ({ height: 100 }) as DOMRect;
    // The trackpad pointer at the bottom of the 1000 x 500 picture: row 500, bar top 300.
    pointer.trackpad = { x: 0.5, y: 1 };
    bar.close_keyboard_bar();
    vi.advanceTimersByTime(300);
    bar.open_keyboard_bar();
    bar.place_keyboard_bar();
    expect(el('mobile-keyboard-bar').style.top).toBe('300px');
    expect(page.video.style.transform).toBe('translate3d(0px, -224px, 0) scale(1)');
    bar.close_keyboard_bar();
    expect(page.video.style.transform).toBe('translate3d(0px, 0px, 0) scale(1)');
    expect(el('mobile-keyboard-bar').style.bottom).toBe('0px');
  });
});

