// The idle ovra_desktop on the 1920x1080 display of scripts/ci-env: signed in to a loopback relay, no
// session, its window shown with the dashboard (the first-run prompt put off). CPU (in % of one core) and memory of the program and the web engine's
// processes it started, over N seconds, per process and per thread, against a reference measured in
// the same run: the same program with every animation and transition of its page stopped by a style
// sheet injected over the DevTools protocol (the floor of what the page can cost while it waits).
// A third figure: the program with its window hidden to the tray.
//   node idle_bench.mjs <build-dir> [seconds]
import fs from 'node:fs';
import path from 'node:path';
import { Relay, scratch_dir, sleep, start_desktop, waitFor } from '../../tests/e2e/harness.mjs';
import { requestClose, startTrayHost, startWindowManager, windowState, windowsTitled } from '../../tests/integration/shell_e2e/x_desktop.mjs';

const build = path.resolve(process.argv[2] ?? 'build');
const seconds = Number(process.argv[3] ?? 20);
const TICK = 100; // clock ticks per second (getconf CLK_TCK on Linux)

const read = (file) => {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null;
  }
};
// The fields of a stat line after the command name (its field 3 is index 0).
const stat_fields = (text) => text.slice(text.lastIndexOf(') ') + 2).split(' ');

// `root` and every process it started, directly or not.
function tree(root) {
  const parent = new Map();
  for (const e of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    const s = read(`/proc/${e}/stat`);
    if (s) parent.set(Number(e), Number(stat_fields(s)[1]));
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [pid, ppid] of parent) if (ppid === out[i]) out.push(pid);
  return out;
}

// A short name for a process of the tree: the program, or the web engine's --type.
function kind(pid, root) {
  if (pid === root) return 'ovra_desktop';
  const cmd = read(`/proc/${pid}/cmdline`) ?? '';
  return (/--type=([\w-]+)/.exec(cmd)?.[1] ?? path.basename(cmd.split(/[\0 ]/)[0])) + `[${pid}]`;
}

// CPU ticks per "process/thread" of the tree, and the tree's memory (sum of PSS, and the program's RSS).
function snapshot(root) {
  const ticks = new Map();
  let pss = 0;
  for (const pid of tree(root)) {
    const name = kind(pid, root);
    let tasks = [];
    try {
      tasks = fs.readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const t of tasks) {
      const s = read(`/proc/${pid}/task/${t}/stat`);
      if (!s) continue;
      const f = stat_fields(s);
      const comm = s.slice(s.indexOf('(') + 1, s.lastIndexOf(') '));
      const key = `${name} / ${comm}`;
      ticks.set(key, (ticks.get(key) ?? 0) + Number(f[11]) + Number(f[12]));
    }
    pss += Number(/^Pss:\s+(\d+)/m.exec(read(`/proc/${pid}/smaps_rollup`) ?? '')?.[1] ?? 0);
  }
  const rss = Number(/VmRSS:\s+(\d+)/.exec(read(`/proc/${root}/status`))[1]);
  return { ticks, pss: pss / 1024, rss: rss / 1024 };
}

// CPU per thread over `seconds`, and memory averaged over the same time.
async function measure(root) {
  const t0 = performance.now();
  const first = snapshot(root);
  const mem = [];
  for (let i = 0; i < seconds * 2; i++) {
    await sleep(500);
    mem.push(snapshot(root));
  }
  const last = snapshot(root);
  const wall = (performance.now() - t0) / 1000;
  const threads = [...last.ticks].map(([key, t]) => [key, (100 * (t - (first.ticks.get(key) ?? 0))) / TICK / wall]);
  const sum = (xs) => xs.reduce((s, x) => s + x, 0);
  const of = (pred) => sum(threads.filter(([k]) => pred(k)).map(([, c]) => c));
  return {
    threads: threads.sort((a, b) => b[1] - a[1]),
    cpu: of(() => true),
    program_cpu: of((k) => k.startsWith('ovra_desktop /')),
    pss: sum(mem.map((m) => m.pss)) / mem.length,
    rss: sum(mem.map((m) => m.rss)) / mem.length,
  };
}

function report(title, m) {
  console.log(`${title}: CPU ${m.cpu.toFixed(1)}% (the program's own process ${m.program_cpu.toFixed(1)}%), ` +
    `program RSS ${m.rss.toFixed(0)} MiB, PSS of all its processes ${m.pss.toFixed(0)} MiB`);
  for (const [key, c] of m.threads.filter(([, c]) => c >= 0.5).slice(0, 8)) console.log(`    ${c.toFixed(1).padStart(6)}%  ${key}`);
}

const dir = scratch_dir('ovra-idle-bench-');
const relay = await Relay.start(dir);
const env = { ...process.env, HOME: path.join(dir, 'x') };
const wm = await startWindowManager(env);
const tray = await startTrayHost(env);
let host;
try {
  host = await start_desktop(path.join(build, 'desktop/ovra_desktop'), dir, relay, 'host');
  const root = host.proc.pid;
  // The dashboard, as a user leaves it: the first-run prompt put off.
  await waitFor('the first-run prompt', () => host.cdp.eval(`!!document.getElementById('btn-first-run-skip')?.offsetParent`));
  await host.cdp.eval(`(document.getElementById('btn-first-run-skip').click(), true)`);
  await sleep(3000);
  console.log(`idle ovra_desktop, ${seconds} s each (CPU in % of one core)`);
  const ours = await measure(root);
  report('as it is', ours);

  await host.cdp.eval(`(() => {
    const s = document.createElement('style');
    s.id = 'bench-still';
    s.textContent = '*, *::before, *::after { animation: none !important; transition: none !important; }';
    document.head.append(s);
    return true;
  })()`);
  await sleep(2000);
  const still = await measure(root);
  report('reference, animations stopped', still);
  await host.cdp.eval(`(document.getElementById('bench-still').remove(), true)`);

  const [window_id] = await waitFor('the main window', () => windowsTitled('ovra Client').filter((id) => windowState(id) === 'visible'));
  requestClose(window_id);
  await waitFor('the window hidden to the tray', () => windowState(window_id) === 'hidden');
  await sleep(2000);
  const hidden = await measure(root);
  report('window hidden to the tray', hidden);

  console.log(`ratio as it is / reference: CPU ${(ours.cpu / still.cpu).toFixed(2)}, PSS ${(ours.pss / still.pss).toFixed(2)}`);
  console.log(`ratio hidden / reference: CPU ${(hidden.cpu / still.cpu).toFixed(2)}, PSS ${(hidden.pss / still.pss).toFixed(2)}`);
} finally {
  await host?.stop();
  await tray.stop();
  await wm.stop();
  await relay.kill();
  fs.rmSync(dir, { recursive: true, force: true });
}
