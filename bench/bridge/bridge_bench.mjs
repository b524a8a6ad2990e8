// Bridge benchmark: small-command round trips through window.__OVRA_IPC__ and a 10 MiB byte array
// (JSON array of numbers) from the page to a command body, against plain JSON parses of the same
// text (JSON.parse in the page, nlohmann in a separate process) in the same run.
//   scripts/ci-env node --experimental-websocket --no-warnings bench/bridge/bridge_bench.mjs [build]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, scratchEnv } from '../../tests/integration/shell_e2e/desktop_driver.mjs';
import { renderersOf, watchPeaks } from '../process_memory.mjs';

const build = path.resolve(process.argv[2] ?? 'build');
const rounds = 2000;
const bytes = 10 * 1024 * 1024;

const { scratch, env } = scratchEnv('ovra-bridge-bench-');

const d = await Desktop.start(path.join(build, 'desktop/ovra_desktop'), env, scratch);
try {
  const timeRounds = (cmd, concurrent) => d.cdp.eval(`(async () => {
    const ipc = window.__OVRA_IPC__, n = ${rounds};
    const call = () => ipc.invoke(${JSON.stringify(cmd)}, {}).catch((e) => e);
    for (let i = 0; i < 50; ++i) await call();
    const t0 = performance.now();
    if (${concurrent}) await Promise.all(Array.from({ length: n }, call));
    else for (let i = 0; i < n; ++i) await call();
    return performance.now() - t0; })()`);
  const xhrRounds = await d.cdp.eval(`(async () => {
    const get = () => new Promise((r) => { const x = new XMLHttpRequest(); x.open('GET', 'ovra://app/privacy.html');
                                           x.onloadend = r; x.send(); });
    for (let i = 0; i < 50; ++i) await get();
    const t0 = performance.now(); for (let i = 0; i < ${rounds}; ++i) await get(); return performance.now() - t0; })()`);

  const rt = {};
  for (const [name, cmd] of [['inline command (GUI thread)', 'get_app_product_name'],
                             ['task command (engine task)', 'check_macos_permissions'],
                             ['unknown name (shell rejection)', 'no_such_command']]) {
    rt[name] = { sequential: await timeRounds(cmd, false), concurrent: await timeRounds(cmd, true) };
  }

  // 10 MiB from the page to a command body (handle_remote_input reads `data` as bytes).
  await d.cdp.eval(`(() => { window.__big = Array.from({ length: ${bytes} }, (_, i) => i % 256); return true; })()`);
  const pageRef = await d.cdp.eval(`(() => {
    const t0 = performance.now(); const text = JSON.stringify({ data: window.__big });
    const t1 = performance.now(); const back = JSON.parse(text); const t2 = performance.now();
    return { stringify_ms: t1 - t0, parse_ms: t2 - t1, chars: text.length, ok: back.data.length === ${bytes} }; })()`);
  const pids = [d.proc.pid, ...renderersOf(d.proc.pid)];
  const peaks = watchPeaks(pids);
  const big = await d.cdp.eval(`(async () => {
    const t0 = performance.now();
    const r = await window.__OVRA_IPC__.invoke('handle_remote_input', { data: window.__big }).then(
      (v) => ({ ok: true, v }), (e) => ({ ok: false, v: String(e).slice(0, 120) }));
    return { ms: performance.now() - t0, answer: r }; })()`);
  const [hostPeak, ...rendererPeaks] = peaks();
  const native = JSON.parse(execFileSync(path.join(build, 'bench/bridge/bench_bridge_json_reference'), [String(bytes)]));

  const fmt = (x) => x.toFixed(1);
  console.log(`Bridge round trips (${rounds} each, page -> host -> page):`);
  console.log('| call | sequential ms | per second | concurrent ms | per second |');
  console.log('|---|---|---|---|---|');
  for (const [name, r] of Object.entries(rt)) {
    console.log(`| ${name} | ${fmt(r.sequential)} | ${Math.round(rounds / r.sequential * 1000)} | ${fmt(r.concurrent)} | ${Math.round(rounds / r.concurrent * 1000)} |`);
  }
  console.log(`| reference: XHR of a page file (scheme handler) | ${fmt(xhrRounds)} | ${Math.round(rounds / xhrRounds * 1000)} | | |`);
  const small = rt['task command (engine task)'].sequential;
  console.log(`ratio task-command round trip / XHR round trip: ${(small / xhrRounds).toFixed(2)}`);
  console.log('');
  console.log(`10 MiB byte array page -> command body (${pageRef.chars} JSON chars), answer ok=${big.answer.ok} (${big.answer.v}):`);
  console.log('| step | ms | peak memory growth |');
  console.log('|---|---|---|');
  console.log(`| bridge: invoke to answer | ${fmt(big.ms)} | host ${Math.round(hostPeak / 1024)} MiB, renderer ${rendererPeaks.map((k) => Math.round(k / 1024)).join('+')} MiB |`);
  console.log(`| reference: JSON.stringify in the page | ${fmt(pageRef.stringify_ms)} | |`);
  console.log(`| reference: JSON.parse in the page | ${fmt(pageRef.parse_ms)} | |`);
  console.log(`| reference: nlohmann parse + bytes in-process | ${fmt(native.parse_ms)} | ${Math.round(native.peak_growth_kib / 1024)} MiB |`);
  console.log(`ratio bridge / (page stringify + nlohmann parse): ${(big.ms / (pageRef.stringify_ms + native.parse_ms)).toFixed(2)}`);
  console.log(`ratio bridge / page JSON.parse: ${(big.ms / pageRef.parse_ms).toFixed(2)}`);
  console.log(`ratio host peak memory / nlohmann peak memory: ${(hostPeak / native.peak_growth_kib).toFixed(2)}`);
} finally {
  await d.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
}
