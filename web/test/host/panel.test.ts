import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DESKTOP_UA, FakeXhr, install_bridge, page_markup, restore_page_globals, set_agent, silence_console, type FakeBridge } from '../fixtures/helpers';
import ja from '../../public/locales/ja.json';
import de from '../../public/locales/de.json';

const drawn = vi.hoisted(() => ({ calls: [] as Array<[string, Record<string, unknown>]>, fail: false }));
vi.mock('qrcode', () => ({
  default: {
    toCanvas: vi.fn(async (_canvas: unknown, text: string, options: Record<string, unknown>) => {
      if (drawn.fail) throw new Error('too long');
      drawn.calls.push([text, options]);
    }),
  },
}));

const el = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

let bridge: FakeBridge;
let has_password = false;

function desktop(answers: Record<string, (args: unknown) => unknown> = {}): FakeBridge {
  set_agent(DESKTOP_UA);
  bridge = install_bridge({
    check_has_static_password: () => has_password,
    set_static_password: () => ((has_password = true), null),
    delete_static_password: () => {
      if (!has_password) throw '安全儲存錯誤: 從安全區刪除機密資訊失敗: No matching entry found in secure storage';
      has_password = false;
      return null;
    },
    trigger_network_simulation: () => 'ok',
    ...answers,
  });
  return bridge;
}

const args_of = (cmd: string) => bridge.invoke.mock.calls.filter(([c]) => c === cmd).map(([, a]) => a);

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  document.body.innerHTML = page_markup();
  silence_console();
  vi.stubGlobal('alert', vi.fn());
  vi.stubGlobal('confirm', vi.fn(() => true));
  has_password = false;
  drawn.calls = [];
  drawn.fail = false;
});
afterEach(() => restore_page_globals());

describe('unattended password', () => {
  async function panel() {
    desktop();
    const m = await import('../../src/host/static_password');
    await m.init_static_password_panel();
    return m;
  }
  const type = (text: string) => (el<HTMLInputElement>('input-static-pwd').value = text);

  it.each([
    ['only blanks', '   ', 'Please enter the static password!'],
    ['three characters inside blanks', '  abc  ', 'The unattended password must be at least 4 characters long.'],
  ])('refuses %s with an alert and asks the host nothing', async (_what, typed, text) => {
    const m = await panel();
    type(typed);
    await m.save_static_password();
    expect(alert).toHaveBeenCalledWith(text);
    expect(args_of('set_static_password')).toEqual([]);
  });

  it('stores the trimmed password, then shows it configured; Delete asks and removes it', async () => {
    const m = await panel();
    expect(el('static-pwd-status-badge').textContent).toBe('Not Set');
    type('  ab-cd  ');
    el('btn-toggle-static-pwd').click();
    expect(el<HTMLInputElement>('input-static-pwd').type).toBe('text');
    await m.save_static_password();
    expect(args_of('set_static_password')).toEqual([{ password: 'ab-cd' }]);
    expect(el('static-pwd-status-badge').textContent).toBe('Configured (Secure)');
    expect(el('static-pwd-status-badge').className).toBe('status-badge status-active');
    expect(el('btn-delete-static-pwd').style.display).toBe('block');
    expect(el<HTMLInputElement>('input-static-pwd').value).toBe('');
    expect(el<HTMLInputElement>('input-static-pwd').type).toBe('password');
    expect(document.querySelector('.toast-msg')?.textContent).toBe('Static password set successfully!');

    await m.delete_static_password();
    expect(confirm).toHaveBeenCalledWith('Are you sure you want to delete the unattended password?');
    expect(el('static-pwd-status-badge').textContent).toBe('Not Set');
    expect(el('btn-delete-static-pwd').style.display).toBe('none');

    await m.delete_static_password();
    expect(alert).toHaveBeenCalledWith(
      'Failed to delete password: 安全儲存錯誤: 從安全區刪除機密資訊失敗: No matching entry found in secure storage',
    );
  });

  it('the Show/Hide toggle names what a click does, in the language of the page, through a relabel', async () => {
    vi.stubGlobal('XMLHttpRequest', FakeXhr);
    await import('../../src/relabel');
    const locale = await import('../../src/i18n/locale');
    await panel();
    await locale.load_locale('ja');
    const toggle = el('btn-toggle-static-pwd');
    expect(toggle.textContent).toBe(ja['host.pwd_show']);
    toggle.click();
    expect(toggle.textContent).toBe(ja.btn_hide);
    await locale.load_locale('de');
    expect(toggle.textContent).toBe(de.btn_hide);
    toggle.click();
    expect(toggle.textContent).toBe(de['host.pwd_show']);
  });

  it('reports the host refusing a save with its text', async () => {
    desktop({ set_static_password: () => Promise.reject('安全儲存錯誤: 寫入機密資訊至安全區失敗: locked') });
    const m = await import('../../src/host/static_password');
    type('good-pass');
    await m.save_static_password();
    expect(alert).toHaveBeenCalledWith('Failed to set static password: 安全儲存錯誤: 寫入機密資訊至安全區失敗: locked');
    expect(el<HTMLInputElement>('input-static-pwd').value).toBe('good-pass');
  });
});

describe('switches and boxes', () => {
  it('privacy switch asks the host and is put back when the host refuses', async () => {
    let refuse = false;
    desktop({ toggle_privacy_mode: (a) => (refuse ? Promise.reject('no mask') : (a as { enable: boolean }).enable ? 'privacy_mode_enabled' : 'privacy_mode_disabled') });
    (await import('../../src/host/privacy_switch')).init_privacy_switch();
    const toggle = el<HTMLInputElement>('chk-privacy-mode');
    toggle.click();
    await flush();
    expect(toggle.checked).toBe(true);
    expect(console.log).toHaveBeenCalledWith('privacy_mode_enabled');
    refuse = true;
    toggle.click();
    await flush();
    expect(toggle.checked).toBe(true);
    expect(args_of('toggle_privacy_mode')).toEqual([{ enable: true }, { enable: false }]);
  });

  it('privacy switch never moves in a browser', async () => {
    set_agent(DESKTOP_UA);
    (await import('../../src/host/privacy_switch')).init_privacy_switch();
    el<HTMLInputElement>('chk-privacy-mode').click();
    expect(el<HTMLInputElement>('chk-privacy-mode').checked).toBe(false);
  });

  it.each([
    [{ has_ipv6: false, has_tailscale: true }, 'Excellent (P2P Ready)', 'rgb(16, 185, 129)', 'none'],
    [{ has_ipv6: true, has_tailscale: false }, 'Good (IPv6 Available)', 'rgb(251, 191, 36)', 'inline-block'],
    [{ has_ipv6: false, has_tailscale: false }, 'Poor (CGNAT / IPv4 Only)', 'rgb(239, 68, 68)', 'inline-block'],
  ])('network health %j reads %s', async (health, text, colour, relay) => {
    vi.useFakeTimers();
    let fail = false;
    desktop({ check_network_health: () => (fail ? Promise.reject('netlink') : health) });
    (await import('../../src/host/network_health')).init_network_health();
    await vi.advanceTimersByTimeAsync(0);
    expect(el('network-health-text').textContent).toBe(text);
    expect(el('network-health-text').style.color).toBe(colour);
    expect(el('btn-fix-network').style.display).toBe(relay);
    expect(el('network-health-desc').textContent).not.toBe('');
    // Asked again every minute; a failed check leaves the box as it was.
    fail = true;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(args_of('check_network_health')).toHaveLength(2);
    expect(el('network-health-text').textContent).toBe(text);
  });

  it('the relay button opens the relay guide', async () => {
    (await import('../../src/host/network_health')).init_network_health();
    el('btn-fix-network').click();
    expect(el('tailscale-guide-modal').style.display).toBe('flex');
  });
});

describe('simulator', () => {
  async function simulator() {
    desktop();
    const m = await import('../../src/host/network_simulator');
    m.init_simulator();
    m.init_smart_auto();
    return m;
  }
  const slide = (id: string, value: string) => {
    const range = el<HTMLInputElement>(id);
    range.value = value;
    range.dispatchEvent(new Event('input'));
  };

  it('sends 10 ms, no loss and no relay once at start, folded away', async () => {
    await simulator();
    expect(args_of('trigger_network_simulation')).toEqual([{ rttMs: 10, lossRate: 0, isRelay: false }]);
    expect(el('simulator-accordion').className).toContain('accordion-collapsed');
    expect(el('auto-status-indicator').style.display).toBe('flex');
  });

  it('sends every slider step; smart optimisation resets the values and sends them once', async () => {
    await simulator();
    const smart = el<HTMLInputElement>('chk-smart-auto');
    smart.click();
    expect(el('simulator-accordion').classList.contains('accordion-expanded')).toBe(true);
    expect(el('auto-status-indicator').style.display).toBe('none');
    slide('range-loss', '15');
    slide('range-rtt', '250');
    el<HTMLInputElement>('chk-sim-relay').click();
    expect(el('val-sim-loss').textContent).toBe('15%');
    expect(el('val-sim-rtt').textContent).toBe('250 ms');
    expect(args_of('trigger_network_simulation').slice(1)).toEqual([
      { rttMs: 10, lossRate: 0.15, isRelay: false },
      { rttMs: 250, lossRate: 0.15, isRelay: false },
      { rttMs: 250, lossRate: 0.15, isRelay: true },
    ]);
    smart.click();
    expect(args_of('trigger_network_simulation').slice(4)).toEqual([{ rttMs: 10, lossRate: 0, isRelay: false }]);
    expect([el('val-sim-rtt').textContent, el('val-sim-loss').textContent]).toEqual(['10 ms', '0%']);
    expect(el<HTMLInputElement>('chk-sim-relay').checked).toBe(false);
  });
});

describe('diagnostics', () => {
  const REPORT = { nat_type: 'nat_type_cone', stun_dns_resolved: true, suggested_action: 'action_none' };

  async function page(answer: () => unknown) {
    desktop({ run_connection_diagnostic: answer });
    vi.stubGlobal('XMLHttpRequest', FakeXhr);
    await import('../../src/relabel');
    const locale = await import('../../src/i18n/locale');
    const diag = await import('../../src/panels/diagnostics');
    diag.init_diagnostics();
    return { locale, diag };
  }

  it("shows the host's identifiers as dictionary texts and again in a new language", async () => {
    const { locale, diag } = await page(() => REPORT);
    await diag.run_diagnostics();
    expect(el('val-diag-dns').textContent).toBe('Success (Connected)');
    expect(el('val-diag-nat').textContent).toBe('Cone NAT (Optimal)');
    expect(el('val-diag-suggest').textContent).toBe('No action needed: your network is ready for direct connections.');
    expect(el('val-diag-nat').style.color).toBe('var(--success)');

    await locale.load_locale('zh-TW');
    expect(el('val-diag-dns').textContent).toBe('成功（已連線）');
  });

  it('shows values no dictionary holds as they are, restricted NAT in the danger colour', async () => {
    const { diag } = await page(() => ({ nat_type: 'nat_restricted', stun_dns_resolved: false, suggested_action: 'odd' }));
    await diag.run_diagnostics();
    expect(el('val-diag-dns').textContent).toBe('Failed (No Connection)');
    expect([el('val-diag-nat').textContent, el('val-diag-suggest').textContent]).toEqual(['nat_restricted', 'odd']);
    expect(el('val-diag-nat').style.color).toBe('var(--danger)');
  });

  it('alerts a failure through the lookup; in a browser it alerts that diagnostics need the desktop program', async () => {
    const { diag } = await page(() => Promise.reject('nat_symmetric'));
    await diag.run_diagnostics();
    expect(alert).toHaveBeenCalledWith('Diagnostics failed: Symmetric NAT (Restricted)');

    window.__OVRA_IPC__ = undefined;
    await diag.run_diagnostics();
    expect(alert).toHaveBeenLastCalledWith('Connectivity diagnostics are not supported in Web Client mode.');
    expect(el('val-diag-dns').textContent).toBe('Checking...');
  });
});

describe('device ID controls', () => {
  async function controls(answers: Record<string, (a: unknown) => unknown> = {}) {
    desktop(answers);
    el('val-my-id').textContent = '482-917-305';
    const m = await import('../../src/host/id_controls');
    m.init_id_controls();
    m.init_reconnect_button();
  }

  it('draws the QR code of the ID as shown; a second click or a click elsewhere hides it', async () => {
    await controls();
    el('btn-qr-id').click();
    await flush();
    expect(drawn.calls).toEqual([
      ['ovra://connect/482-917-305', { width: 160, margin: 1, errorCorrectionLevel: 'M', color: { dark: '#000000', light: '#ffffff' } }],
    ]);
    expect(el('id-qr-popup').style.display).toBe('flex');
    el('id-qr-canvas').click();
    expect(el('id-qr-popup').style.display).toBe('flex');
    el('btn-qr-id').click();
    expect(el('id-qr-popup').style.display).toBe('none');

    el('btn-qr-id').click();
    await flush();
    document.body.click();
    expect(el('id-qr-popup').style.display).toBe('none');
  });

  it('draws nothing before the ID is known', async () => {
    await controls();
    el('val-my-id').textContent = 'Loading...';
    el('btn-qr-id').click();
    await flush();
    expect(drawn.calls).toEqual([]);
  });

  it('copies the ID with its dashes through the host and marks the button for a moment', async () => {
    vi.useFakeTimers();
    await controls({ write_clipboard: () => null });
    el('btn-copy-id').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(args_of('write_clipboard')).toEqual([{ text: '482-917-305' }]);
    expect(el('btn-copy-id').textContent).toBe('✓');
    await vi.advanceTimersByTimeAsync(1500);
    expect(el('btn-copy-id').textContent).toBe('📋');
  });

  it('reconnect asks the host to restart signaling; a failure shows ❌ for 1.5 s', async () => {
    vi.useFakeTimers();
    let fail = false;
    await controls({ start_native_signaling: () => (fail ? Promise.reject('down') : null) });
    const button = el('btn-reconnect-signaling');
    button.click();
    expect(button.textContent).toBe('✓');
    await vi.advanceTimersByTimeAsync(1000);
    expect(button.textContent).toBe('🔄');
    expect(args_of('start_native_signaling')).toEqual([{ myId: '', pin: '' }]);
    fail = true;
    button.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(button.textContent).toBe('❌');
    await vi.advanceTimersByTimeAsync(1500);
    expect(button.textContent).toBe('🔄');
  });
});
