// The idle ovra_desktop on the 1920x1080 display of scripts/ci-env (software GL): signed in to a
// loopback relay, no session. CPU (in % of one core) and memory of the program and the web engine's
// processes it started, per process and per thread, over N seconds each:
//   - the first-run prompt shown, as the program comes up with no unattended password;
//   - its window shown with the dashboard (the prompt put off), in use: the pointer just moved over it;
//   - the same with another window active (a small X client in front of it, focused);
//   - the same window active again, left alone: no input for over a minute (a host left running with its
//     window open);
//   - the reference: the same window with every animation and transition of its page stopped by a
//     style sheet injected over the DevTools protocol, and the animations the page made cancelled (the
//     floor of what the waiting page can cost);
//   - its window hidden to the tray.
// Given a second program (another build, e.g. the code before a change), both are measured in the
// same run, one after the other, and compared.
//   node idle_bench.mjs <build-dir> [seconds] [before program]
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Relay, scratch_dir, sleep, start_desktop, waitFor } from '../../tests/e2e/harness.mjs';
import { measure_tree } from '../process_cpu.mjs';
import { activate, geometry, requestClose, startTrayHost, startWindowManager, windowState, windowsTitled } from '../../tests/integration/shell_e2e/x_desktop.mjs';

const build = path.resolve(process.argv[2] ?? 'build');
const seconds = Number(process.argv[3] ?? 20);
const before_program = process.argv[4] ? path.resolve(process.argv[4]) : null;
const measure = (root, secs = seconds) => measure_tree(root, secs);

function report(title, m) {
  console.log(`  ${title}: CPU ${m.cpu.toFixed(1)}% (the program's own process ${m.program_cpu.toFixed(1)}%), ` +
    `program RSS ${m.rss.toFixed(0)} MiB, PSS of all its processes ${m.pss.toFixed(0)} MiB, load ${m.load.map((l) => l.toFixed(1)).join(' -> ')}`);
  for (const [key, c] of m.threads.filter(([, c]) => c >= 0.3).slice(0, 10)) console.log(`    ${c.toFixed(1).padStart(6)}%  ${key}`);
}

const STILL = '*, *::before, *::after { animation: none !important; transition: none !important; }';

// One program through the four figures; each starts with a HOME of its own.
async function bench_program(label, binary, dir, relay) {
  console.log(`${label}: ${binary}`);
  const host = await start_desktop(binary, dir, relay, label);
  try {
    const root = host.proc.pid;
    const out = {};
    await waitFor('the first-run prompt', () => host.cdp.eval(`!!document.getElementById('btn-first-run-skip')?.offsetParent`));
    await sleep(3000);
    out.prompt = await measure(root);
    report('first-run prompt shown', out.prompt);

    await host.cdp.eval(`(document.getElementById('btn-first-run-skip').click(), true)`);
    const [window_id] = await waitFor('the main window', () => windowsTitled('ovra Client').filter((id) => windowState(id) === 'visible'));
    // A user's pointer crossing the window.
    const g = geometry(window_id);
    for (let i = 0; i <= 10; i++) execFileSync('xdotool', ['mousemove', String(g.x + 100 + 40 * i), String(g.y + 100 + 20 * i)]);
    let last_input = performance.now();
    // ... and moving a little every 10 s while the figure is taken.
    const nudge = setInterval(() => {
      execFileSync('xdotool', ['mousemove_relative', '--', String(last_input % 2 < 1 ? 1 : -1), '0']);
      last_input = performance.now();
    }, 10_000);
    await sleep(1000);
    out.shown = await measure(root).finally(() => clearInterval(nudge));
    report('window shown, in use', out.shown);

    const other = spawn('xmessage', ['-geometry', '300x80+0+0', 'another window'], { stdio: 'ignore' });
    try {
      await waitFor('the other window focused', () => host.cdp.eval('!document.hasFocus()'));
      out.unfocused = await measure(root);
      report('window shown, another window active', out.unfocused);
    } finally {
      other.kill();
    }
    activate(window_id);
    await waitFor('the window focused again', () => host.cdp.eval('document.hasFocus()'));
    await sleep(Math.max(0, last_input + 62_000 - performance.now()));
    out.alone = await measure(root);
    report('window shown, left alone (no input for a minute)', out.alone);

    await host.cdp.eval(`(() => {
      const s = document.createElement('style');
      s.id = 'bench-still';
      s.textContent = ${JSON.stringify(STILL)};
      document.head.append(s);
      // The circles are held by the page's own animations, which no style sheet stops.
      for (const a of document.getAnimations()) a.cancel();
      return true;
    })()`);
    await sleep(2000);
    out.still = await measure(root);
    report('reference, animations stopped', out.still);
    await host.cdp.eval(`(document.getElementById('bench-still').remove(), true)`);

    requestClose(window_id);
    await waitFor('the window hidden to the tray', () => windowState(window_id) === 'hidden');
    await sleep(2000);
    out.hidden = await measure(root);
    report('window hidden to the tray', out.hidden);
    return out;
  } finally {
    await host.stop();
  }
}

const dir = scratch_dir('ovra-idle-bench-');
const relay = await Relay.start(dir);
const env = { ...process.env, HOME: path.join(dir, 'x') };
const wm = await startWindowManager(env);
const tray = await startTrayHost(env);
try {
  console.log(`idle ovra_desktop, ${seconds} s per figure (CPU in % of one core, all its processes)`);
  const before = before_program ? await bench_program('before', before_program, dir, relay) : null;
  const after = await bench_program('after', path.join(build, 'desktop/ovra_desktop'), dir, relay);
  const rows = [['first-run prompt shown', 'prompt'], ['window shown, in use', 'shown'],
    ['window shown, another window active', 'unfocused'], ['window shown, left alone (no input for a minute)', 'alone'],
    ['reference, animations stopped', 'still'], ['window hidden to the tray', 'hidden']];
  const cell = (m) => `${m.cpu.toFixed(1)}% (load ${m.load[0].toFixed(0)})`;
  console.log(before ? '\n| idle, CPU | before | after | after / before |' : '\n| idle, CPU | this build |');
  console.log(before ? '|---|---|---|---|' : '|---|---|');
  for (const [title, k] of rows) {
    console.log(before ? `| ${title} | ${cell(before[k])} | ${cell(after[k])} | ${(after[k].cpu / before[k].cpu).toFixed(2)} |`
      : `| ${title} | ${cell(after[k])} |`);
  }
  const mem = (r) => `${r.shown.rss.toFixed(0)} / ${r.shown.pss.toFixed(0)} MiB`;
  console.log(before ? `| program RSS / PSS of all, window shown in use | ${mem(before)} | ${mem(after)} | |` : `| program RSS / PSS of all, window shown in use | ${mem(after)} |`);
  for (const [title, k] of [['in use', 'shown'], ['left alone', 'alone']]) {
    console.log(`ratio window shown ${title} / reference: ${(after[k].cpu / after.still.cpu).toFixed(2)}` +
      (before ? ` (before ${(before[k].cpu / before.still.cpu).toFixed(2)})` : ''));
  }
} finally {
  await tray.stop();
  await wm.stop();
  await relay.kill();
  fs.rmSync(dir, { recursive: true, force: true });
}
