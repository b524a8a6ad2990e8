import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DESKTOP_UA, install_bridge, page_markup, restore_page_globals, set_agent, silence_console } from '../fixtures/helpers';
import { relay_list_to_store, save_relay_list, valid_relay_entry } from '../../src/panels/relay_guide';
import { el, install_call } from '../fixtures/call_page';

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

describe('remote-log request', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = page_markup();
    silence_console();
    vi.resetModules();
  });
  afterEach(() => restore_page_globals());

  it('asks the host being called, shows the wait, then the time-out in amber; closing cancels it', async () => {
    const sent: string[] = [];
    install_bridge({ send_custom_signaling_message: (a) => void sent.push((a as { message: string }).message) });
    set_agent(DESKTOP_UA);
    (await import('../../src/base/device_id')).set_my_id('555666777');
    (await import('../../src/panels/remote_logs_dialog')).init_remote_logs();
    const container = document.getElementById('remote-logs-container')!;

    document.getElementById('btn-video-diagnose')!.click();
    expect(document.querySelector('.toast-msg')?.textContent).toBe(
      'No target host ID found. Enter an ID and try connecting before diagnosing.',
    );
    await install_call(undefined, '111222333');
    document.getElementById('btn-video-diagnose')!.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual(['{"type":"custom_request_logs","target":"111222333","source":"555666777"}']);
    expect(container.textContent).toBe('Loading remote logs...');
    expect(document.getElementById('remote-logs-modal')!.style.display).toBe('flex');
    await vi.advanceTimersByTimeAsync(8000);
    expect(container.textContent).toMatch(/^Could not retrieve remote logs/);
    expect(container.style.color).toBe('rgb(251, 191, 36)');

    document.getElementById('btn-video-diagnose')!.click();
    document.getElementById('btn-close-remote-logs')!.click();
    await vi.advanceTimersByTimeAsync(8000);
    expect(container.textContent).toBe('Loading remote logs...');
    expect(document.getElementById('remote-logs-modal')!.style.display).toBe('none');
  });
});

describe('help dialog and password show/hide', () => {
  beforeEach(() => {
    document.body.innerHTML = page_markup();
    vi.resetModules();
  });

  it('opens help on the controls tab, switches tabs, and closes on the overlay only', async () => {
    (await import('../../src/panels/help_dialog')).init_help_modal();
    const modal = document.getElementById('help-modal')!;
    document.getElementById('btn-show-help')!.click();
    expect(modal.style.display).toBe('flex');
    expect(document.getElementById('tab-btn-controls')!.classList.contains('active')).toBe(true);
    document.getElementById('tab-btn-privacy')!.click();
    expect(document.getElementById('tab-btn-privacy')!.classList.contains('active')).toBe(true);
    expect(modal.style.display).toBe('flex');
    document.getElementById('help-modal-content')!.click();
    expect(modal.style.display).toBe('flex');
    modal.click();
    expect(modal.style.display).toBe('none');
  });

  it('shows and hides the access password, and a relabel keeps the button right', async () => {
    await import('../../src/relabel');
    const { apply_translations } = await import('../../src/i18n/locale');
    (await import('../../src/dashboard/pin_toggle')).init_pin_toggle();
    const field = document.getElementById('access-pin-input') as HTMLInputElement;
    const button = document.getElementById('btn-toggle-pin')!;
    button.click();
    expect([field.type, button.textContent]).toEqual(['text', 'Hide']);
    apply_translations();
    expect(button.textContent).toBe('Hide');
    button.click();
    expect([field.type, button.textContent]).toEqual(['password', 'Show']);
  });
});

describe('remote log display', () => {
  it('shows lines as text, coloured red, yellow or green by what they report', async () => {
    document.body.innerHTML = page_markup();
    const { show_remote_logs } = await import('../../src/panels/remote_logs_display');
    show_remote_logs([]);
    expect(el('remote-logs-container').textContent).toBe('No log records received from remote host.');
    show_remote_logs(['x failed', 'warn y', 'Error and warn', '<b>ok</b>']);
    const lines = Array.from(el('remote-logs-container').children) as HTMLElement[];
    expect(lines.map((l) => l.style.color)).toEqual([
      'rgb(248, 113, 113)',
      'rgb(251, 191, 36)',
      'rgb(248, 113, 113)',
      'rgb(52, 211, 153)',
    ]);
    expect(lines[3].textContent).toBe('<b>ok</b>');
  });
});
