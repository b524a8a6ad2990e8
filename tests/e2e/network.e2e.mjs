// Calls on the network users have, inside a network namespace of the test's own (in_netns.sh, inside
// scripts/ci-env): the real ovra_desktop as host, the test signaling relay, a real TURN relay
// (coturn) that the viewers must use as their only path, and in front of it the user-space impairer
// (loss and delay each way). Viewers: headless Chromium with the built page, and a second
// ovra_desktop. Figures are printed, not asserted; what is asserted is that the session holds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import {
  Relay,
  call_test_environment,
  forgetStoredPassword,
  launch_chromium,
  open_viewer,
  probes,
  scratch_dir,
  serve_page,
  sleep,
  start_desktop,
  waitFor,
} from './harness.mjs';
import { CALL_STATS, RELAY_ADDRESS, VIEWER_USER, desktop_relay_only, start_relay_path, viewer_peers_script } from './relay_path.mjs';
import { turn_missing } from './turn_relay.mjs';

const environment = call_test_environment();
const { binary, page_dir } = environment;
const skip = environment.skip || turn_missing();

const PASSWORD = 'host-pass-42';
const COLOUR = [0x2a, 0x9d, 0x8f];
const LONG = 60_000;
// The host's built-in relay (OVRA_TURN_URL, OVRA_TURN_ACCOUNT: the account is user name and password).
const HOST_ACCOUNT = 'hostrelayaccount';
// The host page's own relay list, for the TCP case.
const HOST_TCP_USER = 'host-tcp';
const HOST_TCP_PASSWORD = 'host-tcp-pass';
// Loss and delay of each direction: the clean link, then 1% and 5% with 100 ms of round trip.
const CONDITIONS = [
  { name: 'clean', loss: 0, delay: 0 },
  { name: '1% loss, 50 ms each way', loss: 0.01, delay: 50 },
  { name: '5% loss, 50 ms each way', loss: 0.05, delay: 50 },
];
const HOLD_MS = 6_000;

let dir, relay, path, host, server, browser;
const figures = [];

before(async () => {
  if (skip) return;
  dir = scratch_dir('ovra-network-e2e-');
  execFileSync('xsetroot', ['-solid', '#2a9d8f']);
  relay = await Relay.start(dir);
  path = await start_relay_path(dir, { [HOST_ACCOUNT]: HOST_ACCOUNT, [HOST_TCP_USER]: HOST_TCP_PASSWORD });
  host = await start_desktop(binary, dir, relay, 'host', {
    env: { OVRA_TURN_URL: `turn:${RELAY_ADDRESS}:${path.turn.port}`, OVRA_TURN_ACCOUNT: HOST_ACCOUNT },
  });
  const saved = await host.invoke('set_static_password', { password: PASSWORD });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  server = await serve_page(page_dir);
  browser = await launch_chromium();
});

after(async () => {
  await browser?.close();
  server?.close();
  await host?.stop();
  if (host) forgetStoredPassword();
  await path?.stop();
  await relay?.kill();
  for (const f of figures) console.log(`# ${f}`);
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

function explain(err, lines = []) {
  const tail = (text, n) => text.split('\n').slice(-n).join('\n');
  err.message += `\n--- viewer log:\n${tail(lines.join('\n'), 60)}\n--- host output:\n${tail(host?.output ?? '', 60)}`;
  return err;
}

const near = (got, want, tolerance = 28) => got && want.every((c, i) => Math.abs(got[i] - c) <= tolerance);

// A viewer (its `eval` runs an expression in its page) calls the host and waits for its picture.
async function call_host(view) {
  await view.eval(probes.connect(host.id, PASSWORD));
  await waitFor('connected', async () => (await view.eval(probes.label)) === 'Connected (P2P)', LONG);
  await waitFor('frames', async () => (await view.eval(probes.frames)) > 5, LONG);
}

async function sees_host_colour(view) {
  await waitFor('the host colour', async () => near(await view.eval(probes.pixel(0.9, 0.9)), COLOUR), LONG);
}

// Keeps the call under each condition in turn; the session must hold: connected, on the session
// view, frames still decoded, the host's colour shown, no failure notice. Frames per second of each
// condition go to the figures.
async function hold_through_conditions(who, view, alerts) {
  const stats = await view.eval(CALL_STATS);
  assert.equal(stats.local, 'relay', JSON.stringify(stats));
  const row = [];
  for (const c of CONDITIONS) {
    await path.impairer.set(c.loss, c.delay);
    const before_stats = await view.eval(CALL_STATS);
    const t0 = Date.now();
    await sleep(HOLD_MS);
    const after_stats = await view.eval(CALL_STATS);
    const fps = ((after_stats.video.framesDecoded - before_stats.video.framesDecoded) * 1000) / (Date.now() - t0);
    row.push(`${c.name}: ${fps.toFixed(1)} fps, rtt ${after_stats.rtt_ms.toFixed(0)} ms`);
    assert.equal(await view.eval(probes.label), 'Connected (P2P)', c.name);
    assert.equal(await view.eval(probes.on_dashboard), false, c.name);
    assert.ok(after_stats.video.framesDecoded > before_stats.video.framesDecoded, `${c.name}: no frame decoded`);
    await sees_host_colour(view);
    assert.deepEqual(alerts(), [], c.name);
  }
  await path.impairer.set(0, 0);
  const lost = await path.impairer.stats();
  figures.push(`${who}: ${row.join('; ')} (impairer: ${lost.up.lost}/${lost.up.in} lost up, ${lost.down.lost}/${lost.down.in} down)`);
}

test('a browser viewer keeps its session through 1% and 5% loss with 100 ms of round trip', { skip }, async () => {
  const page = await open_viewer(browser, server.url, relay, viewer_peers_script([path.impaired()]));
  const view = { eval: (e) => page.evaluate(e) };
  try {
    await call_host(view);
    await hold_through_conditions('browser viewer', view, () => page.alerts);
  } catch (err) {
    throw explain(err, page.lines);
  } finally {
    await path.impairer.set(0, 0);
    await page.close_all();
  }
});

test('a desktop viewer keeps its session through 1% and 5% loss with 100 ms of round trip', { skip }, async () => {
  const viewer = await start_desktop(binary, dir, relay, 'viewer');
  const view = { eval: (e) => viewer.cdp.eval(e) };
  try {
    await desktop_relay_only(viewer, [path.impaired()]);
    await viewer.cdp.eval(`(window.alert = (m) => (window.__alerts ??= []).push(String(m)), true)`);
    await call_host(view);
    const alerts = [];
    await hold_through_conditions('desktop viewer', view, () => alerts);
    alerts.push(...((await viewer.cdp.eval('window.__alerts ?? []')) ?? []));
    assert.deepEqual(alerts, []);
  } catch (err) {
    throw explain(err, [viewer.output]);
  } finally {
    await path.impairer.set(0, 0);
    await viewer.stop();
  }
});

function pointer() {
  const out = execFileSync('xdotool', ['getmouselocation', '--shell'], { encoding: 'utf8' });
  return { x: Number(/X=(\d+)/.exec(out)[1]), y: Number(/Y=(\d+)/.exec(out)[1]) };
}

// A browser viewer whose only path is the TURN relay over `transport`: it sees the host's colour and
// moves its pointer; the relay's allocations show the call's traffic once the viewer has left.
async function relayed_call(transport) {
  const no_pointer_lock = 'Element.prototype.requestPointerLock = undefined;';
  const page = await open_viewer(browser, server.url, relay, viewer_peers_script([path.direct(transport)]) + no_pointer_lock);
  const view = { eval: (e) => page.evaluate(e) };
  const before_count = path.turn.allocations().length;
  try {
    await call_host(view);
    await sees_host_colour(view);
    const stats = await view.eval(CALL_STATS);
    assert.equal(stats.local, 'relay', JSON.stringify(stats));
    assert.equal(stats.relay_protocol, transport, JSON.stringify(stats));
    // The host's own figures name the path its media takes.
    await waitFor('the host reporting the relayed path', async () =>
      (await host.invoke('get_connection_status')).value?.connection_type === 'Relay', LONG);
    await waitFor('the input channel open', () => page.lines.some((l) => l.includes('[DataChannel] input-control 已開啟')), LONG);
    // The view is 1280 x 720 showing the 1920 x 1080 screen.
    await page.mouse.move(400, 300);
    await page.mouse.move(640, 360);
    await waitFor('the host pointer at the centre', () => {
      const p = pointer();
      return Math.abs(p.x - 960) <= 2 && Math.abs(p.y - 540) <= 2;
    }, LONG);
    assert.deepEqual(page.alerts, []);
    // Closing its connection ends Chromium's allocations (one per local address it gathered on);
    // the relay then writes what each carried. The call went through the one that carried the most.
    await view.eval(`(window.__peers.forEach((p) => p.close()), true)`);
  } catch (err) {
    throw explain(err, page.lines);
  } finally {
    await page.close_all();
  }
  const ended = await waitFor('the viewer allocations ended', () => {
    const mine = path.turn.allocations().slice(before_count).filter((a) => a.user === VIEWER_USER);
    return mine.length > 0 && mine.every((a) => a.peer) && mine;
  }, LONG);
  return ended.reduce((a, b) => (b.peer.rb > a.peer.rb ? b : a));
}

// Seconds of picture and sound from the host (the screen is one colour: small frames), the viewer's
// channel messages and reports to it.
function assert_carried(allocation) {
  assert.ok(allocation.peer.rp > 100 && allocation.peer.rb > 20_000 && allocation.peer.sp > 10, JSON.stringify(allocation));
}

test('a call through the TURN relay alone, over UDP: the host gets the relay from its settings', { skip }, async () => {
  const allocation = await relayed_call('udp');
  assert.equal(allocation.tcp, false);
  assert_carried(allocation);
  assert.ok(path.turn.allocations().some((a) => a.user === HOST_ACCOUNT), 'the host allocated on its built-in relay');
  figures.push(`TURN over UDP: the viewer's allocation relayed ${allocation.peer.rb} bytes from the host, ${allocation.peer.sb} to it`);
});

test("a call through the TURN relay alone, over TCP: the host gets the relay from its page's list", { skip }, async () => {
  await host.cdp.eval(`(localStorage.setItem('custom_turn_servers', ${JSON.stringify(JSON.stringify([
    { urls: path.turn.url('tcp'), username: HOST_TCP_USER, credential: HOST_TCP_PASSWORD },
  ]))}), true)`);
  try {
    const allocation = await relayed_call('tcp');
    assert.equal(allocation.tcp, true, JSON.stringify(allocation));
    assert_carried(allocation);
    assert.ok(path.turn.allocations().some((a) => a.user === HOST_TCP_USER), "the host allocated on its page's relay");
    figures.push(`TURN over TCP: the viewer's allocation relayed ${allocation.peer.rb} bytes from the host, ${allocation.peer.sb} to it`);
  } finally {
    await host.cdp.eval(`(localStorage.removeItem('custom_turn_servers'), true)`);
  }
});

test('ten restarts of the signaling relay during a session: the session runs on, the host logs in again each time', { skip }, async () => {
  await host.cdp.eval(`(async () => {
    window.__signaling_log = [];
    await window.__OVRA_IPC__.listen('native-signaling-log', (e) => window.__signaling_log.push(String(e.payload ?? e)));
    return true;
  })()`);
  const page = await open_viewer(browser, server.url, relay, viewer_peers_script());
  const view = { eval: (e) => page.evaluate(e) };
  try {
    await call_host(view);
    const first = await view.eval(CALL_STATS);
    const relogins = [];
    for (let i = 0; i < 10; i++) {
      const frames = await view.eval(probes.frames);
      const port = relay.port;
      const killed = Date.now();
      await relay.kill();
      relay = await Relay.start(dir, port);
      const login = await waitFor(`the host's login after restart ${i + 1}`, () => relay.logins.find((l) => l.id === host.id), LONG);
      relogins.push(login.at - killed);
      assert.ok((await view.eval(probes.frames)) > frames, `frames after restart ${i + 1}`);
      assert.equal(await view.eval(probes.label), 'Connected (P2P)');
    }
    const last = await view.eval(CALL_STATS);
    await sees_host_colour(view);
    assert.equal(await view.eval(probes.on_dashboard), false);
    assert.deepEqual(page.alerts, []);
    // Each drop came after a good login, so each wait was the back-off's first step.
    const log = await host.cdp.eval('window.__signaling_log');
    const waits = log.filter((l) => l.startsWith('[Native Signaling] 連線已斷開'));
    assert.equal(waits.length, 10, JSON.stringify(log));
    assert.ok(waits.every((l) => l.includes('，5秒後嘗試重新連線')), JSON.stringify(waits));
    const seconds = (last.at - first.at) / 1000;
    figures.push(`ten relay restarts: the host logged in again after ${relogins.map((ms) => (ms / 1000).toFixed(1)).join(', ')} s; ` +
      `the viewer decoded ${((last.video.framesDecoded - first.video.framesDecoded) / seconds).toFixed(1)} fps meanwhile, ` +
      `${last.video.freezeCount - first.video.freezeCount} freezes`);
  } catch (err) {
    throw explain(err, page.lines);
  } finally {
    await page.close_all();
  }
});
