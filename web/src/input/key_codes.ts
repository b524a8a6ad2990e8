// Key tables: the host's virtual-key codes the page sends, the DOM `code` of a physical key mapped to
// them, and the key sequences of the shortcut menu. Data only; the keyboard modules use them.

// Virtual-key codes named by the page's own logic (the host reads every code as a Windows
// virtual-key code whatever its system).
export const VK = {
  Backspace: 8,
  Tab: 9,
  Enter: 13,
  Shift: 16,
  Control: 17,
  Alt: 18,
  Escape: 27,
  Left: 37,
  Up: 38,
  Right: 39,
  Down: 40,
  Delete: 46,
  V: 86,
  Meta: 91,
} as const;

// Bits of the modifiers byte; a packet carries the sum of the modifiers held.
export const MOD = { Shift: 1, Ctrl: 2, Alt: 4, Meta: 8 } as const;

function range(prefix: string, names: string, first: number): Array<[string, number]> {
  return Array.from(names, (name, i) => [prefix + name, first + i]);
}

// DOM `code` to virtual-key code. Left and right Shift, Control and Alt share the generic codes.
// Keys outside the table (NumpadEnter, PrintScreen, F13 and above, media keys) fall back to the
// event's legacy key code.
export const key_code_table: ReadonlyMap<string, number> = new Map<string, number>([
  ...range('Key', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 65),
  ...range('Digit', '0123456789', 48),
  ...range('Numpad', '0123456789', 96),
  ...Array.from({ length: 12 }, (_, i): [string, number] => [`F${i + 1}`, 112 + i]),
  ['Backspace', 8],
  ['Tab', 9],
  ['Enter', 13],
  ['ShiftLeft', 16],
  ['ShiftRight', 16],
  ['ControlLeft', 17],
  ['ControlRight', 17],
  ['AltLeft', 18],
  ['AltRight', 18],
  ['Pause', 19],
  ['CapsLock', 20],
  ['Escape', 27],
  ['Space', 32],
  ['PageUp', 33],
  ['PageDown', 34],
  ['End', 35],
  ['Home', 36],
  ['ArrowLeft', 37],
  ['ArrowUp', 38],
  ['ArrowRight', 39],
  ['ArrowDown', 40],
  ['Insert', 45],
  ['Delete', 46],
  ['MetaLeft', 91],
  ['MetaRight', 92],
  ['ContextMenu', 93],
  ['NumpadMultiply', 106],
  ['NumpadAdd', 107],
  ['NumpadSubtract', 109],
  ['NumpadDecimal', 110],
  ['NumpadDivide', 111],
  ['NumLock', 144],
  ['ScrollLock', 145],
  ['Semicolon', 186],
  ['Equal', 187],
  ['Comma', 188],
  ['Minus', 189],
  ['Period', 190],
  ['Slash', 191],
  ['Backquote', 192],
  ['BracketLeft', 219],
  ['Backslash', 220],
  ['BracketRight', 221],
  ['Quote', 222],
]);

// One key packet of a sequence: virtual-key code and modifiers byte.
export type KeyStep = readonly [code: number, modifiers: number];

export interface KeySequence {
  presses: readonly KeyStep[];
  releases: readonly KeyStep[];
}

// The shortcut menu's entries (`data-keys`): the presses go at once, the releases 50 ms later.
export const shortcut_sequences: Readonly<Record<string, KeySequence>> = {
  'ctrl-alt-del': {
    presses: [[VK.Control, MOD.Ctrl], [VK.Alt, MOD.Ctrl | MOD.Alt], [VK.Delete, MOD.Ctrl | MOD.Alt]],
    releases: [[VK.Delete, MOD.Ctrl | MOD.Alt], [VK.Alt, MOD.Ctrl], [VK.Control, 0]],
  },
  win: { presses: [[VK.Meta, MOD.Meta]], releases: [[VK.Meta, 0]] },
  'alt-tab': { presses: [[VK.Alt, MOD.Alt], [VK.Tab, MOD.Alt]], releases: [[VK.Tab, MOD.Alt], [VK.Alt, 0]] },
  'ctrl-esc': {
    presses: [[VK.Control, MOD.Ctrl], [VK.Escape, MOD.Ctrl]],
    releases: [[VK.Escape, MOD.Ctrl], [VK.Control, 0]],
  },
};

// A chord of one modifier and one key: the modifier's press first, the key's release first.
export function chord(modifier: number, bit: number, key: number): KeySequence {
  return { presses: [[modifier, bit], [key, bit]], releases: [[key, bit], [modifier, 0]] };
}
