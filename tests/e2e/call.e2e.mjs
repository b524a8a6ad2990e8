// Calls end to end, inside a network namespace of the test's own (run through in_netns.sh, inside
// scripts/ci-env): the real ovra_desktop as host on the test display and sound server, the test
// signaling relay, and as viewers headless Chromium (the built page served locally, browser mode)
// and a second ovra_desktop with a HOME of its own (desktop mode).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import {
  Relay,
  block_media,
  forgetStoredPassword,
  launch_chromium,
  open_viewer,
  play_tone,
  probes,
  scratch_dir,
  serve_page,
  sleep,
  start_desktop,
  unblock_media,
  waitFor,
  call_test_environment,
} from './harness.mjs';

const { binary, page_dir, skip } = call_test_environment();

const PASSWORD = 'host-pass-42';
// The host's desktop colour, as the viewer must see it.
const COLOUR = [0x2a, 0x9d, 0x8f];
const LONG = 60_000;

let dir, relay, host, server, browser, tone;
// Whether this build's host answers offers at all (the session commands may not be built yet).
let no_sessions = false;
const figures = {};

before(async () => {
  if (skip) return;
  dir = scratch_dir('ovra-call-e2e-');
  execFileSync('xsetroot', ['-solid', '#2a9d8f']);
  relay = await Relay.start(dir);
  host = await start_desktop(binary, dir, relay, 'host');
  const saved = await host.invoke('set_static_password', { password: PASSWORD });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  const probe = await host.invoke('add_ice_candidate_to_native', { candidateStr: 'null' });
  if (!probe.ok && String(probe.value).includes('not available in this build')) no_sessions = 'this build answers no offers yet';
  server = await serve_page(page_dir);
  browser = await launch_chromium();
  tone = play_tone();
});

after(async () => {
  await tone?.stop();
  await browser?.close();
  server?.close();
  await host?.stop();
  // The keyring is the test environment's: the password stored above does not outlive this file.
  if (host) forgetStoredPassword();
  await relay?.kill();
  if (Object.keys(figures).length) console.log(`# connect to first frame (ms): ${JSON.stringify(figures)}`);
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// On a failure, the viewer's log and the host's output go with the error.
function explain(err, page) {
  const tail = (text, n) => text.split('\n').slice(-n).join('\n');
  err.message += `\n--- viewer log:\n${tail((page?.lines ?? []).join('\n'), 60)}\n--- host output:\n${tail(host?.output ?? '', 60)}`;
  return err;
}

function near(got, want, tolerance = 28) {
  return got && want.every((c, i) => Math.abs(got[i] - c) <= tolerance);
}

// A browser viewer calls the host and waits for its picture.
async function browser_call(pin = PASSWORD) {
  const page = await open_viewer(browser, server.url, relay);
  await page.evaluate(probes.connect(host.id, pin));
  return page;
}

// Every browser call's figure is kept: the first one meets a host that has not answered before.
async function wait_for_picture(page) {
  await page.waitForFunction(probes.label + " === 'Connected (P2P)'", null, { timeout: LONG });
  await page.waitForFunction(`(${probes.frames}) > 5`, null, { timeout: LONG });
  (figures.browser ??= []).push(Math.round(await page.evaluate(probes.first_frame_ms)));
}

test('browser viewer: calls the host by ID and password, sees its colour and hears it', { skip }, async (t) => {
  if (no_sessions) return t.skip(no_sessions);
  const page = await browser_call();
  try {
    await wait_for_picture(page);
    const pixel = await waitFor('the host colour', async () => {
      const p = await page.evaluate(probes.pixel(0.9, 0.9));
      return near(p, COLOUR) ? p : null;
    }, LONG);
    assert.deepEqual(pixel.slice(3), [1920, 1080]);
    const level = await waitFor('sound', async () => {
      const l = await page.evaluate(probes.audio_level);
      return l > 0.01 ? l : null;
    }, LONG);
    assert.ok(level > 0.01, `audio level ${level}`);
    assert.equal(await page.evaluate(probes.on_dashboard), false);
    // No relay on the way: the host's figures say so once its media flows.
    await waitFor('the host reporting its path', async () => (await host.invoke('get_connection_status')).value?.connection_type === 'P2PDirect', LONG);
  } catch (err) {
    throw explain(err, page);
  } finally {
    await page.close_all();
  }
});

test('killing the signaling relay mid-call keeps the call', { skip }, async (t) => {
  if (no_sessions) return t.skip(no_sessions);
  const page = await browser_call();
  try {
    await wait_for_picture(page);
    const port = relay.port;
    await relay.kill();
    const before_frames = await page.evaluate(probes.frames);
    await sleep(6_000);
    // The host's screen is still: it sends a frame a second.
    assert.ok((await page.evaluate(probes.frames)) > before_frames + 3, 'frames keep coming');
    assert.equal(await page.evaluate(probes.label), 'Connected (P2P)');
    relay = await Relay.start(dir, port);
  } catch (err) {
    throw explain(err, page);
  } finally {
    await page.close_all();
  }
  // The host logs in again at once (its reconnect button's command).
  await host.invoke('start_native_signaling', { myId: host.id, pin: '' });
  await waitFor('the host back online', () =>
    host.cdp.eval(`document.getElementById('val-signaling-status').classList.contains('status-active')`), LONG);
});

test('a 5 s block of the media path recovers', { skip }, async (t) => {
  if (no_sessions) return t.skip(no_sessions);
  const page = await browser_call();
  try {
    await wait_for_picture(page);
    block_media();
    await sleep(5_000);
    unblock_media();
    const frames = await page.evaluate(probes.frames);
    await page.waitForFunction(`(${probes.frames}) > ${frames + 3}`, null, { timeout: LONG });
    assert.equal(await page.evaluate(probes.on_dashboard), false);
    assert.deepEqual(page.alerts, []);
  } catch (err) {
    throw explain(err, page);
  } finally {
    await page.close_all();
  }
});

test("the host user's disconnect reaches the viewer as closed", { skip }, async (t) => {
  if (no_sessions) return t.skip(no_sessions);
  const page = await browser_call();
  try {
    await wait_for_picture(page);
    const done = await host.invoke('disconnect_active_webrtc_session');
    assert.equal(done.ok, true, JSON.stringify(done));
    await page.waitForFunction(probes.on_dashboard, null, { timeout: LONG });
    assert.ok((await page.evaluate(probes.labels)).includes('Closed'), JSON.stringify(await page.evaluate(probes.labels)));
    assert.deepEqual(page.alerts, []);
  } catch (err) {
    throw explain(err, page);
  } finally {
    await page.close_all();
  }
});

test('a wrong password is refused and starts no session on the host', { skip }, async () => {
  // The host page's own log tells what its host role did with the offer.
  await host.cdp.eval(`(() => {
    window.__host_lines = [];
    for (const level of ['log', 'warn', 'error']) {
      const original = console[level].bind(console);
      console[level] = (...args) => { window.__host_lines.push(args.map(String).join(' ')); original(...args); };
    }
    return true;
  })()`);
  const page = await browser_call('wrong-pass');
  try {
    await page.waitForFunction(
      probes.label + " === 'Connection rejected: PIN verification failed or remote host denied access.'",
      null,
      { timeout: LONG },
    );
    assert.equal(await page.evaluate(probes.on_dashboard), true);
    const lines = await host.cdp.eval('window.__host_lines');
    assert.ok(lines.some((l) => l.includes('Password mismatch')), JSON.stringify(lines));
    assert.ok(!lines.some((l) => l.includes('交由 Native 處理遠端 Offer')), JSON.stringify(lines));
    await sleep(1_000);
    assert.equal(await page.evaluate(`(${probes.frames})`), 0);
  } catch (err) {
    throw explain(err, page);
  } finally {
    await page.close_all();
  }
});

test('a 30 s block of the media path ends in the failure notice', { skip }, async (t) => {
  if (no_sessions) return t.skip(no_sessions);
  const page = await browser_call();
  try {
    await wait_for_picture(page);
    block_media();
    try {
      await sleep(30_000);
    } finally {
      unblock_media();
    }
    await page.waitForFunction(probes.on_dashboard, null, { timeout: LONG });
    await waitFor('the failure notice', () => page.alerts.find((a) => a.startsWith('P2P connection failed')), LONG);
  } catch (err) {
    throw explain(err, page);
  } finally {
    await page.close_all();
  }
});

test('a second ovra_desktop calls the host from its own page', { skip }, async (t) => {
  if (no_sessions) return t.skip(no_sessions);
  const viewer = await start_desktop(binary, dir, relay, 'viewer');
  try {
    await viewer.cdp.eval(probes.connect(host.id, PASSWORD));
    await waitFor('connected', async () => (await viewer.cdp.eval(probes.label)) === 'Connected (P2P)', LONG);
    await waitFor('frames', async () => (await viewer.cdp.eval(probes.frames)) > 5, LONG);
    figures.desktop = Math.round(await viewer.cdp.eval(probes.first_frame_ms));
    await waitFor('the host colour', async () => near(await viewer.cdp.eval(probes.pixel(0.9, 0.9)), COLOUR), LONG);
  } finally {
    await viewer.stop();
  }
});
