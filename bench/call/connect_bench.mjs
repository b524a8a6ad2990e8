// Connect benchmark: the time from pressing connect to the first frame on screen, for a browser viewer
// (headless Chromium with the built page, a new page for each call) and a desktop viewer (a second
// ovra_desktop, started for each call), each calling
// the real ovra_desktop host through the test relay inside a network namespace of its own. Reference
// in the same run: two bare peer connections in one Chromium page, a canvas stream sent from one to
// the other (offer, answer, ICE, DTLS and the first decoded frame, with no relay, password or host).
// With --timeline, the first and the slowest call of each mode are printed as the lines of the viewer
// page, the host page and the host process, in milliseconds from the click.
//   bench/call/run [build] [calls] [--timeline]
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import {
  Relay,
  launch_chromium,
  open_viewer,
  probes,
  scratch_dir,
  serve_page,
  sleep,
  start_desktop,
  waitFor,
} from '../../tests/e2e/harness.mjs';

const args = process.argv.slice(2);
const timeline = args.includes('--timeline');
const [build_arg, calls_arg] = args.filter((a) => !a.startsWith('--'));
const build = path.resolve(build_arg ?? 'build');
const calls = Number(calls_arg ?? 5);
const binary = path.join(build, 'desktop/ovra_desktop');
const page_dir = path.join(build, 'desktop/assets/page');
const PASSWORD = 'bench-pass-42';
const LONG = 60_000;

// Console lines of a page with the wall clock they were written at (the same clock as the host's
// debug lines), and the page's long tasks.
const stamp_console = `(() => {
  if (window.__lines) return true;
  window.__lines = [];
  for (const level of ['log', 'warn', 'error']) {
    const original = console[level].bind(console);
    console[level] = (...a) => { window.__lines.push([Date.now(), a.map(String).join(' ')]); original(...a); };
  }
  // Long tasks of the page's main thread, at their start.
  new PerformanceObserver((list) => list.getEntries().forEach((e) =>
    window.__lines.push([Math.round(performance.timeOrigin + e.startTime), '(long task ' + Math.round(e.duration) + ' ms)'])))
    .observe({ entryTypes: ['longtask'] });
  return true;
})()`;
// The click and the first frame on the wall clock.
const wall_marks = `(() => {
  const offset = performance.timeOrigin;
  return { clicked: offset + window.__probe.clicked, first_frame: offset + window.__probe.first_frame };
})()`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const round = (xs) => xs.map((x) => Math.round(x));

function print_timeline(title, marks, sources) {
  console.log(`\n## ${title}: timeline (ms from the click)`);
  const rows = [];
  for (const [who, lines] of sources) for (const [at, text] of lines) rows.push([at - marks.clicked, who, text]);
  rows.push([marks.first_frame - marks.clicked, 'viewer', '(first frame on screen)']);
  rows.sort((a, b) => a[0] - b[0]);
  for (const [t, who, text] of rows) {
    if (t < -50 || t > marks.first_frame - marks.clicked + 200) continue;
    console.log(`${String(Math.round(t)).padStart(6)}  ${who.padEnd(7)} ${text.slice(0, 150)}`);
  }
}

// The steps of one call, as times from the click (ms): found in the lines of the viewer and the host page.
const STEPS = [
  ['offer sent', 'viewer', 'Offer sent to'],
  ['host page passes the offer on', 'host', '交由 Native 處理遠端 Offer'],
  ['host answer sent', 'host', 'Native Answer 已回傳'],
  ['answer applied', 'viewer', 'Remote Answer applied'],
  ['viewer connected', 'viewer', 'Connection state: connected'],
];
function steps_of(marks, viewer_lines, host_lines) {
  const at = { viewer: viewer_lines, host: host_lines };
  const out = {};
  for (const [name, who, text] of STEPS) {
    const hit = at[who].find(([, line]) => line.includes(text));
    out[name] = hit ? hit[0] - marks.clicked : NaN;
  }
  out['first frame'] = marks.first_frame - marks.clicked;
  return out;
}

// Debug lines of the host process ("[<ms since epoch>] [<tag>] <text>") written after `since`.
function process_lines(output, since) {
  const out = [];
  for (const line of output.split('\n')) {
    const m = /^\[(\d{13})\] (.*)$/.exec(line);
    if (m && Number(m[1]) >= since) out.push([Number(m[1]), m[2]]);
  }
  return out;
}

// Reference: offer to first frame between two peer connections in one page, nothing in between.
async function bare_call(browser) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto('about:blank');
  const ms = await page.evaluate(async () => {
    const canvas = document.createElement('canvas');
    canvas.width = 640;
    canvas.height = 360;
    const g = canvas.getContext('2d');
    const paint = () => {
      g.fillStyle = `hsl(${Date.now() % 360} 60% 40%)`;
      g.fillRect(0, 0, 640, 360);
    };
    paint();
    const timer = setInterval(paint, 33);
    const stream = canvas.captureStream(30);
    const a = new RTCPeerConnection({ iceServers: [] });
    const b = new RTCPeerConnection({ iceServers: [] });
    a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate);
    b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate);
    const video = document.createElement('video');
    video.muted = true;
    document.body.append(video);
    const first = new Promise((resolve) => {
      b.ontrack = (e) => {
        video.srcObject = e.streams[0] ?? new MediaStream([e.track]);
        video.play().catch(() => undefined);
        video.requestVideoFrameCallback((now) => resolve(now));
      };
    });
    const t0 = performance.now();
    a.addTrack(stream.getVideoTracks()[0], stream);
    b.addTransceiver('audio', { direction: 'recvonly' });
    const offer = await a.createOffer();
    await a.setLocalDescription(offer);
    await b.setRemoteDescription(offer);
    const answer = await b.createAnswer();
    await b.setLocalDescription(answer);
    await a.setRemoteDescription(answer);
    const at = await first;
    clearInterval(timer);
    a.close();
    b.close();
    return at - t0;
  });
  await context.close();
  return ms;
}

const dir = scratch_dir('ovra-connect-bench-');
// One plugin registry for every program of the run, as an installed program finds it after its first
// start (each HOME here is new, and a cold registry costs seconds of plugin scanning at start).
process.env.GST_REGISTRY = path.join(dir, 'gst-registry.bin');
execFileSync('gst-inspect-1.0', ['--version'], { stdio: 'ignore' });
const figures = { reference: [], browser: [], desktop: [] };
const steps = { browser: [], desktop: [] };
const timelines = { browser: [], desktop: [] };
let relay, host, server, browser, viewer;
try {
  execFileSync('xsetroot', ['-solid', '#2a9d8f']);
  relay = await Relay.start(dir);
  host = await start_desktop(binary, dir, relay, 'host');
  const saved = await host.invoke('set_static_password', { password: PASSWORD });
  if (!saved.ok) throw new Error(JSON.stringify(saved));
  await host.cdp.eval(stamp_console);
  server = await serve_page(page_dir);
  browser = await launch_chromium();

  for (let i = 0; i < calls; ++i) figures.reference.push(await bare_call(browser));

  for (let i = 0; i < calls; ++i) {
    const page = await open_viewer(browser, server.url, relay);
    try {
      await page.evaluate(stamp_console);
      await host.cdp.eval('window.__lines.length = 0');
      const since = Date.now();
      await page.evaluate(probes.connect(host.id, PASSWORD));
      await page.waitForFunction(`(${probes.frames}) > 5`, null, { timeout: LONG });
      figures.browser.push(await page.evaluate(probes.first_frame_ms));
      steps.browser.push(steps_of(await page.evaluate(wall_marks), await page.evaluate('window.__lines'),
                                  await host.cdp.eval('window.__lines')));
      if (timeline) {
        timelines.browser.push([await page.evaluate(wall_marks), [
          ['viewer', await page.evaluate('window.__lines')],
          ['host-pg', await host.cdp.eval('window.__lines')],
          ['host', process_lines(host.output, since)],
        ]]);
      }
    } finally {
      await page.close_all();
    }
    // The host sees the viewer go before the next call.
    await sleep(1_000);
  }

  // Each desktop call from a viewer program started for it, as a user starts it and connects.
  for (let i = 0; i < calls; ++i) {
    viewer = await start_desktop(binary, dir, relay, `viewer-${i}`);
    await viewer.cdp.eval(stamp_console);
    // A person takes longer than this to type an ID and a password into a program just started.
    await sleep(2_000);
    await host.cdp.eval('window.__lines.length = 0');
    const since = Date.now();
    await viewer.cdp.eval(probes.connect(host.id, PASSWORD));
    await waitFor('frames', async () => (await viewer.cdp.eval(probes.frames)) > 5, LONG);
    figures.desktop.push(await viewer.cdp.eval(probes.first_frame_ms));
    steps.desktop.push(steps_of(await viewer.cdp.eval(wall_marks), await viewer.cdp.eval('window.__lines'),
                                await host.cdp.eval('window.__lines')));
    if (timeline) {
      timelines.desktop.push([await viewer.cdp.eval(wall_marks), [
        ['viewer', await viewer.cdp.eval('window.__lines')],
        ['host-pg', await host.cdp.eval('window.__lines')],
        ['host', process_lines(host.output, since)],
      ]]);
    }
    await viewer.stop();
    viewer = null;
    await sleep(1_000);
  }
} finally {
  await viewer?.stop();
  await browser?.close();
  server?.close();
  await host?.stop();
  await relay?.kill();
  fs.rmSync(dir, { recursive: true, force: true });
}

// The first call of each mode and its slowest one.
for (const [mode, list] of Object.entries(timelines)) {
  if (!list.length) continue;
  const took = (t) => t[0].first_frame - t[0].clicked;
  const slowest = list.reduce((a, b) => (took(b) > took(a) ? b : a));
  print_timeline(`${mode}, first call`, ...list[0]);
  if (slowest !== list[0]) print_timeline(`${mode}, slowest call`, ...slowest);
}

console.log('\n## connect to first frame (ms)');
console.log('| | calls | median | each |');
console.log('|---|---|---|---|');
for (const [name, xs] of Object.entries(figures)) {
  console.log(`| ${name} | ${xs.length} | ${Math.round(median(xs))} | ${round(xs).join(', ')} |`);
}
const ref = median(figures.reference);
console.log(`\nratio to the reference (median / median): browser ${(median(figures.browser) / ref).toFixed(2)}, ` +
  `desktop ${(median(figures.desktop) / ref).toFixed(2)}`);

console.log('\n## where the time goes (median ms of each step since the one before)');
const names = [...STEPS.map(([n]) => n), 'first frame'];
console.log(`| mode | ${names.join(' | ')} |`);
console.log(`|---|${names.map(() => '---').join('|')}|`);
for (const [mode, calls_steps] of Object.entries(steps)) {
  const cells = names.map((n, i) => {
    const gaps = calls_steps.map((c) => c[n] - (i === 0 ? 0 : c[names[i - 1]])).filter((x) => !Number.isNaN(x));
    return gaps.length ? Math.round(median(gaps)) : '-';
  });
  console.log(`| ${mode} | ${cells.join(' | ')} |`);
}
