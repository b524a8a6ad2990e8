// Connect benchmark: the time from pressing connect to the first frame on screen, for a browser viewer
// (headless Chromium with the built page, a new page for each call) and a desktop viewer (a second
// ovra_desktop, started for each call), each calling
// the real ovra_desktop host through the test relay inside a network namespace of its own. Reference
// in the same run: two bare peer connections in one Chromium page, a canvas stream sent from one to
// the other (offer, answer, ICE, DTLS and the first decoded frame, with no relay, password or host).
// With --timeline, the first and the slowest call of each mode are printed as the lines of the viewer
// page, the host page and the host process, in milliseconds from the click. With --profile, the
// DevTools sampling profiler runs on the viewer's page from the click to its first frame: the main
// thread's time by kind (idle, the engine's own work, garbage collection, scripts) and the functions
// that took the most of it. With --trace, the engine's trace of the same span: its main thread's
// events by name (style, layout, paint, scripts; nested events count in their parents too). With
// --against <other build>, every call is made from a viewer of each build in turn (its page in
// Chromium, its program as desktop viewer), the host being this build's.
// A desktop viewer that quits without ending the host's session has it ended by the bench (and
// counted), so that every call meets a host without a session.
//   bench/call/run [build] [calls] [--timeline] [--profile] [--trace] [--against <other build>]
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
const profile = args.includes('--profile');
const trace = args.includes('--trace');
const against_at = args.indexOf('--against');
const against = against_at >= 0 ? path.resolve(args[against_at + 1]) : null;
const [build_arg, calls_arg] = args.filter((a, i) => !a.startsWith('--') && (against_at < 0 || i !== against_at + 1));
const build = path.resolve(build_arg ?? 'build');
const calls = Number(calls_arg ?? 5);
const binary = path.join(build, 'desktop/ovra_desktop');
// The viewers of each build compared (one without --against); the first build is the host's.
const viewer_builds = [build, ...(against ? [against] : [])].map((dir) => ({
  label: against ? path.relative(process.cwd(), dir) || '.' : '',
  binary: path.join(dir, 'desktop/ovra_desktop'),
  page_dir: path.join(dir, 'desktop/assets/page'),
}));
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

// Polls `check` every 10 ms (the profile ends within that of the first frame).
async function soon(what, check) {
  for (const end = Date.now() + LONG; Date.now() < end; await sleep(10)) if (await check()) return;
  throw new Error(`timed out waiting for ${what}`);
}

// A DevTools session of a desktop viewer as the browser's sessions are: send(method, params) and
// on(event, listener).
function desktop_session(cdp) {
  const listeners = new Map();
  cdp.ws.addEventListener('message', (m) => {
    const msg = JSON.parse(m.data);
    if (msg.method) for (const fn of listeners.get(msg.method) ?? []) fn(msg.params);
  });
  return {
    send: (method, params) => cdp.send(method, params),
    on: (method, fn) => listeners.set(method, [...(listeners.get(method) ?? []), fn]),
  };
}

// The engine's trace over one call: the renderer's main thread's events, summed by name (ms).
const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute'];
async function start_trace(session) {
  if (!trace) return null;
  const events = [];
  session.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  const done = new Promise((resolve) => session.on('Tracing.tracingComplete', resolve));
  await session.send('Tracing.start', { transferMode: 'ReportEvents', traceConfig: { includedCategories: TRACE_CATEGORIES } });
  return { events, done };
}

async function stop_trace(session, running, into) {
  if (!running) return;
  await session.send('Tracing.end');
  await running.done;
  const main = new Set(running.events.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain')
    .map((e) => `${e.pid}:${e.tid}`));
  const out = new Map();
  for (const e of running.events) {
    if (e.ph !== 'X' || !main.has(`${e.pid}:${e.tid}`) || !e.dur) continue;
    out.set(e.name, (out.get(e.name) ?? 0) + e.dur / 1000);
  }
  into.push(out);
}

function print_traces(title, list) {
  if (!list.length) return;
  const total = new Map();
  for (const times of list) for (const [n, ms] of times) total.set(n, (total.get(n) ?? 0) + ms);
  console.log(`\n## ${title}: the engine's main-thread events from the click to the first frame (ms per call, mean)`);
  for (const [n, ms] of [...total].sort((a, b) => b[1] - a[1]).slice(0, 16)) {
    console.log(`${(ms / list.length).toFixed(1).padStart(8)}  ${n}`);
  }
}

// The sampling profiler over one call of a viewer page (a DevTools session: `send(method, params)`).
async function start_profile(session) {
  if (!profile) return;
  await session.send('Profiler.enable');
  await session.send('Profiler.setSamplingInterval', { interval: 250 });
  await session.send('Profiler.start');
}

// Self time (ms) by function of a DevTools CPU profile; the engine's own entries keep their names.
function self_times(cpu) {
  const key = new Map();
  for (const node of cpu.nodes) {
    const f = node.callFrame;
    const where = f.url ? ` ${path.basename(f.url)}:${f.lineNumber + 1}:${f.columnNumber + 1}` : '';
    key.set(node.id, `${f.functionName || '(anonymous)'}${where}`);
  }
  const out = new Map();
  cpu.samples.forEach((id, i) => out.set(key.get(id), (out.get(key.get(id)) ?? 0) + cpu.timeDeltas[i] / 1000));
  return out;
}

async function stop_profile(session, into) {
  if (!profile) return;
  const { profile: cpu } = await session.send('Profiler.stop');
  await session.send('Profiler.disable');
  into.push(self_times(cpu));
}

const KINDS = { '(idle)': 'idle', '(program)': 'engine (program)', '(garbage collector)': 'garbage collection' };
function print_profiles(title, list) {
  if (!list.length) return;
  const per_call = (name) => list.map((times) => times.get(name) ?? 0);
  const script = list.map((times) => [...times].filter(([n]) => !(n in KINDS) && n !== '(root)').reduce((a, [, ms]) => a + ms, 0));
  console.log(`\n## ${title}: the page's main thread from the click to the first frame (ms per call, median)`);
  for (const [name, kind] of Object.entries(KINDS)) console.log(`${kind}: ${Math.round(median(per_call(name)))}`);
  console.log(`scripts: ${Math.round(median(script))}`);
  const total = new Map();
  for (const times of list) for (const [n, ms] of times) if (!(n in KINDS) && n !== '(root)') total.set(n, (total.get(n) ?? 0) + ms);
  console.log('largest script functions (self time, ms per call, mean):');
  for (const [n, ms] of [...total].sort((a, b) => b[1] - a[1]).slice(0, 12)) {
    console.log(`${(ms / list.length).toFixed(1).padStart(8)}  ${n.slice(0, 120)}`);
  }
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
// Figures by mode and, with --against, the viewer's build ("browser" or "browser <build>").
const figures = { reference: [] };
const steps = {};
const timelines = {};
const profiles = {};
const traces = {};
// Desktop viewers that quit and left the host's session open, by row.
const left_open = {};
const row = (mode, b) => (b.label ? `${mode} ${b.label}` : mode);
for (const mode of ['browser', 'desktop']) {
  for (const b of viewer_builds) {
    figures[row(mode, b)] = [];
    steps[row(mode, b)] = [];
    timelines[row(mode, b)] = [];
    profiles[row(mode, b)] = [];
    traces[row(mode, b)] = [];
  }
}
// The builds in turn, starting with another one each call.
const in_turn = (i) => viewer_builds.map((_, k) => viewer_builds[(i + k) % viewer_builds.length]);
let relay, host, browser, viewer;
const servers = [];
try {
  execFileSync('xsetroot', ['-solid', '#2a9d8f']);
  relay = await Relay.start(dir);
  host = await start_desktop(binary, dir, relay, 'host');
  const saved = await host.invoke('set_static_password', { password: PASSWORD });
  if (!saved.ok) throw new Error(JSON.stringify(saved));
  await host.cdp.eval(stamp_console);
  for (const b of viewer_builds) {
    b.server = await serve_page(b.page_dir);
    servers.push(b.server);
  }
  browser = await launch_chromium();

  for (let i = 0; i < calls; ++i) figures.reference.push(await bare_call(browser));

  for (let i = 0; i < calls; ++i) {
    for (const b of in_turn(i)) {
      const name = row('browser', b);
      const page = await open_viewer(browser, b.server.url, relay);
      try {
        const session = profile || trace ? await page.context().newCDPSession(page) : null;
        await page.evaluate(stamp_console);
        await host.cdp.eval('window.__lines.length = 0');
        const since = Date.now();
        const tracing = await start_trace(session);
        await start_profile(session);
        await page.evaluate(probes.connect(host.id, PASSWORD));
        if (profile || trace) await page.waitForFunction(probes.first_frame_ms, null, { timeout: LONG, polling: 10 });
        await stop_profile(session, profiles[name]);
        await stop_trace(session, tracing, traces[name]);
        await page.waitForFunction(`(${probes.frames}) > 5`, null, { timeout: LONG });
        figures[name].push(await page.evaluate(probes.first_frame_ms));
        steps[name].push(steps_of(await page.evaluate(wall_marks), await page.evaluate('window.__lines'),
                                  await host.cdp.eval('window.__lines')));
        if (timeline) {
          timelines[name].push([await page.evaluate(wall_marks), [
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
  }

  // Each desktop call from a viewer program started for it, as a user starts it and connects.
  for (let i = 0; i < calls; ++i) {
    for (const b of in_turn(i)) {
      const name = row('desktop', b);
      viewer = await start_desktop(b.binary, dir, relay, `viewer-${name.replace(/\W+/g, '-')}-${i}`);
      await viewer.cdp.eval(stamp_console);
      // A person takes longer than this to type an ID and a password into a program just started.
      await sleep(2_000);
      await host.cdp.eval('window.__lines.length = 0');
      const since = Date.now();
      const session = desktop_session(viewer.cdp);
      const tracing = await start_trace(session);
      await start_profile(session);
      await viewer.cdp.eval(probes.connect(host.id, PASSWORD));
      if (profile || trace) await soon('the first frame', async () => (await viewer.cdp.eval(probes.first_frame_ms)) > 0);
      await stop_profile(session, profiles[name]);
      await stop_trace(session, tracing, traces[name]);
      await waitFor('frames', async () => (await viewer.cdp.eval(probes.frames)) > 5, LONG);
      figures[name].push(await viewer.cdp.eval(probes.first_frame_ms));
      steps[name].push(steps_of(await viewer.cdp.eval(wall_marks), await viewer.cdp.eval('window.__lines'),
                                await host.cdp.eval('window.__lines')));
      if (timeline) {
        timelines[name].push([await viewer.cdp.eval(wall_marks), [
          ['viewer', await viewer.cdp.eval('window.__lines')],
          ['host-pg', await host.cdp.eval('window.__lines')],
          ['host', process_lines(host.output, since)],
        ]]);
      }
      await host.cdp.eval('window.__lines.length = 0');
      await viewer.stop();
      viewer = null;
      // A viewer that quits tells the host; one that did not leaves the host's session open, and the
      // next call would pay for its close: the bench ends it, so that every call meets an idle host.
      await sleep(1_500);
      const host_lines = await host.cdp.eval('window.__lines');
      if (!host_lines.some(([, text]) => text.includes('狀態變更: closed'))) {
        left_open[name] = (left_open[name] ?? 0) + 1;
        await host.invoke('disconnect_active_webrtc_session');
        await sleep(1_000);
      }
    }
  }
} finally {
  await viewer?.stop();
  await browser?.close();
  for (const server of servers) server.close();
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
for (const [mode, list] of Object.entries(profiles)) print_profiles(mode, list);
for (const [mode, list] of Object.entries(traces)) print_traces(mode, list);

console.log('\n## connect to first frame (ms)');
console.log('| | calls | median | each |');
console.log('|---|---|---|---|');
for (const [name, xs] of Object.entries(figures)) {
  console.log(`| ${name} | ${xs.length} | ${Math.round(median(xs))} | ${round(xs).join(', ')} |`);
}
const ref = median(figures.reference);
const ratios = Object.entries(figures).filter(([name]) => name !== 'reference');
console.log(`\nratio to the reference (median / median): ${ratios.map(([name, xs]) => `${name} ${(median(xs) / ref).toFixed(2)}`).join(', ')}`);

for (const [name, n] of Object.entries(left_open)) console.log(`${name}: ${n} of ${calls} viewers quit without ending the host's session`);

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
