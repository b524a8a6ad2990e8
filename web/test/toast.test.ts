import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { show_toast } from '../src/toast';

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

  it('defaults to 3000 ms and stacks newest last', () => {
    document.body.innerHTML = '<div id="toast-container"></div>';
    show_toast('one');
    show_toast('two');
    const texts = () => Array.from(document.querySelectorAll('.toast-msg'), (e) => e.textContent);
    expect(texts()).toEqual(['one', 'two']);
    vi.advanceTimersByTime(3300);
    expect(texts()).toEqual([]);
  });

  it('does nothing without a container', () => {
    document.body.innerHTML = '';
    expect(() => show_toast('lost')).not.toThrow();
    expect(document.querySelector('.toast-msg')).toBeNull();
  });
});
