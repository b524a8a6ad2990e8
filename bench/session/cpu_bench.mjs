// The host's CPU in a 1920x1080 full-motion session against the bare pipeline, on the display of
// scripts/ci-env inside a network namespace of its own (tests/e2e/in_netns.sh): the real ovra_desktop
// as host with headless Chromium as the viewer (the bare call recipe of the session tests) while
// bench_media_motion repaints the whole screen with noise about 30 times a second. In each cycle, one
// after the other: the host idle (signed in, no session, the same motion on the screen), the host in
// the session, and the reference: `ximagesrc ! videoconvert ! openh264enc bitrate=12000000
// usage-type=screen` at 30 fps (capture and encoding only, as in bench/media). CPU is CPU time over
// wall time (100% = one core), per process and per thread (threads of one name summed); RSS the mean
// of samples every 500 ms. The figure is (session - idle) / reference, per cycle and as the median, also
// per frame (the viewer's decoded frames, the reference's frames through an fpsdisplaysink).
// With OVRA_BENCH_PERF=<file> the first cycle's session is also recorded by `perf record -g` into <file>.
//   node cpu_bench.mjs <build-dir> [seconds per figure, default 10] [cycles, default 3] [host program]
import { spawn } from 'node:child_process';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import fs from 'node:fs';
import { Relay, scratch_dir, sleep, start_desktop } from '../../tests/e2e/harness.mjs';
import { call_host, start_viewers } from '../../tests/e2e/session_viewer.mjs';
import { measure_tree } from '../process_cpu.mjs';

const build = path.resolve(process.argv[2] ?? 'build');
const seconds = Number(process.argv[3] ?? 10);
const cycles = Number(process.argv[4] ?? 3);
const host_program = path.resolve(process.argv[5] || path.join(build, 'desktop/ovra_desktop'));
const VIEWER_ID = '900000002';
const W = 1920;
const H = 1080;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const pct = (x) => `${x.toFixed(1)}%`;

const dir = scratch_dir('ovra-session-cpu-');
const relay = await Relay.start(dir);
execFileSync('xsetroot', ['-solid', '#203040']);
const host = await start_desktop(host_program, dir, relay, 'host');
const viewers = await start_viewers(dir, relay);
const motion = spawn(path.join(build, 'bench/media/bench_media_motion'), [String(W), String(H)], { stdio: 'ignore' });
let gst;

// The threads that changed most between two figures of the same tree.
function split(idle, session) {
  const keys = new Set([...idle.threads, ...session.threads].map(([k]) => k));
  const of = (m, k) => m.threads.find(([n]) => n === k)?.[1] ?? 0;
  return [...keys].map((k) => [k, of(idle, k), of(session, k)]).sort((a, b) => Math.abs(b[2] - b[1]) - Math.abs(a[2] - a[1]));
}

try {
  await sleep(2000);
  const rows = [];
  for (let c = 0; c < cycles; c++) {
    const idle = await measure_tree(host.proc.pid, seconds);
    const page = await viewers.open(VIEWER_ID);
    await call_host(host, page, VIEWER_ID);
    await sleep(3000);
    clearInterval(page.feed);
    const bytes0 = await page.evaluate(() => window.viewer.inbound('video', 'bytesReceived'));
    const frames0 = await page.evaluate(() => window.viewer.inbound('video', 'framesDecoded'));
    const t0 = performance.now();
    // OVRA_BENCH_PERF=<file>: the first session is also sampled by perf (call graphs), into <file>.
    const perf = process.env.OVRA_BENCH_PERF && c === 0
      ? spawn('perf', ['record', '-F', '499', '-g', '-p', String(host.proc.pid), '-o', process.env.OVRA_BENCH_PERF, '--', 'sleep', String(seconds)], { stdio: 'ignore' })
      : null;
    const session = await measure_tree(host.proc.pid, seconds);
    if (perf) await new Promise((r) => (perf.exitCode !== null ? r() : perf.on('exit', r)));
    const wall = (performance.now() - t0) / 1000;
    const fps = ((await page.evaluate(() => window.viewer.inbound('video', 'framesDecoded'))) - frames0) / wall;
    const kbps = (8 * ((await page.evaluate(() => window.viewer.inbound('video', 'bytesReceived'))) - bytes0)) / wall / 1000;
    await host.invoke('disconnect_active_webrtc_session');
    await page.done();
    // The reference's frames are counted by an fpsdisplaysink in place of its fakesink.
    gst = spawn('gst-launch-1.0', ['-v', 'ximagesrc', 'use-damage=false', 'show-pointer=false', '!', 'video/x-raw,framerate=30/1',
      '!', 'videoconvert', '!', 'video/x-raw,format=I420', '!', 'openh264enc', 'bitrate=12000000', 'usage-type=screen',
      'rate-control=bitrate', 'gop-size=30', '!', 'fpsdisplaysink', 'video-sink=fakesink', 'text-overlay=false', 'sync=false',
      'fps-update-interval=500'], { stdio: ['ignore', 'pipe', 'ignore'] });
    let rendered = 0;
    gst.stdout.on('data', (chunk) => {
      for (const m of String(chunk).matchAll(/rendered: (\d+)/g)) rendered = Number(m[1]);
    });
    await sleep(1500);
    const r0 = rendered;
    const rt0 = performance.now();
    const reference = await measure_tree(gst.pid, seconds, 'gst-launch');
    const ref_fps = (rendered - r0) / ((performance.now() - rt0) / 1000);
    gst.kill('SIGKILL');
    gst = null;
    await sleep(1000);
    const ratio = (session.program_cpu - idle.program_cpu) / reference.cpu;
    const tree_ratio = (session.cpu - idle.cpu) / reference.cpu;
    // The same per frame: a loaded machine slows either side's frame rate, and fewer frames cost less.
    const per_frame = ((session.program_cpu - idle.program_cpu) / fps) / (reference.cpu / ref_fps);
    const row = { idle, session, reference, fps, ref_fps, kbps, ratio, tree_ratio, per_frame };
    rows.push(row);
    console.log(`cycle ${c + 1} (load ${idle.load[0].toFixed(1)} -> ${reference.load[1].toFixed(1)}): host idle ${pct(idle.program_cpu)} ` +
      `(with its web engine ${pct(idle.cpu)}), in session ${pct(session.program_cpu)} (${pct(session.cpu)}), viewer ${fps.toFixed(1)} fps ` +
      `${kbps.toFixed(0)} kbit/s; reference ${pct(reference.cpu)} at ${ref_fps.toFixed(1)} fps; (session - idle) / reference: program ` +
      `${ratio.toFixed(2)}, with its web engine ${tree_ratio.toFixed(2)}, program per frame ${per_frame.toFixed(2)}; RSS idle ${idle.rss.toFixed(0)} MiB, session ${session.rss.toFixed(0)} MiB, ` +
      `reference ${reference.rss.toFixed(0)} MiB`);
    console.log('    per thread, idle -> session (% of one core):');
    for (const [k, a, b] of split(idle, session).filter(([, a, b]) => Math.max(a, b) >= 0.5).slice(0, 16))
      console.log(`    ${a.toFixed(1).padStart(6)} -> ${b.toFixed(1).padStart(6)}  ${k}`);
    console.log(`    reference threads: ${reference.threads.filter(([, x]) => x >= 0.5).map(([k, x]) => `${k.split(' / ')[1]} ${pct(x)}`).join(', ')}`);
  }
  console.log(`median of ${cycles} cycles, ${seconds} s each: (session - idle) / reference, program ${median(rows.map((r) => r.ratio)).toFixed(2)}, ` +
    `with its web engine ${median(rows.map((r) => r.tree_ratio)).toFixed(2)}, program per frame ${median(rows.map((r) => r.per_frame)).toFixed(2)}; host in session ${pct(median(rows.map((r) => r.session.program_cpu)))}, ` +
    `idle ${pct(median(rows.map((r) => r.idle.program_cpu)))}, reference ${pct(median(rows.map((r) => r.reference.cpu)))}; ` +
    `viewer ${median(rows.map((r) => r.fps)).toFixed(1)} fps, ${median(rows.map((r) => r.kbps)).toFixed(0)} kbit/s, reference ` +
    `${median(rows.map((r) => r.ref_fps)).toFixed(1)} fps`);
} finally {
  gst?.kill('SIGKILL');
  motion.kill('SIGKILL');
  await viewers.close();
  await host.stop();
  await relay.kill();
  fs.rmSync(dir, { recursive: true, force: true });
}
