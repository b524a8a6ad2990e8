import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { brief, load_input_page, use_fake_clock, type InputPage } from '../fixtures/input_page';
import { restore_page_globals } from '../fixtures/helpers';
import { flush } from '../fixtures/call_page';

let page: InputPage;
let keyboard: typeof import('../../src/input/keyboard');

beforeEach(async () => {
  use_fake_clock();
  page = await load_input_page();
  keyboard = await import('../../src/input/keyboard');
  keyboard.attach_keyboard_input();
  document.getElementById('remote-video-container')!.style.display = 'block';
});
afterEach(restore_page_globals);

describe('key mapping', () => {
  it.each([
    ['KeyA', 65], ['KeyM', 77], ['KeyZ', 90],
    ['Digit0', 48], ['Digit5', 53], ['Digit9', 57],
    ['Numpad0', 96], ['Numpad9', 105],
    ['F1', 112], ['F5', 116], ['F12', 123],
    ['ShiftLeft', 16], ['ShiftRight', 16], ['ControlLeft', 17], ['ControlRight', 17], ['AltLeft', 18], ['AltRight', 18],
    ['MetaLeft', 91], ['MetaRight', 92],
    ['ArrowLeft', 37], ['ArrowUp', 38], ['ArrowRight', 39], ['ArrowDown', 40],
    ['Backspace', 8], ['Tab', 9], ['Enter', 13], ['Pause', 19], ['CapsLock', 20], ['Escape', 27], ['Space', 32],
    ['PageUp', 33], ['PageDown', 34], ['End', 35], ['Home', 36], ['Insert', 45], ['Delete', 46], ['ContextMenu', 93],
    ['NumpadMultiply', 106], ['NumpadAdd', 107], ['NumpadSubtract', 109], ['NumpadDecimal', 110], ['NumpadDivide', 111],
    ['NumLock', 144], ['ScrollLock', 145],
    ['Semicolon', 186], ['Equal', 187], ['Comma', 188], ['Minus', 189], ['Period', 190], ['Slash', 191], ['Backquote', 192],
    ['BracketLeft', 219], ['Backslash', 220], ['BracketRight', 221], ['Quote', 222],
  ])('%s is %i', (code, vk) => {
    // The legacy key code says something else, so only the table can give the answer.
    expect(keyboard.key_code_of({ code, keyCode: 1, key: 'x' })).toBe(vk);
  });

  it.each([
    ['NumpadEnter falls back to its key code', { code: 'NumpadEnter', keyCode: 13, key: 'Enter' }, 13],
    ['F13 falls back to its key code', { code: 'F13', keyCode: 124, key: 'F13' }, 124],
    ['no code and no key code: the upper-cased character', { code: '', keyCode: 0, key: 'é' }, 0xc9],
    ['a composing key code with one character', { code: '', keyCode: 229, key: 'q' }, 81],
    ['no code, no key code, a named key', { code: '', keyCode: 0, key: 'Dead' }, 0],
  ])('%s', (_name, event, vk) => {
    expect(keyboard.key_code_of(event)).toBe(vk);
  });

  it('has the 102 rows of the host table', async () => {
    const { key_code_table } = await import('../../src/input/key_codes');
    expect(key_code_table.size).toBe(102);
  });
});

function key(type: 'keydown' | 'keyup', init: KeyboardEventInit & { keyCode?: number }): KeyboardEvent {
  const event = new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init });
  if (init.keyCode !== undefined) Object.defineProperty(event, 'keyCode', { value: init.keyCode });
  document.dispatchEvent(event);
  return event;
}

describe('physical keyboard', () => {
  it('sends a press, one more per auto-repeat, drops a second plain press of a held key, and always the release', () => {
    const first = key('keydown', { code: 'KeyA', key: 'a', keyCode: 65 });
    key('keydown', { code: 'KeyA', key: 'a', keyCode: 65 });
    key('keydown', { code: 'KeyA', key: 'a', keyCode: 65, repeat: true });
    key('keyup', { code: 'KeyA', key: 'a', keyCode: 65 });
    key('keyup', { code: 'KeyA', key: 'a', keyCode: 65 });
    expect(first.defaultPrevented).toBe(true);
    expect(page.take().map(brief)).toEqual([[5, 65, 0], [5, 65, 0], [6, 65, 0], [6, 65, 0]]);
  });

  it('carries the held modifiers as bits; a chord is separate key packets, modifier first', () => {
    key('keydown', { code: 'ControlLeft', key: 'Control', ctrlKey: true, keyCode: 17 });
    key('keydown', { code: 'ShiftRight', key: 'Shift', ctrlKey: true, shiftKey: true, keyCode: 16 });
    key('keydown', { code: 'KeyC', key: 'C', ctrlKey: true, shiftKey: true, altKey: true, metaKey: true, keyCode: 67 });
    expect(page.take().map(brief)).toEqual([[5, 17, 2], [5, 16, 3], [5, 67, 15]]);
  });

  it('leaves keys alone while the view is hidden, a field has the focus, or an input method composes', () => {
    key('keydown', { code: 'KeyA', key: 'a', isComposing: true });
    key('keydown', { code: 'KeyA', key: 'a', keyCode: 229 });
    const field = document.getElementById('remote-id-input') as HTMLInputElement;
    field.focus();
    const typed = key('keydown', { code: 'KeyB', key: 'b', keyCode: 66 });
    field.blur();
    document.getElementById('remote-video-container')!.style.display = 'none';
    key('keydown', { code: 'KeyC', key: 'c', keyCode: 67 });
    expect(typed.defaultPrevented).toBe(false);
    expect(page.take()).toEqual([]);
  });

  it.each([
    ['windows', 17, 2],
    ['linux', 17, 2],
    ['', 91, 8],
    ['macos', 91, 8],
  ])('Ctrl+V to a %j host hands over the clipboard first, then pastes with %i', async (os, modifier, bit) => {
    const { install_hooks } = await import('../../src/call/hooks');
    const order: string[] = [];
    install_hooks({
      push_clipboard_to_host: async () => {
        order.push('push');
        throw new Error('clipboard denied');
      },
    });
    page.call.remote_os = os;
    key('keydown', { code: 'ControlLeft', key: 'Control', ctrlKey: true, keyCode: 17 });
    const paste = key('keydown', { code: 'KeyV', key: 'v', ctrlKey: true, keyCode: 86 });
    expect(paste.defaultPrevented).toBe(true);
    expect(page.take().map(brief)).toEqual([[5, 17, 2]]);
    await flush();
    expect(order).toEqual(['push']);
    expect(page.take().map(brief)).toEqual([[5, modifier, bit], [5, 86, bit]]);
    vi.advanceTimersByTime(20);
    key('keyup', { code: 'KeyV', key: 'v', ctrlKey: true, keyCode: 86 });
    key('keyup', { code: 'ControlLeft', key: 'Control', keyCode: 17 });
    expect(page.take().map(brief)).toEqual([[6, 86, bit], [6, modifier, 0], [6, 86, 2], [6, 17, 0]]);
  });

  it('Ctrl+Shift+V and Ctrl+Alt+V are ordinary keys', () => {
    key('keydown', { code: 'KeyV', key: 'V', ctrlKey: true, shiftKey: true, keyCode: 86 });
    key('keydown', { code: 'KeyV', key: 'v', ctrlKey: true, altKey: true, keyCode: 86, repeat: true });
    expect(page.take().map(brief)).toEqual([[5, 86, 3], [5, 86, 6]]);
  });

  it("an input method's finished text goes as one text packet", () => {
    document.dispatchEvent(new CompositionEvent('compositionend', { data: '日本語' }));
    document.dispatchEvent(new CompositionEvent('compositionend', { data: '' }));
    expect(page.take().map(brief)).toEqual([[8, '日本語']]);
  });

  it('a dialog over the session keeps its keys: Tab, Enter, Space and Escape work it and none reaches the host', async () => {
    (await import('../../src/base/dialogs')).init_dialogs();
    const modal = document.getElementById('host-login-modal')!;
    document.getElementById('btn-close-host-login')!.addEventListener('click', () => (modal.style.display = 'none'));
    key('keydown', { code: 'ShiftLeft', key: 'Shift', shiftKey: true, keyCode: 16 });
    modal.style.display = 'flex';
    await flush();
    const button = document.getElementById('btn-close-host-login')!;
    button.focus();
    const on_button = (type: string, init: KeyboardEventInit & { keyCode: number }) => {
      const event = new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init });
      Object.defineProperty(event, 'keyCode', { value: init.keyCode });
      button.dispatchEvent(event);
      return event;
    };
    const pressed = [
      on_button('keydown', { code: 'Tab', key: 'Tab', keyCode: 9 }),
      on_button('keydown', { code: 'Enter', key: 'Enter', keyCode: 13 }),
      on_button('keydown', { code: 'Space', key: ' ', keyCode: 32 }),
    ];
    expect(pressed.map((event) => event.defaultPrevented)).toEqual([false, false, false]);
    for (const [code, k, keyCode] of [['Tab', 'Tab', 9], ['Enter', 'Enter', 13], ['Space', ' ', 32]] as const) on_button('keyup', { code, key: k, keyCode });
    // Shift went down for the host before the dialog opened: its release still goes there.
    key('keyup', { code: 'ShiftLeft', key: 'Shift', keyCode: 16 });
    // Escape closes the dialog on its press; its release comes to a session that has the keys again.
    on_button('keydown', { code: 'Escape', key: 'Escape', keyCode: 27 });
    expect(modal.style.display).toBe('none');
    key('keyup', { code: 'Escape', key: 'Escape', keyCode: 27 });
    key('keydown', { code: 'KeyA', key: 'a', keyCode: 65 });
    expect(page.take().map(brief)).toEqual([[5, 16, 1], [6, 16, 0], [5, 65, 0]]);
  });

  it('losing the focus or the tab sends ResetState and forgets the held keys', () => {
    key('keydown', { code: 'ShiftLeft', key: 'Shift', shiftKey: true, keyCode: 16 });
    window.dispatchEvent(new Event('blur'));
    key('keydown', { code: 'ShiftLeft', key: 'Shift', shiftKey: true, keyCode: 16 });
    Object.defineProperty(document, 'hidden', { value: true, configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    delete (document as { hidden?: boolean }).hidden;
    const sent = page.take();
    expect(sent.map(brief)).toEqual([[5, 16, 1], [255], [5, 16, 1], [255]]);
    expect(console.log).toHaveBeenCalledWith('[Input] 失去焦點或切換分頁，發送 ResetState (0xFF) 清空被控端修飾鍵狀態');
    document.getElementById('remote-video-container')!.style.display = 'none';
    window.dispatchEvent(new Event('blur'));
    expect(page.take()).toEqual([]);
  });
});
