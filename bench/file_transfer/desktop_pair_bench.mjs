// Files both ways between two real ovra_desktop programs in the same run, as users send them: one
// program is the host, the other calls it as desktop viewer. Viewer to host: a file dropped on the
// viewer's page and sent with Transfer (the page's sender, the host's own receiver). Host to viewer:
// a file dragged from the host's disk onto its window (a real X drop: the host's sender reads it from
// disk), a file dropped on the host's page without a local path (only the page has it: it crosses the
// host's bridge in pieces to the host's sender), and a file the host's picker gives by path; all
// arrive in the viewer's page, which saves them through its own host process. Each time runs until the receiving side shows
// the file saved; every received file is compared with its source. The rounds alternate the order,
// so the machine's load weighs on both directions alike. Ratio = host->viewer time / viewer->host time
// (goal: at most 1.11, that is at least 0.9 of the speed).
//   scripts/ci-env tests/e2e/in_netns.sh node --experimental-websocket --no-warnings \
//     bench/file_transfer/desktop_pair_bench.mjs [build] [MiB] [rounds]
// The X drop helper is the build's tests/e2e/x_file_drop unless OVRA_X_FILE_DROP names another (a
// build of an older program may lack it).
import fs from 'node:fs';
import path from 'node:path';
import { probes, Relay, scratch_dir, start_desktop, waitFor } from '../../tests/e2e/harness.mjs';
import { BOX, box_completes, desktop_drop, desktop_x_drop, MiB, sha256, write_random_file } from '../../tests/e2e/transfer_page.mjs';

const build = path.resolve(process.argv[2] ?? 'build');
const mib = Number(process.argv[3] ?? 50);
const rounds = Number(process.argv[4] ?? 2);
const size = mib * MiB;
const drop_helper = process.env.OVRA_X_FILE_DROP ?? path.join(build, 'tests/e2e/x_file_drop');
const PASSWORD = 'bench-pass-42';
const WAIT = 1_800_000;

const dir = scratch_dir('ovra-pair-bench-');
const source = path.join(dir, 'source.bin');
write_random_file(source, size);
const want = await sha256(source);
let files = 0;
// A link to the source under a name of its own, so each transfer is a file the receiver has not seen.
const named = (stem) => {
  const name = `${stem}-${++files}.bin`;
  const file = path.join(dir, 'out', name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.linkSync(source, file);
  return { name, file };
};
const received = (who, name) => path.join(dir, who, 'home', 'Downloads', 'ovra-transfers', name);

const relay = await Relay.start(dir);
const binary = path.join(build, 'desktop/ovra_desktop');
const host = await start_desktop(binary, dir, relay, 'host');
let viewer = null;

// Runs one transfer, checks the saved file and gives its time in ms.
async function timed(send, who, name, done) {
  const began = Date.now();
  await send();
  await done();
  const ms = Date.now() - began;
  const got = received(who, name);
  if ((await sha256(got)) !== want) throw new Error(`${got} differs from its source`);
  fs.rmSync(got);
  return ms;
}

const paths = {
  up: () => {
    const { name, file } = named('up');
    return timed(() => desktop_drop(viewer, file), 'host', name, () => box_completes(() => viewer.cdp.eval(BOX), name, WAIT));
  },
  down_drop: () => {
    const { name, file } = named('drop');
    return timed(() => desktop_x_drop(host, file, drop_helper), 'viewer', name, () => box_completes(() => viewer.cdp.eval(BOX), name, WAIT));
  },
  down_pieces: () => {
    const { name, file } = named('pieces');
    return timed(() => desktop_drop(host, file), 'viewer', name, () => box_completes(() => viewer.cdp.eval(BOX), name, WAIT));
  },
  down_path: () => {
    const { name, file } = named('path');
    return timed(() => host.invoke('send_file_to_client', { path: file }), 'viewer', name, () => box_completes(() => viewer.cdp.eval(BOX), name, WAIT));
  },
};

try {
  await host.invoke('set_static_password', { password: PASSWORD });
  viewer = await start_desktop(binary, dir, relay, 'viewer');
  await viewer.cdp.eval(probes.connect(host.id, PASSWORD));
  await waitFor('connected', async () => (await viewer.cdp.eval(probes.label)) === 'Connected (P2P)', 60_000);
  await waitFor('the file channels', () => host.invoke('has_active_file_transfer_channel').then((r) => r.value === true), 60_000);

  const times = { up: [], down_drop: [], down_pieces: [], down_path: [] };
  for (let round = 0; round < rounds; round++) {
    const order = round % 2 === 0 ? ['up', 'down_drop', 'down_pieces', 'down_path'] : ['down_path', 'down_pieces', 'down_drop', 'up'];
    for (const which of order) times[which].push(await paths[which]());
  }
  const sum = (list) => list.reduce((a, b) => a + b, 0);
  const s = (ms) => (ms / 1000).toFixed(1);
  const rate = (ms) => (size / MiB / (ms / 1000)).toFixed(1);
  console.log(`${mib} MiB each, ${rounds} rounds (seconds per round; all files intact)`);
  console.log('| path | times s | MiB/s (all rounds) | time / viewer->host |');
  console.log('|---|---|---|---|');
  const row = (label, list) =>
    console.log(`| ${label} | ${list.map(s).join(', ')} | ${rate(sum(list) / list.length)} | ${(sum(list) / sum(times.up)).toFixed(2)} |`);
  row('viewer -> host (dropped on the viewer page)', times.up);
  row('host -> viewer (dragged from the host disk onto its window)', times.down_drop);
  row('host -> viewer (dropped on the host page without a local path: pieces)', times.down_pieces);
  row('host -> viewer (picked on the host, sent from disk)', times.down_path);
} finally {
  await viewer?.stop();
  await host.stop();
  await relay.kill();
  fs.rmSync(dir, { recursive: true, force: true });
}
