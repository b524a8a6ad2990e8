// Calls on an impaired network, against Chromium calling Chromium through the same impairer in the
// same run. Inside scripts/ci-env (Xvfb 1920x1080) and a network namespace of its own
// (tests/e2e/in_netns.sh): the real ovra_desktop as host, the test signaling relay, a TURN relay
// (coturn) with the user-space impairer in front of it, and headless Chromium with the built page as
// the viewer, made to use the relay alone (its every packet crosses the impairer). The reference is
// two peer connections of one Chromium page, the viewer's end relay-only through the same impairer,
// a 1920x1080 canvas as the host's screen and data channels as the file's lanes.
// For each link (clean; 1% and 5% loss each way with 50 ms each way):
//   (a) glass to glass: a colour change of the host's screen (xsetroot) to the viewer's first frame
//       showing it, 30 changes; the reference changes its canvas;
//   (b) full motion for <seconds>: the viewer's decoded frames per second (main video) and its
//       longest gap between frames shown; motion is bench_media_motion on the host's display, and
//       the same speckle redrawn 30 times a second on the reference's canvas;
//   (c) a <MiB> file from the viewer to the host: dropped on the page and sent with its queue's
//       Transfer, until the page shows it saved, its SHA-256 then checked against the source; the
//       reference sends the same file's bytes over three lanes with the page's water marks (above
//       256 KiB a lane waits until it is below 64 KiB), counted on arrival. A transfer still going
//       after <cap> minutes is stopped; its rate is then the share done by the cap.
//   node network_bench.mjs <build> [--mib 100] [--seconds 20] [--cap 12] [--links clean,delay,1,5] [--parts g2g,motion,file] [--only ours|chromium]
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { Relay, launch_chromium, open_viewer, probes, scratch_dir, serve_page, sleep, start_desktop, waitFor } from '../../tests/e2e/harness.mjs';
import { BOX, browser_drop, MiB, sha256, write_random_file } from '../../tests/e2e/transfer_page.mjs';
import { CALL_STATS, start_relay_path, viewer_peers_script } from '../../tests/e2e/relay_path.mjs';

const { values: opts, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    mib: { type: 'string', default: '100' },
    seconds: { type: 'string', default: '20' },
    cap: { type: 'string', default: '12' },
    links: { type: 'string', default: 'clean,1,5' },
    parts: { type: 'string', default: 'g2g,motion,file' },
    only: { type: 'string', default: '' },
  },
});
const build = path.resolve(positionals[0] ?? 'build');
const size = Number(opts.mib) * MiB;
const seconds = Number(opts.seconds);
const cap_ms = Number(opts.cap) * 60_000;
const parts = new Set(opts.parts.split(','));
const LINKS = {
  direct: { name: 'the TURN relay alone, no impairer', loss: 0, delay: 0, direct: true },
  clean: { name: 'clean', loss: 0, delay: 0 },
  delay: { name: '50 ms each way', loss: 0, delay: 50 },
  1: { name: '1% loss, 50 ms each way', loss: 0.01, delay: 50 },
  5: { name: '5% loss, 50 ms each way', loss: 0.05, delay: 50 },
};
const links = opts.links.split(',').map((k) => LINKS[k]);
const sides = opts.only ? [opts.only] : ['ours', 'chromium'];
const PASSWORD = 'bench-pass-42';
const W = 1920;
const H = 1080;
const BACKGROUND = '#203040';
const COLOURS = [[0xc0, 0x40, 0x20], [0x20, 0xa0, 0x60]];
const hex = (c) => '#' + c.map((x) => x.toString(16).padStart(2, '0')).join('');

// UDP datagrams the namespace's sockets dropped for want of room in their receive buffers, by the
// program owning the socket (the impairer, the TURN relay, the host, the browser): loss that the
// impairer did not make.
function udp_buffer_drops() {
  const owners = new Map(); // socket inode -> program
  for (const pid of fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e))) {
    try {
      const comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
        const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
        if (m) owners.set(m[1], comm);
      }
    } catch {
      // gone meanwhile
    }
  }
  const drops = {};
  for (const file of ['/proc/net/udp', '/proc/net/udp6']) {
    for (const row of fs.readFileSync(file, 'utf8').trim().split('\n').slice(1)) {
      const cols = row.trim().split(/\s+/);
      const n = Number(cols.at(-1));
      if (n > 0) {
        const who = owners.get(cols[9]) ?? 'closed';
        drops[who] = (drops[who] ?? 0) + n;
      }
    }
  }
  return drops;
}
const drops_since = (before, after) =>
  Object.entries(after).map(([who, n]) => [who, n - (before[who] ?? 0)]).filter(([, n]) => n > 0).map(([who, n]) => `${who} ${n}`).join(', ');

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil(xs.length * 0.95) - 1)];
const now_epoch = () => performance.timeOrigin + performance.now();

// In a page: the colour watch on a video, the frame counter of full motion, and the reference call.
function page_tools() {
  // Resolves with the epoch time of the first frame of `video` whose corner is near `rgb`.
  window.watch_colour = (video, rgb) => new Promise((resolve) => {
    const c = document.createElement('canvas');
    c.width = 1;
    c.height = 1;
    const g = c.getContext('2d', { willReadFrequently: true });
    const give_up = setTimeout(() => resolve(NaN), 8000);
    const look = (now) => {
      // Near the bottom-right corner, clear of the host program's own window.
      g.drawImage(video, video.videoWidth * 0.97, video.videoHeight * 0.97, 1, 1, 0, 0, 1, 1);
      const d = g.getImageData(0, 0, 1, 1).data;
      if (rgb.every((x, i) => Math.abs(d[i] - x) < 24)) {
        clearTimeout(give_up);
        resolve(performance.timeOrigin + now);
      } else {
        video.requestVideoFrameCallback(look);
      }
    };
    video.requestVideoFrameCallback(look);
  });
  // Counts the frames `video` shows until stopped: {shown, longest gap in ms}.
  window.count_frames = (video) => {
    const out = { shown: 0, longest: 0, last: 0, on: true };
    const frame = (now) => {
      if (out.last) out.longest = Math.max(out.longest, now - out.last);
      out.last = now;
      out.shown++;
      if (out.on) video.requestVideoFrameCallback(frame);
    };
    video.requestVideoFrameCallback(frame);
    return () => {
      out.on = false;
      if (out.last) out.longest = Math.max(out.longest, performance.now() - out.last);
      return { shown: out.shown, longest: out.longest };
    };
  };
  // Chromium calling Chromium: `host` sends a 1920x1080 canvas (H.264) and takes the viewer's data
  // channels; `viewer` offers, as the page does, and reaches `host` through `turn` alone.
  window.reference = {
    async call(turn) {
      const canvas = document.createElement('canvas');
      canvas.width = 1920;
      canvas.height = 1080;
      const g = canvas.getContext('2d');
      this.colour = '#203040';
      const paint = () => {
        g.fillStyle = this.colour;
        g.fillRect(0, 0, canvas.width, canvas.height);
      };
      this.set_colour = (c) => {
        this.colour = c;
        paint();
      };
      // The speckle of bench_media_motion: every 16th pixel's first channel random, each frame.
      const speckle = g.createImageData(canvas.width, canvas.height);
      for (let i = 3; i < speckle.data.length; i += 4) speckle.data[i] = 255;
      this.motion = (on) => {
        this.moving = on;
      };
      this.timer = setInterval(() => {
        if (!this.moving) return paint();
        for (let i = 0; i < speckle.data.length; i += 64) speckle.data[i] = (Math.random() * 256) | 0;
        g.putImageData(speckle, 0, 0);
      }, 33);
      paint();
      const stream = canvas.captureStream(30);
      const host = new RTCPeerConnection();
      const viewer = new RTCPeerConnection({ iceServers: [turn], iceTransportPolicy: 'relay' });
      this.host = host;
      this.viewer = viewer;
      host.onicecandidate = (e) => e.candidate && viewer.addIceCandidate(e.candidate);
      viewer.onicecandidate = (e) => e.candidate && host.addIceCandidate(e.candidate);
      const t = viewer.addTransceiver('video', { direction: 'recvonly' });
      t.setCodecPreferences(RTCRtpReceiver.getCapabilities('video').codecs.filter((c) => c.mimeType === 'video/H264' &&
        /packetization-mode=1/.test(c.sdpFmtpLine) && /42e01f/.test(c.sdpFmtpLine)));
      this.lanes = [0, 1, 2].map((k) => viewer.createDataChannel(`file-transfer-data-${k}`, { ordered: true }));
      this.arrived = 0;
      host.ondatachannel = (e) => {
        e.channel.binaryType = 'arraybuffer';
        e.channel.onmessage = (m) => {
          this.arrived += m.data.byteLength;
          if (this.arrived >= this.expected) this.done?.();
        };
      };
      const shown = new Promise((resolve) => {
        viewer.ontrack = (e) => {
          const v = document.createElement('video');
          v.muted = true;
          v.autoplay = true;
          v.srcObject = new MediaStream([e.track]);
          document.body.append(v);
          this.video = v;
          v.requestVideoFrameCallback(resolve);
        };
      });
      const offer = await viewer.createOffer();
      await viewer.setLocalDescription(offer);
      await host.setRemoteDescription(offer);
      const [sending] = host.getTransceivers();
      sending.direction = 'sendonly';
      await sending.sender.replaceTrack(stream.getVideoTracks()[0]);
      sending.sender.setStreams(stream);
      const answer = await host.createAnswer();
      await host.setLocalDescription(answer);
      await viewer.setRemoteDescription(answer);
      await Promise.all(this.lanes.map((lane) => (lane.readyState === 'open' ? null : new Promise((r) => (lane.onopen = r)))));
      await shown;
    },
    // Sends the file's bytes over the lanes in 61,440-byte messages, round robin, with the page's
    // water marks; resolves with the ms from the first send to the last byte's arrival, or, after
    // `cap_ms`, with the bytes arrived.
    async send(file, cap_ms) {
      this.expected = file.size;
      this.arrived = 0;
      const arrived = new Promise((resolve) => (this.done = resolve));
      const t0 = performance.now();
      const MESSAGE = 61_440;
      let k = 0;
      for (let at = 0; at < file.size; at += MESSAGE) {
        if (performance.now() - t0 > cap_ms) return { ms: NaN, arrived: this.arrived };
        const lane = this.lanes[k++ % 3];
        lane.send(await file.slice(at, at + MESSAGE).arrayBuffer());
        if (lane.bufferedAmount > 256 * 1024) {
          lane.bufferedAmountLowThreshold = 64 * 1024;
          await new Promise((resolve) => {
            lane.onbufferedamountlow = resolve;
            setTimeout(resolve, 1000);
          });
        }
      }
      const left = cap_ms - (performance.now() - t0);
      const ok = await Promise.race([arrived.then(() => true), new Promise((r) => setTimeout(() => r(false), Math.max(0, left)))]);
      return ok ? { ms: performance.now() - t0, arrived: this.arrived } : { ms: NaN, arrived: this.arrived };
    },
    stats: async () => {
      let out = null;
      (await window.reference.viewer.getStats()).forEach((s) => {
        if (s.type === 'inbound-rtp' && s.kind === 'video') out = { framesDecoded: s.framesDecoded ?? 0 };
      });
      return out;
    },
    hang_up() {
      clearInterval(this.timer);
      this.host.close();
      this.viewer.close();
      this.video?.remove();
    },
  };
}

const dir = scratch_dir('ovra-network-bench-');
const source = path.join(dir, 'source.bin');
if (parts.has('file')) write_random_file(source, size);
// A name per transfer (hard links to the source), so that no transfer resumes another's partial file.
let named_count = 0;
const named = () => {
  const file = path.join(dir, 'out', `file-${++named_count}.bin`);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.linkSync(source, file);
  return file;
};
execFileSync('xsetroot', ['-solid', BACKGROUND]);
const relay = await Relay.start(dir);
const relay_path = await start_relay_path(dir);
const host = await start_desktop(path.join(build, 'desktop/ovra_desktop'), dir, relay, 'host');
const received_dir = path.join(dir, 'host', 'home', 'Downloads', 'ovra-transfers');
const server = await serve_page(path.join(build, 'desktop/assets/page'));
fs.mkdirSync(path.join(dir, 'blank'));
fs.writeFileSync(path.join(dir, 'blank', 'index.html'), '<!doctype html><title>reference</title>');
const blank = await serve_page(path.join(dir, 'blank'));
const browser = await launch_chromium();
let motion = null;
const results = [];

function start_motion() {
  motion = spawn(path.join(build, 'bench/media/bench_media_motion'), [String(W), String(H)], { stdio: 'ignore' });
}
function stop_motion() {
  motion?.kill('SIGKILL');
  motion = null;
}

// The figures of one side on one link; `side` gives: eval (in its page), video (an expression for its
// video element), colour (a change of the screen), motion (on/off), frames_decoded, send_file.
async function measure(side) {
  const out = {};
  const drops = udp_buffer_drops();
  if (parts.has('g2g')) {
    const shown = [];
    for (let i = 0; i < 30; i++) {
      const c = COLOURS[i % 2];
      const seen = side.eval(`window.watch_colour(${side.video}, ${JSON.stringify(c)})`);
      await sleep(20);
      const t0 = now_epoch();
      await side.colour(hex(c));
      const t = await seen;
      if (!Number.isNaN(t)) shown.push(t - t0);
      await sleep(150 + Math.random() * 100);
    }
    await side.colour(BACKGROUND);
    Object.assign(out, { g2g_median: median(shown), g2g_p95: p95(shown), g2g_seen: shown.length });
  }
  if (parts.has('motion')) {
    await side.motion(true);
    await sleep(2000);
    const d0 = await side.frames_decoded();
    await side.eval(`(window.__stop_count = window.count_frames(${side.video}), true)`);
    const t0 = performance.now();
    await sleep(seconds * 1000);
    const counted = await side.eval('window.__stop_count()');
    const d1 = await side.frames_decoded();
    out.fps = ((d1 - d0) * 1000) / (performance.now() - t0);
    out.longest_gap = counted.longest;
    await side.motion(false);
  }
  if (parts.has('file')) Object.assign(out, await side.send_file(named()));
  // Read while the side's sockets are still open.
  out.buffer_drops = drops_since(drops, udp_buffer_drops());
  return out;
}

// The viewer's relay entry on `link`.
const turn_of = (link) => (link.direct ? relay_path.direct('udp') : relay_path.impaired());

async function ours(link) {
  const page = await open_viewer(browser, server.url, relay, viewer_peers_script([turn_of(link)]));
  try {
    await page.evaluate(page_tools);
    await page.evaluate(probes.connect(host.id, PASSWORD));
    await page.waitForFunction(probes.label + " === 'Connected (P2P)'", null, { timeout: 120_000 });
    await page.waitForFunction(`(${probes.frames}) > 5`, null, { timeout: 120_000 });
    await sleep(2000);
    const out = await measure({
      eval: (e) => page.evaluate(e),
      video: `document.getElementById('remote-video')`,
      colour: async (h) => execFileSync('xsetroot', ['-solid', h]),
      motion: async (on) => (on ? start_motion() : stop_motion()),
      frames_decoded: async () => (await page.evaluate(CALL_STATS)).video.framesDecoded,
      send_file: async (file) => {
        const name = path.basename(file);
        const began = Date.now();
        await browser_drop(page, file);
        let box;
        while (Date.now() - began < cap_ms) {
          box = await page.evaluate(BOX);
          if (box.status === 'complete' && box.title.endsWith(`: ${name}`)) break;
          await sleep(250);
        }
        const ms = Date.now() - began;
        const done = box?.status === 'complete';
        const saved = path.join(received_dir, name);
        const identical = done ? (await sha256(saved)) === (await sha256(file)) : null;
        if (!done) console.log(`    (${link.name}: the page's box after ${(ms / 60000).toFixed(1)} min: ${JSON.stringify(box)})`);
        // An unfinished transfer's rate is what the host holds by the cap (its partial files).
        const held = () => fs.readdirSync(received_dir).filter((f) => f.endsWith('.part'))
          .reduce((sum, f) => sum + fs.statSync(path.join(received_dir, f)).size, 0);
        const file_done = done ? 1 : held() / size;
        return { file_rate: (file_done * size) / MiB / (ms / 1000), file_done, identical, file_ms: ms };
      },
    });
    // How often the page gave up on the call and called again (each one restarts a transfer).
    const rebuilt = page.lines.filter((l) => l.includes('Rebuilding stalled interactive transport'));
    for (const l of rebuilt) console.log(`    (${link.name}: ${l})`);
    out.rebuilds = rebuilt.length;
    return out;
  } finally {
    await page.close_all();
    fs.rmSync(received_dir, { recursive: true, force: true });
  }
}

async function reference(link) {
  const context = await browser.newContext();
  const page = await context.newPage();
  try {
    await page.goto(blank.url);
    await page.evaluate(page_tools);
    await page.evaluate((turn) => window.reference.call(turn), turn_of(link));
    await sleep(2000);
    return await measure({
      eval: (e) => page.evaluate(e),
      video: 'window.reference.video',
      colour: (h) => page.evaluate((c) => window.reference.set_colour(c), h),
      motion: (on) => page.evaluate((m) => window.reference.motion(m), on),
      frames_decoded: async () => (await page.evaluate(() => window.reference.stats())).framesDecoded,
      send_file: async (file) => {
        await page.evaluate(() => {
          const input = document.createElement('input');
          input.type = 'file';
          input.id = 'bench-file';
          document.body.append(input);
        });
        await page.setInputFiles('#bench-file', file);
        const r = await page.evaluate((cap) => window.reference.send(document.getElementById('bench-file').files[0], cap), cap_ms);
        const ms = Number.isNaN(r.ms) ? cap_ms : r.ms;
        return { file_rate: r.arrived / MiB / (ms / 1000), file_done: r.arrived / size, identical: null, file_ms: ms };
      },
    });
  } finally {
    await page.evaluate(() => window.reference?.hang_up()).catch(() => undefined);
    await context.close();
  }
}

try {
  await host.invoke('set_static_password', { password: PASSWORD });
  for (const link of links) {
    await relay_path.impairer.set(link.loss, link.delay);
    for (const side of sides) {
      const before = await relay_path.impairer.stats();
      const began = Date.now();
      const r = side === 'ours' ? await ours(link) : await reference(link);
      const after = await relay_path.impairer.stats();
      const lost = (d) => `${after[d].lost - before[d].lost}/${after[d].in - before[d].in}`;
      results.push({ link: link.name, side, ...r, lost_up: lost('up'), lost_down: lost('down') });
      console.log(`${link.name}, ${side} (${((Date.now() - began) / 1000).toFixed(0)} s): ${JSON.stringify(results.at(-1))}`);
    }
  }
} finally {
  stop_motion();
  await browser.close();
  server.close();
  blank.close();
  await host.stop();
  await relay_path.stop();
  await relay.kill();
  fs.rmSync(dir, { recursive: true, force: true });
}

const f1 = (x) => (x === undefined || Number.isNaN(x) ? '-' : x.toFixed(1));
const f2 = (x) => (x === undefined || Number.isNaN(x) ? '-' : x.toFixed(2));
const f0 = (x) => (x === undefined || Number.isNaN(x) ? '-' : x.toFixed(0));
console.log('');
console.log(`| link | side | decoded fps (${seconds} s full motion) | longest freeze ms | glass to glass median / p95 ms | ${Number(opts.mib)} MiB viewer -> host MiB/s | done | SHA-256 | calls rebuilt | lost by the impairer up / down | dropped by full socket buffers |`);
console.log('|---|---|---|---|---|---|---|---|---|---|---|');
for (const r of results) {
  const sha = r.identical === null || r.identical === undefined ? '' : r.identical ? 'identical' : 'DIFFERENT';
  console.log(`| ${r.link} | ${r.side === 'ours' ? 'ovra_desktop + page' : 'Chromium to Chromium'} | ${f1(r.fps)} | ${f0(r.longest_gap)} | ` +
    `${f0(r.g2g_median)} / ${f0(r.g2g_p95)} | ${f2(r.file_rate)} | ${r.file_done === undefined ? '' : (100 * r.file_done).toFixed(0) + '%'} | ${sha} | ` +
    `${r.rebuilds ?? ''} | ${r.lost_up} / ${r.lost_down} | ${r.buffer_drops || 0} |`);
}
const clean = results.find((r) => r.link === 'clean' && r.side === 'ours');
for (const link of links.filter((l) => l.loss > 0)) {
  const o = results.find((r) => r.link === link.name && r.side === 'ours');
  const c = results.find((r) => r.link === link.name && r.side === 'chromium');
  if (!o) continue;
  const goals = [];
  if (o.fps !== undefined) goals.push(`fps ${f1(o.fps)} (goal >= 20), longest gap ${f0(o.longest_gap)} ms (goal <= 1000)`);
  if (o.g2g_median !== undefined && clean?.g2g_median !== undefined) {
    goals.push(`glass to glass median ${f0(o.g2g_median)} ms against 1.2 x clean + ${link.delay} ms = ${f0(1.2 * clean.g2g_median + link.delay)} ms`);
  }
  if (o.file_rate !== undefined && c?.file_rate !== undefined) {
    const file = o.identical === null ? `unfinished at the cap (${(100 * o.file_done).toFixed(0)}%)` : o.identical ? 'identical' : 'NOT identical';
    goals.push(`file ${file}, rate / Chromium's ${(o.file_rate / c.file_rate).toFixed(2)} (goal >= 0.9)`);
  }
  console.log(`${link.name}: ${goals.join('; ')}`);
}
