// ovra_desktop end to end on the test environment's X display (scripts/ci-env): the page from the
// embedded table, the device ID across a restart, the bridge's rejection texts, a bus event reaching
// a page listener, close-to-tray/minimise and the tray's quit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, scratchEnv, sleep, waitFor } from './desktop_driver.mjs';

const binary = process.env.OVRA_DESKTOP;
const skip = !process.env.DISPLAY ? 'no X display (run inside scripts/ci-env)' : !binary ? 'OVRA_DESKTOP not set' : false;

let scratch, env;

before(() => {
  if (skip) return;
  ({ scratch, env } = scratchEnv('ovra-shell-e2e-', {
    QTWEBENGINE_CHROMIUM_FLAGS:
      '--disable-background-networking --disable-component-update --disable-features=WebRtcHideLocalIpsWithMdns',
  }));
});

after(() => {
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

const invoke = (d, cmd, args) => d.cdp.settle(`window.__OVRA_IPC__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);

function xhr(d, url) {
  return d.cdp.eval(`new Promise((resolve) => {
    const x = new XMLHttpRequest();
    x.open('GET', ${JSON.stringify(url)});
    x.onload = () => resolve({ status: x.status, type: x.getResponseHeader('content-type'), body: x.responseText });
    x.onerror = () => resolve({ status: -1 });
    x.send();
  })`);
}

let firstId;

test('first run: page, device ID, bridge texts, a bus event, close without a tray host, quit', { skip }, async (t) => {
  const d = await Desktop.start(binary, env, scratch);
  try {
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

    await t.test('the page made a nine-digit device ID', async () => {
      firstId = await waitFor('ovra_my_id', () => d.cdp.eval(`localStorage.getItem('ovra_my_id')`));
      assert.match(firstId, /^[0-9]{9}$/);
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
        assert.deepEqual(await invoke(d, cmd, args), { ok: false, value: text }, cmd);
      }
      assert.deepEqual(await invoke(d, 'run_connection_diagnostic', {}), {
        ok: true, value: { nat_type: 'nat_type_cone', stun_dns_resolved: true, suggested_action: 'action_none' },
      });
    });

    await t.test('a bus event reaches a page listener as the exact message text', async () => {
      await d.cdp.eval(`(async () => {
        window.__e2e = [];
        await window.__OVRA_IPC__.listen('native-signaling-message', (e) => window.__e2e.push(e));
        return true; })()`);
      const offer = { type: 'offer', source: '305172648', pin: '1234', sdp: 'v=0\r\ns=- "x"\r\n' };
      assert.equal(await d.control(`publish ${JSON.stringify(offer)}`), 'ok');
      const got = await waitFor('the event', () => d.cdp.eval('window.__e2e.length && window.__e2e'));
      assert.equal(got.length, 1);
      assert.equal(got[0].event, 'native-signaling-message');
      assert.equal(got[0].payload,
        '{"pin":"1234","sdp":"v=0\\r\\ns=- \\"x\\"\\r\\n","sessionId":null,"source":"305172648","type":"offer"}');
      // A login input never reaches the page.
      await d.control(`publish ${JSON.stringify({ type: 'login_input', source: '1', authPassword: 'a', loginPassword: 'b' })}`);
      await d.control(`publish ${JSON.stringify({ type: 'error', message: 'm' })}`);
      const after = await waitFor('the error', () => d.cdp.eval('window.__e2e.length >= 2 && window.__e2e'));
      assert.deepEqual(after.map((e) => e.payload), [got[0].payload, '{"message":"m","type":"error"}']);
    });

    await t.test('closing main without a tray host minimises it and the program keeps running', async () => {
      assert.equal(await d.control('window main'), 'visible');
      assert.equal(await d.control('close main'), 'ok');
      await waitFor('minimised', async () => (await d.control('window main')) === 'minimized');
      assert.equal(d.exit, null);
    });

    await t.test('the tray item quit ends the program with status 0', async () => {
      assert.equal(await d.control('tray quit'), 'ok');
      await d.exited;
      assert.deepEqual(d.exit, { code: 0, signal: null });
    });
  } finally {
    await d.stop();
  }
});

function haveTrayHost() {
  try {
    execFileSync('sh', ['-c', 'command -v trayer'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

test('second run with a tray host: same device ID, close hides, tray shows, quit', { skip: skip || (!haveTrayHost() && 'trayer not installed') }, async (t) => {
  const tray = spawn('trayer', ['--edge', 'top', '--align', 'right'], { env, stdio: 'ignore' });
  await sleep(1000);
  const d = await Desktop.start(binary, env, scratch);
  try {
    await t.test('the device ID survived the restart', async () => {
      assert.ok(firstId, 'the first run made an ID');
      assert.equal(await waitFor('ovra_my_id', () => d.cdp.eval(`localStorage.getItem('ovra_my_id')`)), firstId);
    });

    await t.test('closing main hides it; a left click on the tray icon brings it back', async () => {
      assert.equal(await d.control('close main'), 'ok');
      await waitFor('hidden', async () => (await d.control('window main')) === 'hidden');
      const visible = execFileSync('sh', ['-c', "xdotool search --onlyvisible --name '^ovra Client$' || true"], { env });
      assert.equal(String(visible).trim(), '', 'no visible main window');
      assert.equal(d.exit, null);
      assert.equal(await d.control('tray-click'), 'ok');
      await waitFor('visible', async () => (await d.control('window main')) === 'visible');
      assert.equal(await d.control('tray show'), 'ok');
      assert.equal(await d.control('window main'), 'visible');
    });

    await t.test('quit while hidden ends with status 0', async () => {
      await d.control('close main');
      await waitFor('hidden', async () => (await d.control('window main')) === 'hidden');
      await d.control('tray quit');
      await d.exited;
      assert.deepEqual(d.exit, { code: 0, signal: null });
    });
  } finally {
    await d.stop();
    tray.kill('SIGTERM');
  }
});
