import { afterEach, describe, expect, it } from 'vitest';
import { apply_root_classes, has_webshell_ipc, is_desktop_app } from '../../src/base/env';
import { DESKTOP_UA, install_bridge, remove_bridge, set_agent } from '../fixtures/helpers';

const IPAD = 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148';
const ANDROID = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/120 Mobile';
const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Version/17.0 Safari/605.1.15';
const WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120';

afterEach(remove_bridge);

describe('environment detection', () => {
  it.each([
    ['desktop agent with bridge', DESKTOP_UA, 0, true, true],
    ['desktop agent without bridge', DESKTOP_UA, 0, false, false],
    ['iPad with bridge', IPAD, 5, true, false],
    ['Android with bridge', ANDROID, 5, true, false],
    ['Macintosh agent with 5 touch points (tablet)', MAC, 5, true, false],
    ['Macintosh agent with 2 touch points', MAC, 2, true, true],
    ['Windows agent with bridge', WINDOWS, 0, true, true],
  ])('%s', (_name, ua, touch, bridge, desktop) => {
    set_agent(ua, touch);
    if (bridge) install_bridge();
    expect(has_webshell_ipc()).toBe(bridge);
    expect(is_desktop_app()).toBe(desktop);
  });

  it('is decided afresh on every call', () => {
    set_agent(DESKTOP_UA);
    expect(is_desktop_app()).toBe(false);
    install_bridge();
    expect(is_desktop_app()).toBe(true);
  });

  it('a bridge whose invoke is not a function does not count', () => {
    window.__OVRA_IPC__ = { invoke: 'nope' } as unknown as Window['__OVRA_IPC__'];
    expect(has_webshell_ipc()).toBe(false);
  });

  it.each([
    [WINDOWS, true],
    ['Mozilla/5.0 (compatible; MSIE 10.0; WOW64)', true],
    ['Mozilla/5.0 (windowsphone)', false],
    [DESKTOP_UA, false],
  ])('root classes for %s', (ua, windows) => {
    set_agent(ua);
    install_bridge();
    apply_root_classes();
    const root = document.documentElement.classList;
    expect(root.contains('os-windows')).toBe(windows);
    expect(root.contains('webshell-desktop')).toBe(true);
    remove_bridge();
    apply_root_classes();
    expect(root.contains('webshell-desktop')).toBe(false);
  });
});
