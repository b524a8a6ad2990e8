// The host commands through the page bridge of the real ovra_desktop (scripts/ci-env: X display,
// session bus with an unlocked keyring) under a window manager: privacy mask windows, virtual monitors
// with the driver device absent and then present, the clipboard against xclip, the unattended
// password in the keyring, and the small commands.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Desktop, waitFor } from '../shell_e2e/desktop_driver.mjs';
import { geometry, requestClose, rootSize, startWindowManager, windowState, windowsTitled } from '../shell_e2e/x_desktop.mjs';
import { requireComponent } from '../../support/components.mjs';

const binary = process.env.OVRA_DESKTOP;
const skip = requireComponent(!process.env.DISPLAY ? 'no X display (run inside scripts/ci-env)' : !binary && 'OVRA_DESKTOP not set');

let scratch, env, d, driverDevice, wm;

// The abbreviated commit of the checkout this was built from, or "unknown" outside one.
function sourceCommit() {
  const source = fs.realpathSync(new URL('../../..', import.meta.url));
  const git = (...args) => spawnSync('git', ['-C', source, ...args], { encoding: 'utf8' }).stdout?.trim();
  return git('rev-parse', '--show-toplevel') === source ? git('rev-parse', '--short=7', 'HEAD') : 'unknown';
}

before(async () => {
  if (skip) return;
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'ovra-host-e2e-'));
  const dir = (name, mode = 0o755) => {
    const p = path.join(scratch, name);
    fs.mkdirSync(p, { recursive: true, mode });
    return p;
  };
  driverDevice = path.join(scratch, 'idd-device');  // absent until a test makes it
  env = {
    ...process.env,
    HOME: dir('home'),
    XDG_CONFIG_HOME: dir('config'),
    XDG_DATA_HOME: process.env.XDG_DATA_HOME ?? dir('data'),  // the keyring lives there
    XDG_CACHE_HOME: dir('cache'),
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-background-networking --disable-component-update',
    OVRA_SIGNALING_URL: 'wss://127.0.0.1:9/ws',
    OVRA_DISPLAY_DRIVER_DEVICE: driverDevice,
    OVRA_HID_DEVICE: path.join(scratch, 'no-uhid'),
    NO_AT_BRIDGE: '1',
  };
  wm = await startWindowManager(env);
  d = await Desktop.start(binary, env);
});

after(async () => {
  await d?.stop();
  await wm?.stop();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

const invoke = (cmd, args = {}) => d.invoke(cmd, args);
const ok = (value) => ({ ok: true, value });
const no = (value) => ({ ok: false, value });

// The mask windows on screen, with their geometry.
const maskWindows = () =>
  windowsTitled('Privacy Mode').filter((id) => windowState(id) === 'visible').map((id) => ({ id, ...geometry(id) }));

test('privacy mode opens one mask over the whole screen and closes it', { skip }, async () => {
  // The X server has no GPU: the program draws its pages in software, so the mask's animation does
  // not hold the GUI thread (drawn through a software OpenGL it delayed or stalled the calls below).
  assert.match(d.output, /^\[shell\] (OpenGL draws in software \(.+\)|no OpenGL): pages are drawn by the software renderer$/m);
  assert.deepEqual(await invoke('toggle_privacy_mode', { enable: true }), ok('privacy_mode_enabled'));
  const shown = await waitFor('the mask window', () => (maskWindows().length ? maskWindows() : null));
  assert.equal(shown.length, 1);
  const { width, height } = rootSize();
  assert.deepEqual({ x: shown[0].x, y: shown[0].y, width: shown[0].width, height: shown[0].height }, { x: 0, y: 0, width, height });

  assert.deepEqual(await invoke('toggle_privacy_mode', { enable: true }), ok('privacy_mode_enabled'));
  assert.deepEqual(maskWindows().map((w) => w.id), [shown[0].id], 'a second enable keeps the one mask');

  assert.deepEqual(await invoke('toggle_privacy_mode', { enable: false }), ok('privacy_mode_disabled'));
  await waitFor('the mask to go', () => maskWindows().length === 0);
  assert.equal(windowState(shown[0].id), 'absent');

  // A mask closed by the user is rebuilt by the next enable.
  assert.deepEqual(await invoke('toggle_privacy_mode', { enable: true }), ok('privacy_mode_enabled'));
  const [again] = await waitFor('the mask again', () => maskWindows().length === 1 && maskWindows());
  requestClose(again.id);
  await waitFor('the closed mask to go', () => maskWindows().length === 0);
  assert.deepEqual(await invoke('toggle_privacy_mode', { enable: true }), ok('privacy_mode_enabled'));
  await waitFor('a new mask', () => maskWindows().length === 1);
  assert.deepEqual(await invoke('toggle_privacy_mode', { enable: false }), ok('privacy_mode_disabled'));
  await waitFor('the mask to go', () => maskWindows().length === 0);
});

test('virtual monitors: driver device absent, then present', { skip }, async () => {
  if (fs.existsSync(driverDevice)) fs.rmSync(driverDevice);
  assert.deepEqual(await invoke('plug_virtual_monitor', { index: 1, width: 1920, height: 1080, refreshRate: 144 }),
    no('系統層級錯誤: 無法連接虛擬顯示卡驅動。請確認 IDD 驅動是否已安裝且正常運作。'));
  assert.deepEqual(await invoke('unplug_virtual_monitor', { index: 1 }), no('系統層級錯誤: 無法連接虛擬顯示卡驅動'));
  assert.deepEqual(await invoke('plug_virtual_monitor', { index: 1, width: 1920, height: 1080, refreshRate: -1 }),
    no('invalid args `refreshRate` for command `plug_virtual_monitor`: invalid value: integer `-1`, expected u32'));

  fs.writeFileSync(driverDevice, '');  // a device that records what it is sent
  assert.deepEqual(await invoke('plug_virtual_monitor', { index: 1, width: 1920, height: 1080, refreshRate: 144 }),
    ok('plug_success|1|1920|1080|144'));
  assert.deepEqual(await invoke('unplug_virtual_monitor', { index: 4294967295 }), ok('unplug_success|4294967295'));
  assert.equal(fs.readFileSync(driverDevice).toString('hex'),
    '04202200' + '01000000' + '80070000' + '38040000' + '90000000' + '08202200' + 'ffffffff');
});

test('clipboard round trips with another X client', { skip }, async () => {
  const text = 'héllo\n第二行\r\nend "q"\t🙂';
  assert.deepEqual(await invoke('write_clipboard', { text }), ok(null));
  const r = spawnSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', timeout: 10000 });
  assert.equal(r.stdout, text);
  const file = path.join(scratch, 'clip.txt');
  const fromXclip = 'from xclip: ü € 🙂\nline 2\r\n';
  fs.writeFileSync(file, fromXclip);
  execFileSync('sh', ['-c', `xclip -selection clipboard -i '${file}' >/dev/null 2>&1`]);
  await waitFor('the page to read it', async () => (await invoke('read_clipboard')).value === fromXclip);
  execFileSync('sh', ['-c', `xclip -selection clipboard -t image/png -i '${file}' >/dev/null 2>&1`]);
  await waitFor('an image-only clipboard to reject', async () => (await invoke('read_clipboard')).ok === false);
  assert.deepEqual(await invoke('write_clipboard', { text: 5 }),
    no('invalid args `text` for command `write_clipboard`: invalid type: integer `5`, expected a string'));
});

test('unattended password in the keyring', { skip }, async (t) => {
  const owner = spawnSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
    '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets'], { encoding: 'utf8' });
  const why = requireComponent(!/true/.test(owner.stdout) && 'no Secret Service on the session bus');
  if (why) return t.skip(why);
  await invoke('delete_static_password');
  assert.deepEqual(await invoke('check_has_static_password'), ok(false));
  assert.deepEqual(await invoke('set_static_password', { password: '' }), no('Password cannot be empty'));
  assert.deepEqual(await invoke('set_static_password', { password: '密碼 ü1' }), ok(null));
  assert.deepEqual(await invoke('verify_static_password', { password: '密碼 ü1' }), ok(true));
  assert.deepEqual(await invoke('verify_static_password', { password: '密碼 ü1 ' }), ok(false));
  const looked = spawnSync('secret-tool', ['lookup', 'service', 'ovra-remote-desktop', 'account', 'ovra_static_password'], { encoding: 'utf8' });
  assert.equal(looked.stdout, '密碼 ü1');
  assert.deepEqual(await invoke('delete_static_password'), ok(null));
  const again = await invoke('delete_static_password');
  assert.equal(again.ok, false);
  assert.match(again.value, /^安全儲存錯誤: 從安全區刪除機密資訊失敗: /);
  assert.doesNotMatch(d.output, /密碼 ü1/, 'the password never reaches the program output');
});

test('small commands', { skip }, async () => {
  assert.deepEqual(await invoke('get_build_info'),
    ok({ build_time: '2026-09-23T17:24:39+08:00', git_commit: sourceCommit(), version: '8.1.0' }));
  assert.deepEqual(await invoke('open_login_items_settings'), no('僅支援 macOS'));
  assert.deepEqual(await invoke('wake_display'), ok(null));
  assert.deepEqual(await invoke('get_app_product_name'), ok('ovra_Client'));
  const lock = await invoke('check_host_screen_locked');
  assert.equal(lock.ok, true);
  assert.deepEqual(Object.keys(lock.value), ['locked', 'platform', 'supportsPasswordInjection']);
  assert.equal(typeof lock.value.locked, 'boolean');
  assert.equal(lock.value.platform, 'windows');
  assert.equal(lock.value.supportsPasswordInjection, false);
  const health = await invoke('check_network_health');
  assert.deepEqual(Object.keys(health.value), ['has_ipv6', 'has_tailscale']);
  const mac = await invoke('get_local_mac_address');
  assert.ok(mac.ok ? /^[0-9A-F]{2}(:[0-9A-F]{2}){5}$/.test(mac.value) : mac.value === '無法找到 MAC 地址', JSON.stringify(mac));
  const started = Date.now();
  assert.deepEqual(await invoke('run_connection_diagnostic'),
    ok({ nat_type: 'nat_type_cone', stun_dns_resolved: true, suggested_action: 'action_none' }));
  assert.ok(Date.now() - started >= 900);
});
