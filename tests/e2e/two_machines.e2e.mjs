// Two machines as the README sets them up, inside a network namespace of the test's own (in_netns.sh,
// inside scripts/ci-env): the first serves the signaling relay to the network with the run script's
// own relay (tools/relay/serve, OVRA_RELAY_LISTEN=0.0.0.0:PORT) and runs ovra_desktop as host; the
// second is a namespace of its own joined to the first by a veth pair, with a copy of the run's CA
// file, where a second ovra_desktop with its own HOME calls the host by ID and password.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { call_test_environment, forgetStoredPassword, probes, scratch_dir, start_desktop, waitFor } from './harness.mjs';
import { SecondMachine } from './second_machine.mjs';

const { binary, skip } = call_test_environment();
const serve = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../tools/relay/serve');

const PASSWORD = 'host-pass-42';
const COLOUR = [0x2a, 0x9d, 0x8f];
const LONG = 60_000;

let dir, machine, served, host, viewer;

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

test('a second machine calls the host through the relay the first one serves, by ID and password', { skip }, async () => {
  // What the first machine prints for the others: the relay's URL at its address, and its CA file.
  const url = /from other machines: OVRA_SIGNALING_URL=(wss:\/\/10\.201\.0\.1:\d+\/ws)/.exec(served.printed)?.[1];
  assert.ok(url, served.printed);
  const ca = served.env.SSL_CERT_FILE;
  assert.match(served.printed, new RegExp(`trust a copy of ${ca}`));

  host = await start_desktop(binary, dir, { url: served.env.OVRA_SIGNALING_URL, ca }, 'host');
  const saved = await host.invoke('set_static_password', { password: PASSWORD });
  assert.equal(saved.ok, true, JSON.stringify(saved));

  // The second machine trusts its own copy of the CA file.
  const copy = path.join(dir, 'second-machine-ca.pem');
  fs.copyFileSync(ca, copy);
  viewer = await start_desktop(binary, dir, { url, ca: copy }, 'viewer', { machine });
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
