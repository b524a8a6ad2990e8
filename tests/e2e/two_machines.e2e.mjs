// Two machines as the README sets them up, inside a network namespace of the test's own (in_netns.sh,
// inside scripts/ci-env): the first serves the signaling relay to the network with the run script's
// own relay (tools/relay/serve, OVRA_RELAY_LISTEN=0.0.0.0:PORT) and runs ovra_desktop as host; the
// second is a namespace of its own joined to the first by a veth pair, with a copy of the run's CA
// file, where a second ovra_desktop with its own HOME calls the host by ID and password, and where
// Chromium views from the page served on its loopback. Over a path between them that carries nothing
// but ICE's checks, each kind of viewer ends its call with the relay notice.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { call_test_environment, forgetStoredPassword, launch_chromium, open_viewer, probes, scratch_dir, start_desktop, waitFor } from './harness.mjs';
import { SecondMachine } from './second_machine.mjs';

const { binary, page_dir, skip } = call_test_environment();
const serve = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../tools/relay/serve');

const PASSWORD = 'host-pass-42';
const COLOUR = [0x2a, 0x9d, 0x8f];
const LONG = 60_000;
// The page server's port on the second machine.
const PAGE_PORT = 8080;

let dir, machine, served, host, viewer, url;

before(async () => {
  if (skip) return;
  dir = scratch_dir('ovra-two-machines-e2e-');
  execFileSync('xsetroot', ['-solid', '#2a9d8f']);
  // The second machine first: the relay's certificate names the addresses the first one has.
  machine = await SecondMachine.create('10.201.0.1', '10.201.0.2');
  const run = path.join(dir, 'run');
  const proc = spawn(serve, [run], { env: { ...process.env, OVRA_RELAY_LISTEN: '0.0.0.0:0' }, stdio: ['ignore', 'pipe', 'inherit'] });
  let printed = '';
  proc.stdout.on('data', (c) => (printed += c));
  served = { proc, exited: once(proc, 'exit') };
  await waitFor('the relay served', () => {
    if (proc.exitCode !== null) throw new Error(`tools/relay/serve ended (${proc.exitCode}): ${printed}`);
    return fs.existsSync(path.join(run, 'env'));
  });
  // Its lines were printed before the file was written.
  await waitFor('the lines for other machines', () => printed.includes('other machines trust'));
  served.printed = printed;
  served.env = Object.fromEntries(fs.readFileSync(path.join(run, 'env'), 'utf8').trim().split('\n')
    .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
});

after(async () => {
  await viewer?.stop();
  await host?.stop();
  if (host) forgetStoredPassword();
  if (served) {
    served.proc.kill('SIGTERM');
    await served.exited;
  }
  await machine?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// The host on the first machine with its password, once; `url`: the relay as the second machine
// reaches it.
async function start_host() {
  if (host) return;
  url = /from other machines: OVRA_SIGNALING_URL=(wss:\/\/10\.201\.0\.1:\d+\/ws)/.exec(served.printed)?.[1];
  assert.ok(url, served.printed);
  host = await start_desktop(binary, dir, { url: served.env.OVRA_SIGNALING_URL, ca: served.env.SSL_CERT_FILE }, 'host');
  const saved = await host.invoke('set_static_password', { password: PASSWORD });
  assert.equal(saved.ok, true, JSON.stringify(saved));
}

// The second machine's own copy of the CA file.
function second_machine_ca() {
  const copy = path.join(dir, 'second-machine-ca.pem');
  if (!fs.existsSync(copy)) fs.copyFileSync(served.env.SSL_CERT_FILE, copy);
  return copy;
}

test('a second machine calls the host through the relay the first one serves, by ID and password', { skip }, async () => {
  // What the first machine prints for the others: the relay's URL at its address, and its CA file.
  assert.match(served.printed, new RegExp(`trust a copy of ${served.env.SSL_CERT_FILE}`));
  await start_host();
  viewer = await start_desktop(binary, dir, { url, ca: second_machine_ca() }, 'viewer', { machine });
  try {
    await viewer.cdp.eval(probes.connect(host.id, PASSWORD));
    await waitFor('connected', async () => (await viewer.cdp.eval(probes.label)) === 'Connected (P2P)', LONG);
    await waitFor('frames', async () => (await viewer.cdp.eval(probes.frames)) > 5, LONG);
    await waitFor('the host colour', async () => {
      const p = await viewer.cdp.eval(probes.pixel(0.9, 0.9));
      return p && COLOUR.every((c, i) => Math.abs(p[i] - c) <= 28);
    }, LONG);
  } catch (err) {
    err.message += `\n--- viewer output:\n${viewer.output.split('\n').slice(-40).join('\n')}\n--- host output:\n${host.output.split('\n').slice(-40).join('\n')}`;
    throw err;
  }
});

// The direct path between the machines carries ICE's checks and nothing bigger: UDP datagrams over
// 300 bytes are lost, as through a tunnel that drops what exceeds its MTU, and so is all TCP but the
// relay's and the DevTools' of a viewer there. Both ways: ICE connects, the handshake after it never
// completes. Towards the second machine only: the call connects and its messages pass, but no frame
// of the picture does. Dropped where a machine receives, so the senders notice nothing, as on a real
// path.
function small_packets_only({ relay_port, devtools_port = null, both_ways = true }) {
  const second = machine.address;
  const kept = (from_second) => [
    `tcp ${from_second ? 'dport' : 'sport'} ${relay_port} accept;`,
    ...(devtools_port ? [`tcp ${from_second ? 'sport' : 'dport'} ${devtools_port} accept;`] : []),
  ];
  const table = (match, from_second) =>
    `table inet ovra_small_packets {\n chain in { type filter hook input priority 0;\n  ${[...kept(from_second),
      'meta l4proto tcp drop;', 'udp length > 300 drop;'].map((r) => `${match} ${r}`).join(' ')} }\n}\n`;
  const there = [...machine.wrap, 'nft'];
  execFileSync(there[0], [...there.slice(1), '-f', '-'], { input: table('iif != lo', false) });
  if (both_ways) execFileSync('nft', ['-f', '-'], { input: table(`ip saddr ${second}`, true) });
  return () => {
    execFileSync(there[0], [...there.slice(1), 'delete', 'table', 'inet', 'ovra_small_packets']);
    if (both_ways) execFileSync('nft', ['delete', 'table', 'inet', 'ovra_small_packets']);
  };
}

// Run in a viewer page before it calls: its alerts with their time, and the offers it makes.
const COUNT_OFFERS_AND_ALERTS = `(() => {
  window.__alerts = [];
  window.alert = (m) => window.__alerts.push({ text: String(m), at: performance.now() });
  window.__offers = 0;
  const offer = RTCPeerConnection.prototype.createOffer;
  RTCPeerConnection.prototype.createOffer = function (...args) {
    window.__offers += 1;
    return offer.apply(this, args);
  };
  return true;
})()`;

// The set-up limit is 15 s, and the ICE restart it leads to is judged 10 s later: the notice comes
// 25 s after the click, before the host gives up on its side after 30 s.
const NOTICE_BY_MS = 30_000;
const NOTICE = /^P2P connection failed\. .*Enable Relay Mode/;

// A viewer (`view`: evaluates in its page) calls the host over the blocked path: the relay notice
// comes within `by_ms` of the click, the page is back on the dashboard, and the host was called
// `offers` times in all.
async function ends_with_relay_notice(who, view, { by_ms = NOTICE_BY_MS, offers = 1 } = {}) {
  await view(COUNT_OFFERS_AND_ALERTS);
  await view(probes.connect(host.id, PASSWORD));
  const alerts = await waitFor(`${who}: the relay notice`, async () => {
    const got = await view('window.__alerts');
    return got.length > 0 && got;
  }, by_ms + 15_000);
  const after_ms = alerts[0].at - (await view('window.__probe.clicked'));
  assert.match(alerts[0].text, NOTICE);
  assert.ok(after_ms <= by_ms, `${who}: the notice came ${after_ms.toFixed(0)} ms after the click`);
  assert.equal(await view(probes.on_dashboard), true);
  assert.equal(await view(probes.label), 'Connect Now');
  // Nothing calls again behind the notice.
  await new Promise((r) => setTimeout(r, 5_000));
  assert.equal(await view('window.__offers'), offers);
  assert.equal((await view('window.__alerts')).length, 1);
  console.log(`# ${who}: the relay notice ${(after_ms / 1000).toFixed(1)} s after the click`);
}

// A desktop viewer on the second machine, named `name`, over the path of small_packets_only
// (`both_ways`); `check` gets what evaluates in its page.
async function desktop_viewer_over_small_packets(name, both_ways, check) {
  await start_host();
  const blocked = await start_desktop(binary, dir, { url, ca: second_machine_ca() }, name, { machine });
  let unblock;
  try {
    unblock = small_packets_only({ relay_port: new URL(url).port, devtools_port: blocked.port, both_ways });
    await check((e) => blocked.cdp.eval(e));
  } catch (err) {
    err.message += `\n--- viewer output:\n${blocked.output.split('\n').slice(-40).join('\n')}\n--- host output:\n${host.output.split('\n').slice(-40).join('\n')}`;
    throw err;
  } finally {
    unblock?.();
    await blocked.stop();
  }
}

test('a call over a path that carries only ICE checks ends with the relay notice within its set-up limit: desktop viewer', { skip }, () =>
  desktop_viewer_over_small_packets('blocked-viewer', true, (view) => ends_with_relay_notice('desktop viewer', view)));

test('a call over a path that carries only ICE checks ends with the relay notice within its set-up limit: browser viewer', { skip }, async () => {
  await start_host();
  // Chromium on the second machine, with the built page served there on loopback (README's recipe).
  const chromium_there = path.join(dir, 'chromium-on-second-machine');
  fs.writeFileSync(chromium_there, `#!/bin/sh\nexec ${machine.wrap.join(' ')} /usr/bin/chromium "$@"\n`, { mode: 0o755 });
  const page_server = spawn(machine.wrap[0], [...machine.wrap.slice(1), 'python3', '-m', 'http.server', '--bind', '127.0.0.1',
    '--directory', page_dir, String(PAGE_PORT)], { stdio: 'ignore' });
  let browser, unblock, page;
  try {
    browser = await launch_chromium(chromium_there);
    unblock = small_packets_only({ relay_port: new URL(url).port });
    await waitFor('the page served on the second machine', async () => {
      const probe = await browser.newPage();
      try {
        return (await probe.goto(`http://127.0.0.1:${PAGE_PORT}/index.html`).catch(() => null))?.ok() ?? false;
      } finally {
        await probe.close();
      }
    });
    page = await open_viewer(browser, `http://127.0.0.1:${PAGE_PORT}/index.html`, { url });
    await ends_with_relay_notice('browser viewer', (e) => page.evaluate(e));
  } catch (err) {
    err.message += `\n--- viewer log:\n${(page?.lines ?? []).slice(-40).join('\n')}\n--- host output:\n${host.output.split('\n').slice(-40).join('\n')}`;
    throw err;
  } finally {
    unblock?.();
    await browser?.close();
    page_server.kill('SIGTERM');
  }
});

test('a call whose path carries its messages but never its picture ends with the relay notice after one call-back: desktop viewer', { skip }, () =>
  desktop_viewer_over_small_packets('black-viewer', false, async (view) => {
    // Connected, black: the stall watch calls again after 12 s, and the second call's watch gives up
    // 12 s after it came up.
    await ends_with_relay_notice('desktop viewer, connected without a picture', view, { by_ms: 45_000, offers: 2 });
    assert.ok((await view(probes.labels)).includes('Connected (P2P)'));
  }));
