import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ensure_my_id, make_device_id, random_int } from '../../src/base/device_id';

beforeEach(() => {
  localStorage.clear();
  document.body.innerHTML = '<span id="val-my-id">Loading...</span>';
});
afterEach(() => vi.restoreAllMocks());

describe('device ID', () => {
  it('a fresh profile gets nine digits, stored and shown with two dashes', () => {
    const id = ensure_my_id();
    expect(id).toMatch(/^[1-9]\d\d[1-9]\d\d[1-9]\d\d$/);
    expect(localStorage.getItem('ovra_my_id')).toBe(id);
    expect(document.getElementById('val-my-id')!.textContent).toBe(
      `${id.slice(0, 3)}-${id.slice(3, 6)}-${id.slice(6)}`,
    );
    expect(ensure_my_id()).toBe(id);
  });

  it.each(['482917305', 'abc', '12345678901'])('a stored value %s is used unchanged', (stored) => {
    localStorage.setItem('ovra_my_id', stored);
    const set = vi.spyOn(Storage.prototype, 'setItem');
    expect(ensure_my_id()).toBe(stored);
    expect(set).not.toHaveBeenCalled();
    expect(localStorage.getItem('ovra_my_id')).toBe(stored);
  });

  it('an empty stored value is replaced', () => {
    localStorage.setItem('ovra_my_id', '');
    expect(ensure_my_id()).toMatch(/^\d{9}$/);
  });

  it('works without the display element', () => {
    document.body.innerHTML = '';
    expect(ensure_my_id()).toMatch(/^\d{9}$/);
  });

  it('draws rejected words again so every value is equally likely', () => {
    const words = [0xffffffff, 0xfffffff0, 5];
    vi.spyOn(crypto, 'getRandomValues').mockImplementation(<T extends ArrayBufferView | null>(a: T) => {
      (a as unknown as Uint32Array)[0] = words.shift()!;
      return a;
    });
    expect(random_int(100, 999)).toBe(105);
    expect(words).toHaveLength(0);
  });

  it('covers the ends of the range', () => {
    const values = [0, 899, 900];
    vi.spyOn(crypto, 'getRandomValues').mockImplementation(<T extends ArrayBufferView | null>(a: T) => {
      (a as unknown as Uint32Array)[0] = values.shift()!;
      return a;
    });
    expect(make_device_id()).toBe('100999100');
  });
});
