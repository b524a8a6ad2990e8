// The page's cleaning of a transfer's file name, as it is shown and sent: the bidirectional controls
// become "_" as in the host's own cleaner, so no name shows other than it is stored.
import { describe, expect, it } from 'vitest';
import { sanitize_transfer_name } from '../../src/transfer/wire';

describe('sanitize_transfer_name', () => {
  it.each([
    ['photo\u202egpj.exe', 'photo_gpj.exe'],
    ['\u061cArabic letter mark', '_Arabic letter mark'],
    ['a\u200eb\u200fc', 'a_b_c'],
    ['\u202a\u202b\u202c\u202d\u202e.txt', '_____.txt'],
    ['\u2066\u2067\u2068\u2069.txt', '____.txt'],
    ['dir\\sub/a|b?.txt', 'a_b_.txt'],
    ['tab\there', 'tab_here'],
    // Neighbours of the controls are ordinary characters and stay.
    ['\u061b\u200d\u2029\u202f\u2065\u206a', '\u061b\u200d\u2029\u202f\u2065\u206a'],
    ['  ..  ', 'download.bin'],
  ])('%j becomes %j', (name, cleaned) => {
    expect(sanitize_transfer_name(name)).toBe(cleaned);
  });
});
