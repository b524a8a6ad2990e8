// Pieces of the call tests: the signaling relay with a CA made for the run, a static server for
// the built page, ovra_desktop instances (host or desktop viewer) driven over the DevTools protocol,
// and headless Chromium as the browser viewer. Every process started here is stopped by its owner.
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { Desktop, forgetStoredPassword, sleep, waitFor } from '../integration/shell_e2e/desktop_driver.mjs';
import { requireComponent } from '../support/components.mjs';

export { chromium, forgetStoredPassword, sleep, waitFor };

const here = path.dirname(fileURLToPath(import.meta.url));
const relay_dir = path.resolve(here, '../../tools/relay');

// What a call test needs: the display of scripts/ci-env, the namespace of in_netns.sh, the program and
// the built page. `skip` is the reason to skip (a failure in CI, where all of it is provided).
export function call_test_environment() {
  const binary = process.env.OVRA_DESKTOP;
  const page_dir = process.env.OVRA_PAGE_DIR;
  const why_not =
    !process.env.DISPLAY ? 'no X display (run inside scripts/ci-env)'
    : process.env.OVRA_E2E_NETNS !== '1' ? 'not inside the test network namespace (run through tests/e2e/in_netns.sh)'
    : !binary || !page_dir ? 'OVRA_DESKTOP and OVRA_PAGE_DIR are not set'
    : false;
  return { binary, page_dir, skip: requireComponent(why_not) };
}

export function scratch_dir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// The relay on 127.0.0.1 with a certificate of a CA made for this run. `logins`: every login it
// took, {id, at} (at: Date.now()).
export class Relay {
  static async start(dir, port = 0) {
    const certs = path.join(dir, 'certs');
    if (!fs.existsSync(path.join(certs, 'ca.pem'))) execFileSync('bash', [path.join(relay_dir, 'make-test-certs.sh'), certs]);
    const proc = spawn(process.execPath, [path.join(relay_dir, 'relay.mjs'), '--cert', path.join(certs, 'server.pem'),
      '--key', path.join(certs, 'server.key'), '--host', '127.0.0.1', '--port', String(port), '--trace'], { stdio: ['ignore', 'pipe', 'inherit'] });
    const relay = new Relay(proc, path.join(certs, 'ca.pem'));
    relay.port = await new Promise((resolve, reject) => {
      createInterface({ input: proc.stdout }).on('line', (line) => {
        const listening = /^listening (\d+)$/.exec(line);
        if (listening) resolve(Number(listening[1]));
        const recv = /^recv \d+ (.*)$/.exec(line);
        if (!recv) return;
        try {
          const message = JSON.parse(JSON.parse(recv[1]));
          if (message?.type === 'login') relay.logins.push({ id: message.id, at: Date.now() });
        } catch {
          // not JSON: the relay drops it too
        }
      });
      proc.once('exit', (code) => reject(new Error(`relay ended (${code})`)));
    });
    return relay;
  }
  constructor(proc, ca) {
    this.proc = proc;
    this.ca = ca;
    this.logins = [];
    this.exited = once(proc, 'exit');
  }
  get url() {
    return `wss://127.0.0.1:${this.port}/ws`;
  }
  async kill() {
    this.proc.kill('SIGKILL');
    await this.exited;
  }
}

// Serves the built page over http on 127.0.0.1 (a secure context, as the page expects).
export async function serve_page(root) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json' };
  const server = http.createServer((req, res) => {
    const url = decodeURIComponent((req.url ?? '/').split('?')[0]);
    const file = path.join(root, url === '/' ? 'index.html' : path.normalize(url).replace(/^(\.\.[/\\])+/, ''));
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404);
        res.end();
        return;
      }
      res.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
      res.end(data);
    });
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { url: `http://127.0.0.1:${server.address().port}/index.html`, close: () => server.close() };
}

// An ovra_desktop with a HOME of its own, logged in to the relay ({url, ca}). `env`: more settings;
// `machine`: the other machine it runs on (two_machines.mjs), else this one.
export async function start_desktop(binary, dir, relay, name, { env: more = {}, machine = null } = {}) {
  const home = path.join(dir, name);
  const sub = (p, mode = 0o755) => {
    const full = path.join(home, p);
    fs.mkdirSync(full, { recursive: true, mode });
    return full;
  };
  const env = {
    ...process.env,
    HOME: sub('home'),
    XDG_CONFIG_HOME: sub('config'),
    XDG_DATA_HOME: sub('data'),
    XDG_CACHE_HOME: sub('cache'),
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_CHROMIUM_FLAGS:
      '--disable-background-networking --disable-component-update --disable-features=WebRtcHideLocalIpsWithMdns ' +
      '--autoplay-policy=no-user-gesture-required',
    OVRA_SIGNALING_URL: relay.url,
    SSL_CERT_FILE: relay.ca,
    OVRA_STUN_URLS: '',
    NO_AT_BRIDGE: '1',
    ...more,
  };
  const d = await Desktop.start(binary, env, { machine });
  d.invoke = (cmd, args = {}) => d.cdp.settle(`window.__OVRA_IPC__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
  d.id = await waitFor(`${name}'s device ID`, () => d.cdp.eval(`localStorage.getItem('ovra_my_id')`));
  await waitFor(`${name} online`, () =>
    d.cdp.eval(`document.getElementById('val-signaling-status').classList.contains('status-active')`),
  );
  return d;
}

// Stops what a call test started (any of them may be missing): the browser, the page server, the
// host (whose stored password, in the test environment's keyring, goes with it), the relay, and the
// scratch folder.
export async function stop_call_test({ browser, server, host, relay, dir }) {
  await browser?.close();
  server?.close();
  await host?.stop();
  if (host) forgetStoredPassword();
  await relay?.kill();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
}

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--allow-loopback-in-peer-connection',
  '--disable-features=WebRtcHideLocalIpsWithMdns',
  '--autoplay-policy=no-user-gesture-required',
];

// `executable`: Debian's Chromium, or a script that starts it elsewhere (on a second machine).
export async function launch_chromium(executable = '/usr/bin/chromium') {
  return chromium.launch({ executablePath: executable, args: CHROMIUM_ARGS });
}

// A browser viewer page: signaling through the relay, alerts recorded and dismissed. `init`: a
// function the test runs in the page before its scripts (the test's own instruments);
// `context_options`: more options of the browser context (touch, say).
export async function open_viewer(browser, page_url, relay, init = null, context_options = {}) {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 720 }, ...context_options });
  const page = await context.newPage();
  page.alerts = [];
  page.lines = [];
  page.on('dialog', (dialog) => {
    page.alerts.push(dialog.message());
    dialog.accept().catch(() => undefined);
  });
  page.on('console', (m) => page.lines.push(m.text()));
  await page.addInitScript((url) => {
    window.__SIGNALING_URL__ = url;
  }, relay.url);
  if (init) await page.addInitScript(init);
  await page.goto(page_url);
  await page.waitForFunction(() => document.getElementById('val-signaling-status')?.classList.contains('status-active'));
  page.close_all = () => context.close();
  return page;
}

// Page-side probes, evaluated in either kind of viewer (browser page or desktop page).
export const probes = {
  // Fills the connect form, notes the time and watches for the first video frame and the labels.
  connect: (id, pin) => `(() => {
    const v = document.getElementById('remote-video');
    const label = document.getElementById('txt-btn-connect');
    window.__probe = { labels: [] };
    new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach((n) => window.__probe.labels.push(n.textContent))))
      .observe(label, { childList: true });
    // The first frame: the earliest of the engine's video-frame callback (the time the frame went to
    // the screen), the element's first size (a frame was decoded) and an animation frame that sees a
    // decoded frame; armed as soon as the element has a stream, whatever order the call shows it in.
    const seen = (t) => { if (!window.__probe.first_frame || t < window.__probe.first_frame) window.__probe.first_frame = t; };
    const poll = () => (v.getVideoPlaybackQuality().totalVideoFrames > 0 ? seen(performance.now()) : requestAnimationFrame(poll));
    v.addEventListener('resize', () => { if (v.videoWidth > 0) seen(performance.now()); });
    const arm = () => {
      if (!v.srcObject) return setTimeout(arm, 5);
      v.requestVideoFrameCallback?.((now, meta) => seen(meta?.presentationTime ?? now));
      poll();
    };
    arm();
    document.getElementById('remote-id-input').value = ${JSON.stringify(id)};
    document.getElementById('access-pin-input').value = ${JSON.stringify(pin)};
    window.__probe.clicked = performance.now();
    document.getElementById('btn-connect').click();
    return true;
  })()`,
  first_frame_ms: `window.__probe && window.__probe.first_frame ? window.__probe.first_frame - window.__probe.clicked : 0`,
  label: `document.getElementById('txt-btn-connect').textContent`,
  labels: `window.__probe.labels`,
  on_dashboard: `document.getElementById('remote-video-container').style.display === 'none'`,
  frames: `document.getElementById('remote-video').getVideoPlaybackQuality().totalVideoFrames`,
  // The colour of the video at a point given as fractions of its width and height.
  pixel: (fx, fy) => `(() => {
    const v = document.getElementById('remote-video');
    if (!v.videoWidth) return null;
    const c = document.createElement('canvas');
    c.width = v.videoWidth;
    c.height = v.videoHeight;
    const g = c.getContext('2d');
    g.drawImage(v, 0, 0);
    const d = g.getImageData(Math.floor(v.videoWidth * ${fx}), Math.floor(v.videoHeight * ${fy}), 1, 1).data;
    return [d[0], d[1], d[2], v.videoWidth, v.videoHeight];
  })()`,
  // The loudness of the remote sound as the page plays it (RMS over 100 ms).
  audio_level: `(async () => {
    const a = document.getElementById('remote-audio');
    if (!a || !a.srcObject || a.paused) return -1;
    const ctx = window.__probe_audio ?? (window.__probe_audio = new AudioContext());
    await ctx.resume();
    const src = ctx.createMediaStreamSource(a.srcObject);
    const an = ctx.createAnalyser();
    src.connect(an);
    const buf = new Float32Array(an.fftSize);
    let peak = 0;
    for (let i = 0; i < 10; i++) {
      await new Promise((r) => setTimeout(r, 100));
      an.getFloatTimeDomainData(buf);
      peak = Math.max(peak, Math.sqrt(buf.reduce((s, x) => s + x * x, 0) / buf.length));
    }
    src.disconnect();
    return a.muted ? -2 : peak;
  })()`,
};

// A steady tone into the host's default sound output (the null sink), until stopped.
export function play_tone(env = process.env) {
  const proc = spawn('pacat', ['--playback', '--format=s16le', '--rate=48000', '--channels=2', '--latency-msec=100'], {
    env,
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  const frames = 4800;
  const chunk = Buffer.alloc(frames * 4);
  let phase = 0;
  const fill = () => {
    for (let i = 0; i < frames; i++) {
      const s = Math.round(Math.sin(phase) * 12000);
      phase += (2 * Math.PI * 440) / 48000;
      chunk.writeInt16LE(s, i * 4);
      chunk.writeInt16LE(s, i * 4 + 2);
    }
    return Buffer.from(chunk);
  };
  const timer = setInterval(() => {
    if (proc.stdin.writable) proc.stdin.write(fill());
  }, 100);
  proc.stdin.on('error', () => undefined);
  return {
    stop: async () => {
      clearInterval(timer);
      proc.kill('SIGTERM');
      await once(proc, 'exit').catch(() => undefined);
    },
  };
}

// An outage of the path between the peers, as a real network gives one: every packet that arrives
// from an address of the namespace other than loopback is silently lost, UDP and TCP, IPv4 and IPv6
// link-local alike, so no candidate pair survives it (ICE also gathers TCP and link-local ones).
// Dropping on input keeps the senders unaware, as on a real network; a drop on output would fail
// their sends at once, which the peers notice in ways a real outage never shows. The signaling relay
// and the page server listen on loopback and stay reachable.
export function block_media() {
  execFileSync('nft', ['-f', '-'], {
    input:
      'table inet ovra_block {\n chain in { type filter hook input priority 0;\n' +
      '  ip saddr 127.0.0.0/8 accept; ip6 saddr ::1 accept; drop; }\n}\n',
  });
}
export function unblock_media() {
  execFileSync('nft', ['delete', 'table', 'inet', 'ovra_block']);
}

// The resident memory of a process, in MiB.
export function rss_mib(pid) {
  return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
}
