// Privacy-mask benchmark: small-command round trips through window.__OVRA_IPC__ while the full-screen,
// animated privacy mask is shown, with the pages drawn by the software renderer (what the program
// chooses where OpenGL is a software rasterizer, as on Xvfb) against the same program forced onto
// OpenGL, in the same run. Also the GUI thread's CPU share over the calls.
//   scripts/ci-env node --experimental-websocket --no-warnings bench/bridge/mask_bench.mjs [build] [calls]
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, scratchEnv, sleep } from '../../tests/integration/shell_e2e/desktop_driver.mjs';
import { startWindowManager } from '../../tests/integration/shell_e2e/x_desktop.mjs';

const build = path.resolve(process.argv[2] ?? 'build');
const calls = Number(process.argv[3] ?? 300);
const stallMs = 10000;

// CPU ticks (1/100 s) the thread has used.
const threadTicks = (pid, tid) => {
  const f = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(f[11]) + Number(f[12]);
};
const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

async function measure(label, extraEnv) {
  const { scratch, env } = scratchEnv('ovra-mask-bench-', extraEnv);
  const wm = await startWindowManager(env);
  const d = await Desktop.start(path.join(build, 'desktop/ovra_desktop'), env);
  try {
    await d.invoke('toggle_privacy_mode', { enable: true });
    await sleep(1000);
    const latencies = [];
    let stalled = 0;
    const t0 = Date.now(), c0 = threadTicks(d.pid, d.pid);
    for (let i = 0; i < calls; ++i) {
      const s = performance.now();
      const r = await Promise.race([d.invoke('get_app_product_name'), sleep(stallMs).then(() => null)]);
      if (r === null) { stalled = 1; break; }
      latencies.push(performance.now() - s);
      await sleep(20);
    }
    const guiCpu = ((threadTicks(d.pid, d.pid) - c0) * 10) / (Date.now() - t0);
    latencies.sort((a, b) => a - b);
    return { label, done: latencies.length, stalled, median: quantile(latencies, 0.5), p95: quantile(latencies, 0.95),
             max: latencies.at(-1), guiCpu };
  } finally {
    await d.stop();
    await wm.stop();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

const chosen = await measure('software renderer (chosen)', {});
const opengl = await measure('OpenGL (forced)', { QSG_RHI_BACKEND: 'opengl' });
console.log('| pages drawn by | calls answered | stalled (> 10 s) | median ms | p95 ms | max ms | GUI thread CPU |');
console.log('|---|---|---|---|---|---|---|');
for (const r of [chosen, opengl]) {
  console.log(`| ${r.label} | ${r.done} of ${calls} | ${r.stalled ? 'yes' : 'no'} | ${r.median.toFixed(1)} | ${r.p95.toFixed(1)} | ` +
              `${r.max.toFixed(1)} | ${(r.guiCpu * 100).toFixed(0)}% |`);
}
console.log(`ratios OpenGL / software: median ${(opengl.median / chosen.median).toFixed(2)}, p95 ${(opengl.p95 / chosen.p95).toFixed(2)}, ` +
            `GUI thread CPU ${(opengl.guiCpu / chosen.guiCpu).toFixed(2)}`);
process.exit(0);
