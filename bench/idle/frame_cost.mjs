// What one frame of the idle ovra_desktop's page costs, by what changes in it, on the display of
// scripts/ci-env (1920x1080, software GL; the window 800x600 with a window manager, signed in, no
// session). The page's own motion is stopped (as in the idle benchmark's reference) and each kind of
// change is made by a timer injected over the DevTools protocol, at a fixed rate, for N seconds; CPU
// (in % of one core) of the program and the web engine's processes, per thread, and the CPU above
// the floor (nothing changed) per change:
//   - the first-run prompt's backdrop blur over the dashboard, the monitor panel's round-trip time
//     changed under it twice a second (as in a session before the figures rested under a dialog);
//   - the floor, the prompt put off;
//   - the same text changed in the dashboard, twice a second;
//   - the quality dot's opacity, 8 times a second;
//   - the three circles moved by a paused animation each (as the page does) at fractional pixels, and
//     at whole pixels, 8 times a second;
//   - the circles moved by their inline style at whole pixels, 8 times a second.
//   node frame_cost.mjs <build-dir> [seconds, default 10]
import fs from 'node:fs';
import path from 'node:path';
import { Relay, scratch_dir, sleep, start_desktop, waitFor } from '../../tests/e2e/harness.mjs';
import { measure_tree } from '../process_cpu.mjs';
import { startWindowManager } from '../../tests/integration/shell_e2e/x_desktop.mjs';

const build = path.resolve(process.argv[2] ?? 'build');
const seconds = Number(process.argv[3] ?? 10);

// Page code: stops the page's motion, and starts or stops a driven change (`window.__drive`).
const STILL = `(() => {
  const s = document.createElement('style');
  s.textContent = '*, *::before, *::after { animation: none !important; transition: none !important; }';
  document.head.append(s);
  for (const a of document.getAnimations()) a.cancel();
  return true;
})()`;
const STOP = '(clearInterval(window.__drive), true)';
const TEXT = `(() => {
  const el = document.getElementById('val-metric-rtt');
  let n = 10;
  window.__drive = setInterval(() => { n = n === 10 ? 11 : 10; el.textContent = n + ' ms'; }, 500);
  return true;
})()`;
const DOT = `(() => {
  const el = document.querySelector('.pulse-dot');
  let n = 0;
  window.__drive = setInterval(() => { el.style.opacity = String(1 - 0.1 * (n++ % 8)); }, 125);
  return true;
})()`;
// The circles go back and forth by a pixel, or by 0.4 px from a fractional place.
const circles = (by, inline, fraction = 0) => `(() => {
  const orbs = [...document.querySelectorAll('.orb')];
  const to = (i, n) => 'translate(' + (${by} * (n % 2) + ${fraction} * i) + 'px, 0px)';
  const held = orbs.map((el, i) => {
    if (${inline}) return null;
    const a = el.animate([{ transform: to(i, 0) }, { transform: to(i, 0) }], { duration: 1, fill: 'both' });
    a.pause();
    return a;
  });
  let n = 0;
  window.__drive = setInterval(() => {
    n++;
    orbs.forEach((el, i) => {
      const frames = [{ transform: to(i, n) }, { transform: to(i, n) }];
      if (held[i]) held[i].effect.setKeyframes(frames);
      else el.style.transform = frames[0].transform;
    });
  }, 125);
  return true;
})()`;

const CASES = [
  ['round-trip text under the first-run prompt, 2/s', TEXT, 2],
  ['floor, nothing changed', null, 0],
  ['round-trip text in the dashboard, 2/s', TEXT, 2],
  ['the dot, 8/s', DOT, 8],
  ['the circles at fractional pixels, 8/s', circles(0.4, false, 0.3), 8],
  ['the circles at whole pixels, 8/s', circles(1, false), 8],
  ['the circles by inline style, whole pixels, 8/s', circles(1, true), 8],
];

const dir = scratch_dir('ovra-frame-cost-');
const relay = await Relay.start(dir);
const wm = await startWindowManager({ ...process.env, HOME: path.join(dir, 'x') });
const host = await start_desktop(path.join(build, 'desktop/ovra_desktop'), dir, relay, 'host');
try {
  await waitFor('the first-run prompt', () => host.cdp.eval(`!!document.getElementById('btn-first-run-skip')?.offsetParent`));
  await host.cdp.eval(STILL);
  console.log(`one frame of the idle page, ${seconds} s per case (CPU in % of one core, all its processes)`);
  const results = [];
  for (const [title, drive, rate] of CASES) {
    if (title.startsWith('floor')) {
      await host.cdp.eval(`(document.getElementById('btn-first-run-skip').click(), true)`);
      await sleep(2000);
    }
    if (drive) await host.cdp.eval(drive);
    await sleep(1000);
    results.push([title, rate, await measure_tree(host.proc.pid, seconds)]);
    if (drive) await host.cdp.eval(STOP);
  }
  const floor = results.find(([, rate]) => !rate)[2].cpu;
  for (const [title, rate, m] of results) {
    const per = rate ? `, ${(((m.cpu - floor) * 10) / rate).toFixed(1)} ms above the floor per change` : '';
    console.log(`  ${title}: CPU ${m.cpu.toFixed(1)}%${per} (load ${m.load[0].toFixed(0)})`);
    for (const [key, c] of m.threads.filter(([, c]) => c >= 0.3).slice(0, 8)) console.log(`    ${c.toFixed(1).padStart(6)}%  ${key}`);
  }
} finally {
  await host.stop();
  await wm.stop();
  await relay.kill();
  fs.rmSync(dir, { recursive: true, force: true });
}
