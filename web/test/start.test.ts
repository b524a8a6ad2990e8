import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DESKTOP_UA, FakeXhr, install_bridge, page_markup, remove_bridge, set_agent } from './fixtures/helpers';
import { FakeWebSocket } from './fixtures/fake_rtc';

async function load_page() {
  vi.resetModules();
  await import('../src/relabel');
  const { start_app } = await import('../src/start');
  const { t } = await import('../src/i18n/locale');
  // What the page loads on demand is loaded here, so no check waits on a cold module transform.
  await import('../src/host/autostart');
  return { start_app, t };
}

const el = (id: string) => document.getElementById(id) as HTMLElement;
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  // The page's periodic checks (health, status polling) run for its whole life: faked here, so
  // none outlives its test.
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  localStorage.clear();
  document.documentElement.className = '';
  document.body.innerHTML = page_markup();
  FakeXhr.requested = [];
  vi.stubGlobal('XMLHttpRequest', FakeXhr);
  FakeWebSocket.instances = [];
  vi.stubGlobal('WebSocket', FakeWebSocket);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  remove_bridge();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('start-up in a browser', () => {
  it('is a viewer: no host sections, web-client health box, plain title, nothing asked of a host', async () => {
    set_agent(DESKTOP_UA);
    const { start_app } = await load_page();
    await start_app();
    expect(document.title).toBe('ovra_Twin v8.1.0');
    expect(document.documentElement.classList.contains('webshell-desktop')).toBe(false);
    expect(el('local-host-info-section').style.display).toBe('none');
    expect((document.querySelector('.privacy-control') as HTMLElement).style.display).toBe('none');
    expect(el('network-health-text').textContent).toBe('Web Client (P2P Ready)');
    expect(el('network-health-text').style.color).toBe('rgb(16, 185, 129)');
    expect(el('network-health-indicator').style.background).toContain('rgb(16, 185, 129)');
    expect(el('btn-fix-network').style.display).toBe('inline-block');
    expect(el('network-health-desc').textContent).toMatch(/web client/i);
    expect(el('val-my-id').textContent).toMatch(/^\d{3}-\d{3}-\d{3}$/);
    // Its own signaling socket, to the page's override when one is set.
    expect(FakeWebSocket.instances.map((ws) => ws.url)).toEqual(['wss://signal.ovra.invalid/ws']);
  });

  it.each([
    [null, 'en', 'Host Information'],
    ['fr', 'en', 'Host Information'],
    ['ja', 'ja', 'ホスト情報'],
  ])('stored language %s loads %s', async (stored, code, title) => {
    set_agent(DESKTOP_UA);
    if (stored) localStorage.setItem('ovra_lang', stored);
    const { start_app, t } = await load_page();
    await start_app();
    expect(FakeXhr.requested).toEqual([`./locales/${code}.json`]);
    expect((el('language-select') as HTMLSelectElement).value).toBe(code);
    expect(el('txt-host-info-title').textContent).toBe(title);
    expect(localStorage.getItem('ovra_lang')).toBe(stored);
    // A key the file lacks falls back to English; a value that is no key comes back unchanged.
    expect(t('log_sig_native_delegate_success')).toMatch(/^\[Signaling\]/);
    expect(t('nat_restricted')).toBe('nat_restricted');
  });

  it('a locale file that cannot be loaded is logged and the page stays usable', async () => {
    set_agent(DESKTOP_UA);
    localStorage.setItem('ovra_lang', 'de');
    vi.stubGlobal(
      'XMLHttpRequest',
      class extends FakeXhr {
        override send() {
          queueMicrotask(() => {
            this.responseText = '<!DOCTYPE html>';
            this.onload?.();
          });
        }
      },
    );
    const { start_app } = await load_page();
    await start_app();
    expect(console.error).toHaveBeenCalledWith('Failed to load language file', 'de', expect.any(SyntaxError));
    expect(el('val-my-id').textContent).toMatch(/^\d{3}-\d{3}-\d{3}$/);
  });
});

describe('start-up in the desktop program', () => {
  function desktop_bridge(overrides: Record<string, (a: unknown) => unknown> = {}) {
    set_agent(DESKTOP_UA);
    return install_bridge({
      get_build_info: () => ({ build_time: 'x', git_commit: 'd790543', version: '8.1.0' }),
      check_macos_permissions: () => true,
      start_native_signaling: () => null,
      autostart_is_enabled: () => false,
      autostart_enable: () => null,
      ...overrides,
    });
  }

  it('registers every host listener before it starts the host signaling once with the device ID', async () => {
    const bridge = desktop_bridge();
    const { start_app } = await load_page();
    await start_app();
    expect(document.title).toBe('ovra_Twin v8.1.0 (d790543)');
    expect(document.documentElement.classList.contains('webshell-desktop')).toBe(true);
    expect(el('local-host-info-section').style.display).toBe('');

    const start = bridge.calls.indexOf('invoke:start_native_signaling');
    for (const event of [
      'native-video-status',
      'native-webrtc-state',
      'native-signaling-log',
      'native-signaling-message',
      'native-signaling-connected',
      'native-signaling-disconnected',
      'native-signaling-status',
    ]) {
      const at = bridge.calls.indexOf(`listen:${event}`);
      expect(at, event).toBeGreaterThanOrEqual(0);
      expect(at, event).toBeLessThan(start);
    }
    const id = localStorage.getItem('ovra_my_id');
    const starts = bridge.invoke.mock.calls.filter(([cmd]) => cmd === 'start_native_signaling');
    expect(starts).toEqual([['start_native_signaling', { myId: id, pin: '' }]]);
    expect(console.log).toHaveBeenCalledWith(
      '[Signaling] Successfully delegated Native to start signaling client.',
    );
  });

  it('a failing signaling start is logged with its text', async () => {
    desktop_bridge({
      start_native_signaling: () => {
        throw 'boom';
      },
    });
    const { start_app } = await load_page();
    await start_app();
    expect(console.error).toHaveBeenCalledWith('[Signaling] Failed to start Native signaling:', 'boom');
  });

  it('host status events drive the badge; messages are parsed and a bad one is only logged', async () => {
    const bridge = desktop_bridge();
    const { start_app } = await load_page();
    await start_app();
    const badge = el('val-signaling-status');

    bridge.emit('native-signaling-status', 'connecting');
    expect(badge.className).toBe('status-badge status-pending');
    expect(badge.textContent).toBe('Connecting...');
    bridge.emit('native-signaling-status', 'online');
    expect(badge.className).toBe('status-badge status-active');
    expect(badge.style.background).toBe('');
    bridge.emit('native-signaling-status', 'weird');
    expect(badge.className).toBe('status-badge status-inactive');
    expect(badge.textContent).toBe('Offline');

    bridge.emit('native-signaling-message', '{"type":"offer","source":"111222333","pin":"secret","sdp":"v=0"}');
    await flush();
    expect(badge.className).toBe('status-badge status-active');
    const logged = JSON.stringify(vi.mocked(console.log).mock.calls);
    expect(logged).toContain('111222333');
    expect(logged).not.toContain('secret');

    bridge.emit('native-signaling-message', 'not json');
    await flush();
    expect(console.error).toHaveBeenCalledWith('[Signaling] 處理 Native bridge 訊息失敗:', expect.any(SyntaxError));
  });

  it('turns start-at-login on at the first launch only, marking it before the attempt', async () => {
    // The switch loads its module on demand; on a loaded machine that import alone can take a second.
    const loaded = { timeout: 10_000 };
    const bridge = desktop_bridge();
    let { start_app } = await load_page();
    await start_app();
    await vi.waitFor(() => expect((el('chk-autostart') as HTMLInputElement).checked).toBe(true), loaded);
    expect(localStorage.getItem('ovra_autostart_initialized')).toBe('1');
    expect(bridge.invoke).toHaveBeenCalledWith('autostart_enable', {});

    bridge.invoke.mockClear();
    document.body.innerHTML = page_markup();
    ({ start_app } = await load_page());
    await start_app();
    await vi.waitFor(() => expect(bridge.invoke).toHaveBeenCalledWith('autostart_is_enabled', {}), loaded);
    await flush();
    expect(bridge.invoke).not.toHaveBeenCalledWith('autostart_enable', {});
    expect((el('chk-autostart') as HTMLInputElement).checked).toBe(false);
  }, 30_000);

  it('missing permissions show the banner; a failing check binds nothing', async () => {
    desktop_bridge({ check_macos_permissions: () => false });
    let { start_app } = await load_page();
    await start_app();
    expect(el('permission-warning-banner').style.display).toBe('flex');
    el('btn-fix-permissions').click();
    expect(el('permission-modal').style.display).toBe('flex');
    el('permission-modal').click();
    expect(el('permission-modal').style.display).toBe('none');

    document.body.innerHTML = page_markup();
    desktop_bridge({
      check_macos_permissions: () => {
        throw 'no answer';
      },
    });
    ({ start_app } = await load_page());
    await start_app();
    expect(console.error).toHaveBeenCalledWith('Failed to check macOS permissions:', 'no answer');
    el('btn-fix-permissions').click();
    expect(el('permission-modal').style.display).toBe('none');
  });
});

describe('language switch', () => {
  it('a load that completes after a later pick is discarded', async () => {
    set_agent(DESKTOP_UA);
    const pending: Array<() => void> = [];
    vi.stubGlobal(
      'XMLHttpRequest',
      class extends FakeXhr {
        override send() {
          const deliver = super.send.bind(this);
          pending.push(deliver);
        }
      },
    );
    vi.resetModules();
    await import('../src/relabel');
    const { load_locale } = await import('../src/i18n/locale');
    const first = load_locale('ja');
    const second = load_locale('de');
    pending[1]();
    await second;
    pending[0]();
    await first;
    expect(el('txt-host-info-title').textContent).toBe('Host-Informationen');
  });
});
