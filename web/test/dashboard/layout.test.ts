import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DESKTOP_UA, install_bridge, page_markup, remove_bridge, set_agent, src_dir, src_files } from '../fixtures/helpers';
import { el, flush } from '../fixtures/call_page';

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  document.body.innerHTML = page_markup();
  vi.stubGlobal('alert', vi.fn());
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  remove_bridge();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('markup', () => {
  it('has unique ids, and every id the page script names exists', () => {
    const ids = Array.from(document.querySelectorAll('[id]'), (e) => e.id);
    expect(ids.length).toBe(new Set(ids).size);
    // Elements the script creates when first needed.
    const created = new Set(['foveated-video', 'floating-network-indicator', 'remote-audio', 'remote-cursor-indicator', 'clipboard-toast']);
    const named = new Set<string>();
    for (const file of src_files()) {
      const text = readFileSync(resolve(src_dir, file), 'utf8');
      for (const m of text.matchAll(/getElementById\(\s*'([^']+)'/g)) named.add(m[1]);
      for (const m of text.matchAll(/\[\s*'([a-z0-9]+(?:-[a-z0-9]+)+)',\s*'[a-z_.0-9]+'/g)) named.add(m[1]);
    }
    const missing = [...named].filter((id) => !created.has(id) && !document.getElementById(id));
    expect(missing).toEqual([]);
  });

  it('shows the dashboard and hides the session view, every dialog and the quick menu at load', () => {
    for (const id of ['remote-video-container', 'help-modal', 'permission-modal', 'remote-logs-modal', 'host-login-modal',
      'tailscale-guide-modal', 'first-run-modal', 'toolbar-actions', 'offline-sdp-panel', 'device-book-content',
      'logs-content-wrapper', 'id-qr-popup', 'sdp-qr-container', 'permission-warning-banner', 'mobile-control-orb']) {
      expect(el(id).style.display, id).toBe('none');
    }
    expect(el('mobile-control-orb').style.getPropertyPriority('display')).toBe('important');
    expect((el('chk-smart-auto') as HTMLInputElement).checked).toBe(true);
    expect(el('simulator-accordion').className).toBe('accordion-collapsed');
    expect(el('val-signaling-status').className).toBe('status-badge status-inactive');
    expect(Array.from((el('language-select') as HTMLSelectElement).options, (o) => o.value)).toEqual(
      ['zh-TW', 'zh-CN', 'en', 'ja', 'ko', 'de', 'th', 'id', 'ms', 'ru', 'es'],
    );
  });
});

describe('connect form', () => {
  async function submit(id: string, pin: string) {
    const { init_connect_form } = await import('../../src/dashboard/connect_form');
    const call = await import('../../src/call/start');
    const started = vi.spyOn(call, 'startCall').mockResolvedValue();
    init_connect_form();
    (el('remote-id-input') as HTMLInputElement).value = id;
    (el('access-pin-input') as HTMLInputElement).value = pin;
    const event = new Event('submit', { cancelable: true });
    el('connect-form').dispatchEvent(event);
    await flush();
    return { started, navigated: !event.defaultPrevented };
  }

  it.each([
    ['123-456-789', 'abcd', ['123456789', 'abcd']],
    [' 123456789 ', '  ab-c  ', ['123456789', 'ab-c']],
    ['abcdefghi', 'abcd', ['abcdefghi', 'abcd']],
  ])('%j with %j calls %j', async (id, pin, args) => {
    const { started, navigated } = await submit(id, pin);
    expect(started).toHaveBeenCalledWith(...args);
    expect(navigated).toBe(false);
    expect(el('btn-connect').hasAttribute('disabled')).toBe(true);
    expect(el('txt-btn-connect').textContent).toBe('Connecting...');
  });

  it.each([
    ['12345678', 'abcd', 'Please enter a valid 9-digit Device ID.'],
    ['1234567890', 'abcd', 'Please enter a valid 9-digit Device ID.'],
    ['123456789', '  abc  ', 'Please enter the target access PIN.'],
    ['123456789', '', 'Please enter the target access PIN.'],
  ])('%j with %j is refused', async (id, pin, text) => {
    const { started } = await submit(id, pin);
    expect(started).not.toHaveBeenCalled();
    expect(alert).toHaveBeenCalledWith(text);
  });
});

describe('info buttons and the log box', () => {
  it('one help block open at a time; a second click or a click elsewhere closes it', async () => {
    (await import('../../src/panels/help_blocks')).init_info_buttons();
    const button = (name: string) => document.querySelector(`.btn-info[data-help="${name}"]`) as HTMLElement;
    const open = () => Array.from(document.querySelectorAll('.help-block.show'), (b) => b.id);
    button('remote-id').click();
    expect(open()).toEqual(['help-remote-id']);
    button('access-pin').click();
    expect(open()).toEqual(['help-access-pin']);
    button('access-pin').click();
    expect(open()).toEqual([]);
    button('sim-rtt').click();
    document.body.click();
    expect(open()).toEqual([]);
  });

  it('toggles the log box and clears it without closing it', async () => {
    // The markup calls these two by name from the box's header and its Clear button.
    expect(el('logs-header').getAttribute('onclick')).toBe('toggleSystemLogs()');
    expect(el('btn-clear-logs').getAttribute('onclick')).toBe('event.stopPropagation(); clearSystemLogs()');
    const box = await import('../../src/log/system_logs_box');
    el('debug-overlay').append(document.createElement('div'));
    box.toggleSystemLogs();
    expect(el('logs-content-wrapper').style.display).toBe('flex');
    expect(el('btn-clear-logs').style.display).toBe('inline-block');
    box.clearSystemLogs();
    expect(el('debug-overlay').childElementCount).toBe(0);
    expect(el('logs-content-wrapper').style.display).toBe('flex');
    box.toggleSystemLogs();
    expect(el('logs-content-wrapper').style.display).toBe('none');
    expect(el('btn-clear-logs').style.display).toBe('none');
  });
});

describe('first-run dialog', () => {
  async function start(has_password: () => unknown) {
    set_agent(DESKTOP_UA);
    install_bridge({ check_has_static_password: has_password });
    await (await import('../../src/host/first_run')).init_first_run();
  }

  it('a stored password marks it done without showing it; a failing check marks nothing', async () => {
    await start(() => true);
    expect(el('first-run-modal').style.display).toBe('none');
    expect(localStorage.getItem('ovra_first_run_done')).toBe('1');
    localStorage.clear();
    await start(() => {
      throw 'no keyring';
    });
    expect(el('first-run-modal').style.display).toBe('none');
    expect(localStorage.getItem('ovra_first_run_done')).toBeNull();
  });

  it('"Skip" shows it again next time; "Go" never again, and focuses the password field', async () => {
    vi.useFakeTimers();
    await start(() => false);
    expect(el('first-run-modal').style.display).toBe('flex');
    el('btn-first-run-skip').click();
    expect(localStorage.getItem('ovra_first_run_done')).toBeNull();
    document.body.innerHTML = page_markup();
    el('input-static-pwd').scrollIntoView = vi.fn();
    await start(() => false);
    el('btn-first-run-go').click();
    expect(localStorage.getItem('ovra_first_run_done')).toBe('1');
    await vi.advanceTimersByTimeAsync(400);
    expect(document.activeElement?.id).toBe('input-static-pwd');
  });

  it('is never shown in a browser', async () => {
    remove_bridge();
    await (await import('../../src/host/first_run')).init_first_run();
    expect(el('first-run-modal').style.display).toBe('none');
  });
});
