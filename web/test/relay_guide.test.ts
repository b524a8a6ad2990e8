import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { page_markup, restore_page_globals, silence_console } from './helpers';
import { relay_list_to_store, save_relay_list, valid_relay_entry } from '../src/relay_guide';

describe('relay entries', () => {
  it.each([
    [{ urls: 'turn:relay.example:3478', username: 'u', credential: 'c' }, true],
    [{ urls: ['stun:a:3478', 'TURNS:b:443?transport=tcp'] }, true],
    [{ urls: 'turns:b:443', username: 'u' }, true],
    [{ urls: 'http://relay:3478' }, false],
    [{ urls: 'relay:3478' }, false],
    [{ urls: '' }, false],
    [{ urls: [] }, false],
    [{ urls: ['turn:a', 5] }, false],
    [{ urls: ['turn:a', 'udp:b'] }, false],
    [{ urls: 'turn:a', credential: 42 }, false],
    [{ username: 'u' }, false],
    ['turn:a', false],
    [null, false],
  ])('%j usable: %s', (entry, ok) => {
    expect(valid_relay_entry(entry)).toBe(ok);
  });

  it('stores compact JSON, removes the list for an empty text, and refuses anything else', () => {
    expect(relay_list_to_store('  [ {"urls": "turn:a:3478", "username": "u", "credential": "c"} ] ')).toBe(
      '[{"urls":"turn:a:3478","username":"u","credential":"c"}]',
    );
    expect(relay_list_to_store('[]')).toBe('[]');
    expect(relay_list_to_store('   ')).toBeNull();
    for (const bad of ['{}', '[1,', '[{"urls":"ftp://x"}]', '[{"urls":"turn:a"}, {"urls":"x"}]']) {
      expect(() => relay_list_to_store(bad), bad).toThrow();
    }
  });
});

describe('saving the list', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    document.body.innerHTML = page_markup();
    silence_console();
    vi.stubGlobal('alert', vi.fn());
  });
  afterEach(() => restore_page_globals());

  const area = () => document.getElementById('ta-custom-turn') as HTMLTextAreaElement;

  it('keeps the stored list and alerts when one entry is bad', () => {
    localStorage.setItem('custom_turn_servers', '[{"urls":"turn:old"}]');
    area().value = '[{"urls":"turn:good"},{"urls":"https://bad"}]';
    const reload = vi.fn();
    expect(save_relay_list(area(), reload)).toBe(false);
    expect(alert).toHaveBeenCalledWith('Invalid JSON format. Please ensure correct array configuration.');
    expect(localStorage.getItem('custom_turn_servers')).toBe('[{"urls":"turn:old"}]');
    vi.advanceTimersByTime(5000);
    expect(reload).not.toHaveBeenCalled();
  });

  it('stores a good list, says so and reloads a second later; an empty area removes it', () => {
    const reload = vi.fn();
    area().value = '[{"urls":["stun:s:3478","turn:t:3478"],"username":"u","credential":"c"}]';
    save_relay_list(area(), reload);
    expect(localStorage.getItem('custom_turn_servers')).toBe(area().value);
    expect(document.querySelector('.toast-msg')?.textContent).toBe('TURN Servers saved! Reloading...');
    vi.advanceTimersByTime(999);
    expect(reload).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(reload).toHaveBeenCalledOnce();

    area().value = '';
    save_relay_list(area(), reload);
    expect(localStorage.getItem('custom_turn_servers')).toBeNull();
  });
});
