import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { show_toast } from '../../src/base/toast';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('toast', () => {
  it('shows the text as text, fades after its duration and is removed 300 ms later', () => {
    document.body.innerHTML = '<div id="toast-container"></div>';
    show_toast('<b>saved</b>', 1000);
    const toast = document.querySelector('#toast-container .toast-msg') as HTMLElement;
    expect(toast.textContent).toBe('<b>saved</b>');
    expect(toast.querySelector('b')).toBeNull();
    vi.advanceTimersByTime(999);
    expect(toast.style.opacity).toBe('');
    vi.advanceTimersByTime(1);
    expect(toast.style.opacity).toBe('0');
    expect(toast.style.transform).toBe('translateY(-20px)');
    expect(toast.isConnected).toBe(true);
    vi.advanceTimersByTime(300);
    expect(toast.isConnected).toBe(false);
  });

  it('shows one toast at a time: a new one replaces the text on screen and restarts its time', () => {
    document.body.innerHTML = '<div id="toast-container"></div>';
    const texts = () => Array.from(document.querySelectorAll('.toast-msg'), (e) => e.textContent);
    show_toast('one');
    vi.advanceTimersByTime(2000);
    show_toast('two');
    expect(texts()).toEqual(['two']);
    vi.advanceTimersByTime(2999);
    expect((document.querySelector('.toast-msg') as HTMLElement).style.opacity).toBe('');
    vi.advanceTimersByTime(1);
    // A toast raised while the last one fades out takes its place at once.
    show_toast('three', 1000);
    expect(texts()).toEqual(['three']);
    vi.advanceTimersByTime(1300);
    expect(texts()).toEqual([]);
  });

  it('does nothing without a container', () => {
    document.body.innerHTML = '';
    expect(() => show_toast('lost')).not.toThrow();
    expect(document.querySelector('.toast-msg')).toBeNull();
  });
});
