// ovra_desktop end to end on the test environment's X display (scripts/ci-env), under a window
// manager and reached as a user reaches it: the page from the embedded table, the device ID across
// restarts, the bridge's rejection texts, messages from another device through the signaling relay,
// developer tools, close-to-tray or minimise, the tray's show and quit, quitting on signals, quitting
// while a system query hangs, and a shell that cannot start.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Desktop, scratchEnv, waitFor } from './desktop_driver.mjs';
import { Relay } from './signaling_relay.mjs';
import {
  activate, activeWindow, chooseTrayItem, clickTrayIcon, keysTo, requestClose, startTrayHost, startWindowManager,
  typeKeys, windowState, windowsTitled,
} from './x_desktop.mjs';
import { requireComponent } from '../../support/components.mjs';

const binary = process.env.OVRA_DESKTOP;
const skip = requireComponent(!process.env.DISPLAY ? 'no X display (run inside scripts/ci-env)' : !binary && 'OVRA_DESKTOP not set');

let scratch, env, wm, relay;

before(async () => {
  if (skip) return;
  let dir;
  ({ scratch, env, dir } = scratchEnv('ovra-shell-e2e-', {
    QTWEBENGINE_CHROMIUM_FLAGS:
      '--disable-background-networking --disable-component-update --disable-features=WebRtcHideLocalIpsWithMdns',
  }));
  wm = await startWindowManager(env);
  // Nothing may leave the machine: signaling goes to the relay on loopback.
  relay = await Relay.start(dir('certs'));
  Object.assign(env, relay.env);
});

after(async () => {
  relay?.stop();
  await wm?.stop();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

function xhr(d, url) {
  return d.cdp.eval(`new Promise((resolve) => {
    const x = new XMLHttpRequest();
    x.open('GET', ${JSON.stringify(url)});
    x.onload = () => resolve({ status: x.status, type: x.getResponseHeader('content-type'), body: x.responseText });
    x.onerror = () => resolve({ status: -1 });
    x.send();
  })`);
}

const mainWindow = () => waitFor('the main window', () => windowsTitled('ovra Client')[0]);
const deviceId = (d) => waitFor('ovra_my_id', () => d.cdp.eval(`localStorage.getItem('ovra_my_id')`));

// Writes to local storage and ends the program at once, the way `how` asks; the next run reads it.
async function lastWordsThenQuit(d, how, quit) {
  await d.cdp.eval(`(localStorage.setItem('e2e-last-words', ${JSON.stringify(how)}), true)`);
  await quit();
  await d.exited;
  assert.deepEqual(d.exit, { code: 0, signal: null }, `${how}: ${d.output}`);
}
const lastWords = (d) => d.cdp.eval(`localStorage.getItem('e2e-last-words')`);

let firstId;

test('first run: page, device ID, bridge texts, relay messages, close without a tray host, SIGTERM', { skip }, async (t) => {
  const d = await Desktop.start(binary, env);
  try {
    await t.test('the page made a nine-digit device ID', async () => {
      firstId = await deviceId(d);
      assert.match(firstId, /^[0-9]{9}$/);
    });

    await t.test('the page comes from the embedded table through the resolver', async () => {
      assert.equal(await d.cdp.eval('location.href'), 'ovra://app/index.html');
      const index = await xhr(d, 'ovra://app/index.html');
      assert.equal(index.status, 200);
      assert.match(index.type, /^text\/html/);
      const built = path.join(process.env.OVRA_PAGE_DIR ?? '', 'index.html');
      if (fs.existsSync(built)) assert.equal(index.body, fs.readFileSync(built, 'utf8'));
      for (const other of ['ovra://app/', 'ovra://app/no/such/page']) {
        assert.equal((await xhr(d, other)).body, index.body, other);
      }
      const privacy = await xhr(d, 'ovra://app/privacy');
      assert.match(privacy.body, /Privacy Mode Active/);
    });

    await t.test('invoke rejects unknown names and bad arguments with the exact texts', async () => {
      const cases = [
        ['no_such_command', {}, 'Command no_such_command not found'],
        ['Get_build_info', {}, 'Command Get_build_info not found'],
        ['get_build_info ', {}, 'Command get_build_info  not found'],
        ['set_static_password', {},
          'invalid args `password` for command `set_static_password`: command set_static_password missing required key password'],
        ['plug_virtual_monitor', { index: 1, width: 1, height: 1, refreshRate: 59.5 },
          'invalid args `refreshRate` for command `plug_virtual_monitor`: invalid type: floating point `59.5`, expected u32'],
      ];
      for (const [cmd, args, text] of cases) {
        assert.deepEqual(await d.invoke(cmd, args), { ok: false, value: text }, cmd);
      }
    });

    await t.test('a message from another device reaches a page listener as the exact text; a login input does not', async () => {
      await d.cdp.eval(`(async () => {
        window.__e2e = [];
        await window.__OVRA_IPC__.listen('native-signaling-message', (e) => window.__e2e.push(e));
        return true; })()`);
      await relay.waitForLogin(firstId);
      const viewer = await relay.peer('305172648');
      const send = (message) => viewer.ws.send(JSON.stringify(message));
      try {
        send({ type: 'offer', target: firstId, pin: '1234', sdp: 'v=0\r\ns=- "x"\r\n' });
        const got = await waitFor('the offer', () => d.cdp.eval('window.__e2e.length && window.__e2e'));
        assert.equal(got.length, 1);
        assert.equal(got[0].event, 'native-signaling-message');
        assert.equal(got[0].payload,
          '{"pin":"1234","sdp":"v=0\\r\\ns=- \\"x\\"\\r\\n","sessionId":null,"source":"305172648","type":"offer"}');
        // The host answers a login input itself; it never reaches the page.
        send({ type: 'login_input', target: firstId, authPassword: 'a', loginPassword: 'b', sessionId: 's1' });
        send({ type: 'error', target: firstId, message: 'm' });
        const after = await waitFor('the error', () => d.cdp.eval('window.__e2e.length >= 2 && window.__e2e'));
        assert.deepEqual(after.map((e) => e.payload), [got[0].payload, '{"message":"m","type":"error"}']);
      } finally {
        viewer.ws.close();
      }
    });

    await t.test('F12 and Ctrl+Shift+I open and close the developer tools of main; the mask has none', async () => {
      const main = await mainWindow();
      const tools = (title) => windowsTitled(`Developer Tools - ${title}`).filter((id) => windowState(id) === 'visible');
      keysTo(main, 'F12');
      await waitFor('the developer tools', () => tools('ovra Client').length === 1);
      await waitFor('the inspector', async () => (await d.targets()).some((p) => p.url.startsWith('devtools://')));
      keysTo(main, 'F12');
      await waitFor('the tools to close', () => tools('ovra Client').length === 0);
      keysTo(main, 'ctrl+shift+i');
      await waitFor('the developer tools again', () => tools('ovra Client').length === 1);
      keysTo(main, 'ctrl+shift+i');
      await waitFor('the tools to close again', () => tools('ovra Client').length === 0);

      assert.deepEqual(await d.invoke('toggle_privacy_mode', { enable: true }), { ok: true, value: 'privacy_mode_enabled' });
      const maskPage = await d.page('ovra://app/privacy.html');
      try {
        await maskPage.eval(`(window.__keys = [], addEventListener('keydown', (e) => __keys.push(e.key)), true)`);
        const mask = await waitFor('the mask', () => windowsTitled('Privacy Mode').find((id) => windowState(id) === 'visible'));
        activate(mask);
        await waitFor('the mask to have the focus', () => maskPage.eval('document.hasFocus()'));
        typeKeys('F12', 'ctrl+shift+i');
        // Keys that open the tools never reach the page: these reach the mask's page.
        await waitFor('the keys in the mask', () => maskPage.eval(`__keys.includes('F12') && __keys.includes('I')`));
        assert.deepEqual(tools('Privacy Mode'), []);
      } finally {
        maskPage.close();
      }
      assert.deepEqual(await d.invoke('toggle_privacy_mode', { enable: false }), { ok: true, value: 'privacy_mode_disabled' });
      await waitFor('the mask to close', () => !windowsTitled('Privacy Mode').some((id) => windowState(id) === 'visible'));
    });

    await t.test('closing main without a tray host minimises it and the program keeps running', async () => {
      const main = await mainWindow();
      assert.equal(windowState(main), 'visible');
      requestClose(main);
      await waitFor('minimised', () => windowState(main) === 'minimized');
      assert.equal(d.exit, null);
    });

    await t.test('SIGTERM ends the program with status 0 and keeps what the page just stored', () =>
      lastWordsThenQuit(d, 'SIGTERM', () => d.proc.kill('SIGTERM')));
  } finally {
    await d.stop();
  }
});

test('second run with a tray host: stored data, close hides, tray shows, quit', { skip }, async (t) => {
  const tray = await startTrayHost(env);
  const d = await Desktop.start(binary, env);
  try {
    await t.test('the device ID and the last words before SIGTERM survived', async () => {
      assert.ok(firstId, 'the first run made an ID');
      assert.equal(await deviceId(d), firstId);
      assert.equal(await lastWords(d), 'SIGTERM');
    });

    await t.test('closing main hides it; a left click on the tray icon brings it back focused', async () => {
      const main = await mainWindow();
      requestClose(main);
      await waitFor('hidden', () => windowState(main) === 'hidden');
      assert.equal(d.exit, null);
      await clickTrayIcon(1);
      await waitFor('shown and focused', () => windowState(main) === 'visible' && activeWindow() === main);
      // "show" while visible keeps the one window, in front.
      await chooseTrayItem(0);
      await waitFor('still focused', () => activeWindow() === main);
      assert.deepEqual(windowsTitled('ovra Client'), [main]);
    });

    await t.test('quit from the tray menu while hidden ends with status 0', async () => {
      const main = await mainWindow();
      requestClose(main);
      await waitFor('hidden', () => windowState(main) === 'hidden');
      await lastWordsThenQuit(d, 'tray quit', () => chooseTrayItem(1));
    });
  } finally {
    await d.stop();
    await tray.stop();
  }
});

test('SIGINT and SIGHUP quit like the tray quit: status 0, stored data kept', { skip }, async () => {
  let previous = 'tray quit';
  for (const signal of ['SIGINT', 'SIGHUP', null]) {
    const d = await Desktop.start(binary, env);
    try {
      assert.equal(await deviceId(d), firstId);
      assert.equal(await lastWords(d), previous);
      if (signal) await lastWordsThenQuit(d, signal, () => d.proc.kill(signal));
      previous = signal;
    } finally {
      await d.stop();
    }
  }
});

test('quit does not wait for a system query stuck on a bus that never answers', { skip }, async () => {
  // A system bus that accepts connections and never says a word.
  const socket = path.join(scratch, 'silent-system-bus');
  const connections = [];
  const silent = net.createServer((c) => connections.push(c));
  silent.listen(socket);
  const d = await Desktop.start(binary, { ...env, DBUS_SYSTEM_BUS_ADDRESS: `unix:path=${socket}` });
  try {
    await d.cdp.eval(`(window.__locked = window.__OVRA_IPC__.invoke('check_host_screen_locked', {}), true)`);
    await waitFor('the screen-lock query on the bus', () => connections.length > 0);
    d.proc.kill('SIGTERM');
    await d.exited;
    assert.deepEqual(d.exit, { code: 0, signal: null });
  } finally {
    await d.stop();
    for (const c of connections) c.destroy();
    silent.close();
  }
});

test('a shell that cannot reach its display writes the panic log and exits with 101', { skip: requireComponent(!binary && 'OVRA_DESKTOP not set') }, async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ovra-shell-panic-'));
  try {
    fs.mkdirSync(path.join(home, 'Desktop'));
    const d = Desktop.launch(binary,
      { ...process.env, HOME: home, DISPLAY: ':65000', QT_QPA_PLATFORM: 'xcb', XDG_RUNTIME_DIR: home });
    await d.exited;
    assert.deepEqual(d.exit, { code: 101, signal: null }, d.output);
    const log = fs.readFileSync(path.join(home, 'Desktop', 'ovra-panic.log'), 'utf8');
    assert.match(log, /^Panic occurred: .*\nBacktrace:\n/);
    assert.ok(d.output.includes(log), 'standard error has the panic text');
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
});
