// Host session benchmarks on the 1920x1080 display of scripts/ci-env, inside a network namespace of
// their own (tests/e2e/in_netns.sh): the real ovra_desktop as host, the test relay, headless Chromium
// as the viewer (the bare call recipe of the session tests). Each figure comes with a reference
// measured in the same run:
//   (a) offer to answer and offer to the viewer's first decoded frame, against Chromium answering
//       the same offer itself with a 1920x1080 canvas track (H.264);
//   (b) glass to glass: a colour change of the whole host display, and of a window-sized box on it,
//       to the viewer's first frame showing it, stage by stage, against the same change of the
//       reference's canvas;
// (The host's CPU in a full-motion session against the bare pipeline is cpu_bench.mjs.)
//   node session_bench.mjs <build-dir> [rounds] [samples, 0: (a) only] [host program, default <build-dir>/desktop/ovra_desktop]
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { CHROMIUM_ARGS, Relay, chromium, scratch_dir, serve_page, sleep, start_desktop, waitFor } from '../../tests/e2e/harness.mjs';
import { viewer_script } from '../../tests/e2e/session_viewer.mjs';

const build = path.resolve(process.argv[2] ?? 'build');
const rounds = Number(process.argv[3] ?? 8);
const samples = Number(process.argv[4] ?? 30);
const host_program = path.resolve(process.argv[5] || path.join(build, 'desktop/ovra_desktop'));
const VIEWER_ID = '900000002';
const W = 1920;
const H = 1080;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil(xs.length * 0.95) - 1)];
const ms = (x) => x.toFixed(1);
const now_epoch = () => performance.timeOrigin + performance.now();

const dir = scratch_dir('ovra-session-bench-');
const relay = await Relay.start(dir);
const timing_file = path.join(dir, 'frame-timing.txt');
process.env.OVRA_FRAME_TIMING = timing_file;
execFileSync('xsetroot', ['-solid', '#203040']);
const host = await start_desktop(host_program, dir, relay, 'host');
fs.mkdirSync(`${dir}/blank`);
fs.writeFileSync(`${dir}/blank/index.html`, '<!doctype html><title>viewer</title>');
const blank = await serve_page(`${dir}/blank`);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: [...CHROMIUM_ARGS, '--ignore-certificate-errors'] });
const context = await browser.newContext({ ignoreHTTPSErrors: true });

let painter;
try {
  async function viewer_page() {
    const page = await context.newPage();
    await page.goto(blank.url);
    await page.evaluate(viewer_script);
    await page.evaluate(reference_script);
    await page.evaluate(([url, id]) => window.viewer.login(url, id), [relay.url, VIEWER_ID]);
    return page;
  }

  // In the page: Chromium answering its own offer with a 1920x1080 canvas (H.264 only), and a watch
  // for a colour at the centre of a video.
  function reference_script() {
    window.reference = {
      async call(region = null) {
        const canvas = document.createElement('canvas');
        canvas.width = 1920;
        canvas.height = 1080;
        const g = canvas.getContext('2d');
        this.paint = (colour) => {
          g.fillStyle = region ? '#203040' : colour;
          g.fillRect(0, 0, canvas.width, canvas.height);
          g.fillStyle = colour;
          if (region) g.fillRect(region.x, region.y, region.w, region.h);
        };
        this.paint('#203040');
        this.timer = setInterval(() => this.paint(this.colour ?? '#203040'), 33);
        const stream = canvas.captureStream(30);
        const sender = new RTCPeerConnection();
        const receiver = new RTCPeerConnection();
        this.sender = sender;
        this.receiver = receiver;
        sender.onicecandidate = (e) => e.candidate && receiver.addIceCandidate(e.candidate);
        receiver.onicecandidate = (e) => e.candidate && sender.addIceCandidate(e.candidate);
        sender.addTrack(stream.getVideoTracks()[0], stream);
        receiver.createDataChannel('system-control');
        const t = receiver.addTransceiver('video', { direction: 'recvonly' });
        t.setCodecPreferences(RTCRtpReceiver.getCapabilities('video').codecs.filter((c) => c.mimeType === 'video/H264' &&
          /packetization-mode=1/.test(c.sdpFmtpLine) && /42e01f/.test(c.sdpFmtpLine)));
        receiver.addTransceiver('audio', { direction: 'recvonly' });
        const epoch = (t) => performance.timeOrigin + t;
        const times = {};
        receiver.oniceconnectionstatechange = () => {
          if (receiver.iceConnectionState === 'connected') times.ice ??= epoch(performance.now());
        };
        receiver.onconnectionstatechange = () => {
          if (receiver.connectionState === 'connected') times.connected ??= epoch(performance.now());
        };
        const first = new Promise((resolve) => {
          receiver.ontrack = (e) => {
            const v = document.createElement('video');
            v.muted = true;
            v.autoplay = true;
            v.srcObject = new MediaStream([e.track]);
            document.body.append(v);
            this.video = v;
            v.requestVideoFrameCallback((now, meta) => resolve({ now, meta }));
          };
        });
        const t0 = performance.now();
        times.offer = epoch(t0);
        const offer = await receiver.createOffer();
        await receiver.setLocalDescription(offer);
        const t1 = performance.now();
        await sender.setRemoteDescription(offer);
        const answer = await sender.createAnswer();
        await sender.setLocalDescription(answer);
        const answer_ms = performance.now() - t1;
        await receiver.setRemoteDescription(answer);
        times.answered = epoch(performance.now());
        const { now, meta } = await first;
        times.received = epoch(meta.receiveTime);
        times.shown = epoch(now);
        return { answer_ms, first_frame_ms: now - t0, times, size: `${meta.width}x${meta.height}` };
      },
      hang_up() {
        clearInterval(this.timer);
        this.sender.close();
        this.receiver.close();
        this.video.remove();
      },
    };
    // Resolves with the epoch times of the first frame of `video` whose corner is near `rgb`: shown
    // and received (its last packet).
    window.watch_colour = (video, rgb, at) => new Promise((resolve) => {
      const c = document.createElement('canvas');
      c.width = 1;
      c.height = 1;
      const g = c.getContext('2d', { willReadFrequently: true });
      const give_up = setTimeout(() => resolve({ shown: NaN }), 5000);
      const epoch = (t) => (t === undefined ? NaN : performance.timeOrigin + t);
      const look = (now, meta) => {
        g.drawImage(video, video.videoWidth * at[0], video.videoHeight * at[1], 1, 1, 0, 0, 1, 1);
        const d = g.getImageData(0, 0, 1, 1).data;
        window.last_seen = [...d];
        if (rgb.every((x, i) => Math.abs(d[i] - x) < 24)) {
          clearTimeout(give_up);
          resolve({ shown: epoch(now), received: epoch(meta.receiveTime), presented: epoch(meta.presentationTime),
            decode: 1000 * (meta.processingDuration ?? 0) });
        } else {
          video.requestVideoFrameCallback(look);
        }
      };
      video.requestVideoFrameCallback(look);
    });
  }

  // Calls the host; resolves once the first frame is decoded, with the epoch times of its stages (the
  // viewer's, and the host's frame timing of its first frame).
  async function host_call(page) {
    fs.writeFileSync(timing_file, '');
    const first = page.evaluate(() => new Promise((resolve) => {
      const wait = () => (window.viewer.video ? window.viewer.video.requestVideoFrameCallback((now, meta) => resolve({ now, meta })) : setTimeout(wait, 1));
      wait();
    }));
    const t0 = await page.evaluate(() => performance.now());
    const offer = await page.evaluate(() => {
      const epoch = () => performance.timeOrigin + performance.now();
      const times = (window.viewer.times = { offer: epoch() });
      return window.viewer.offer().then((sdp) => {
        const pc = window.viewer.pc;
        pc.addEventListener('iceconnectionstatechange', () => {
          if (pc.iceConnectionState === 'connected') times.ice ??= epoch();
        });
        pc.addEventListener('connectionstatechange', () => {
          if (pc.connectionState === 'connected') times.connected ??= epoch();
        });
        return sdp;
      });
    });
    const a0 = performance.now();
    const answered = await host.invoke('handle_remote_offer_as_host', { offerSdp: offer, remoteId: VIEWER_ID, turnServers: [] });
    const answer_ms = performance.now() - a0;
    if (!answered.ok) throw new Error(answered.value);
    await page.evaluate((sdp) => window.viewer.answer(sdp).then(() => (window.viewer.times.answered = performance.timeOrigin + performance.now())), answered.value);
    let sent = 0;
    const feed = setInterval(async () => {
      const list = await page.evaluate(() => window.viewer.local_candidates).catch(() => []);
      for (; sent < list.length; sent++) await host.invoke('add_ice_candidate_to_native', { candidateStr: list[sent] });
    }, 5);
    const { now, meta } = await first;
    const first_frame_ms = now - t0;
    clearInterval(feed);
    const times = await page.evaluate(([now, meta]) => ({ ...window.viewer.times, received: performance.timeOrigin + meta.receiveTime,
      shown: performance.timeOrigin + now }), [now, meta]);
    const lines = fs.readFileSync(timing_file, 'utf8').trim().split('\n').map((l) => l.split(' '));
    const captured = lines.find((l) => l[0] === 'captured');
    const handed = lines.find((l) => l[0] === 'sent');
    const warmed = lines.find((l) => l[0] === 'warmed');
    if (captured) Object.assign(times, { capture: captured[1] / 1000, captured: captured[2] / 1000, encoded: captured[3] / 1000 });
    if (handed) times.handed = handed[1] / 1000;
    if (warmed) Object.assign(times, { warm: warmed[1] / 1000, warm_captured: warmed[2] / 1000, warm_encoded: warmed[3] / 1000 });
    // The first frame sent is the warm-up's key frame when it was captured then.
    const from_warm_up = !!(warmed && captured && captured[1] === warmed[1]);
    return { answer_ms, first_frame_ms, times, from_warm_up };
  }

  // The bridge's own round trip (the answer time above includes one).
  const bridge = [];
  for (let i = 0; i < 20; i++) {
    const t = performance.now();
    await host.invoke('add_ice_candidate_to_native', { candidateStr: 'null' });
    bridge.push(performance.now() - t);
  }

  // (a), after one call that is not counted (the first in a process also starts its threads and sets
  // up the capture that later sessions take over)
  let opening;
  {
    const page = await viewer_page();
    opening = await host_call(page);
    await host.invoke('disconnect_active_webrtc_session');
    await page.close();
  }
  const ours = [];
  const ref = [];
  for (let i = 0; i < rounds; i++) {
    const page = await viewer_page();
    ours.push(await host_call(page));
    await host.invoke('disconnect_active_webrtc_session');
    await page.close();
    const rpage = await viewer_page();
    ref.push(await rpage.evaluate(() => window.reference.call()));
    await rpage.evaluate(() => window.reference.hang_up());
    await rpage.close();
  }
  const a = {
    answer: median(ours.map((r) => r.answer_ms)),
    bridge: median(bridge),
    first: median(ours.map((r) => r.first_frame_ms)),
    ref_answer: median(ref.map((r) => r.answer_ms)),
    ref_first: median(ref.map((r) => r.first_frame_ms)),
  };
  console.log(`(a) ${W}x${H}, median of ${rounds} calls`);
  console.log(`    offer to answer: ours ${ms(a.answer)} ms (of which the bridge round trip ${ms(a.bridge)} ms), Chromium ${ms(a.ref_answer)} ms, ratio ${(a.answer / a.ref_answer).toFixed(2)}`);
  console.log(`    offer to first decoded frame: ours ${ms(a.first)} ms, Chromium ${ms(a.ref_first)} ms, ratio ${(a.first / a.ref_first).toFixed(2)}`);
  // Stage by stage (median of each step since the one before it). The viewer's: its answer applied,
  // ICE and DTLS connected, the first frame's last packet received and its being shown. The host's,
  // from its frame timing: the session's warm-up (one capture and encode while the connection comes
  // up, whose key frame is the first frame sent when the screen has not changed), and the first frame
  // handed to the track.
  const stages = [['offer to answer applied', 'offer', 'answered'], ['to ICE connected', 'answered', 'ice'],
    ['to DTLS connected', 'ice', 'connected'], ['to the first frame on the track', 'connected', 'handed'],
    ['to its last packet received', 'handed', 'received'], ['to shown (decode, display)', 'received', 'shown']];
  const stage = (rows, from, to) => {
    const xs = rows.map((r) => r.times[to] - r.times[from]).filter((x) => Number.isFinite(x));
    return xs.length ? ms(median(xs)) : '-';
  };
  console.log(`    stages, median ms (ours | Chromium): ${stages.map(([name, from, to]) => `${name} ${stage(ours, from, to)} | ${stage(ref, from, to)}`).join('; ')}`);
  console.log(`    Chromium, DTLS connected to its last packet received: ${stage(ref, 'connected', 'received')}; its first frames: ${ref.map((r) => r.size).join(', ')}`);
  const warm_up = (rows) => `offer to its start ${stage(rows, 'offer', 'warm')}, capture ${stage(rows, 'warm', 'warm_captured')}, ` +
    `encode ${stage(rows, 'warm_captured', 'warm_encoded')}, its end to DTLS connected ${stage(rows, 'warm_encoded', 'connected')}`;
  console.log(`    ours, the session's warm-up: ${warm_up(ours)}; the first frame came from it in ${ours.filter((r) => r.from_warm_up).length} of ${ours.length} calls`);
  console.log(`    ours, the uncounted first call (the capture set up anew): warm-up ${warm_up([opening])}; offer to first frame ${ms(opening.first_frame_ms)} ms`);
  for (const [label, rows] of [['ours', ours], ['Chromium', ref]]) {
    console.log(`    ${label} per call, offer to first frame: ${rows.map((r) => ms(r.first_frame_ms)).join(', ')}`);
  }

  // (b); none with 0 samples (only the call figures of (a)).
  if (samples > 0) {
    // (b) Screen changes made by bench_session_paint over one X connection: the whole root window's
    // colour, or a window-sized box of its own repainted. Each sample is the time from just before the
    // change is asked for to the viewer's first frame showing it (its frame callback), split into
    // stages by the host's frame timing (OVRA_FRAME_TIMING) and the viewer's frame metadata.
    const BOX = { x: 320, y: 180, w: 1280, h: 720 };
    painter = spawn(path.join(build, 'bench/session/bench_session_paint'), [BOX.x, BOX.y, BOX.w, BOX.h].map(String),
      { stdio: ['pipe', 'pipe', 'inherit'] });
    const acks = [];
    let ack_text = '';
    painter.stdout.on('data', (c) => {
      ack_text += c;
      for (let i; (i = ack_text.indexOf('\n')) >= 0; ack_text = ack_text.slice(i + 1)) acks.shift()?.();
    });
    const paint = (what, colour) => new Promise((resolve) => {
      acks.push(resolve);
      painter.stdin.write(`${what} ${colour.slice(1)}\n`);
    });
    const scenarios = [
      { name: 'whole screen', command: 'root', at: [0.97, 0.97], region: null },
      { name: 'window-sized box', command: 'rect', at: [(BOX.x + BOX.w / 2) / W, (BOX.y + BOX.h / 2) / H], region: BOX },
    ];
    const colours = [[0xc0, 0x40, 0x20], [0x20, 0xa0, 0x60]];
    const hex = (c) => '#' + c.map((x) => x.toString(16).padStart(2, '0')).join('');
    // `samples` changes made by `change`, each watched on the video of `window[video_of]` in the page
    // `on`; returns per change its start time and the viewer's times (epoch ms).
    async function colour_changes(on, video_of, at, change) {
      const out = [];
      for (let i = 0; i < samples; i++) {
        const c = colours[i % 2];
        const seen = on.evaluate(([c, v, at]) => window.watch_colour(window[v].video, c, at), [c, video_of, at]);
        await sleep(20);
        const t0 = now_epoch();
        await change(hex(c));
        const t = await seen;
        if (Number.isNaN(t.shown)) console.log(`no colour ${hex(c)}: last seen ${await on.evaluate(() => window.last_seen)}`);
        else out.push({ t0, ...t });
        await sleep(150 + Math.random() * 100);
      }
      return out;
    }
    const stage_names = ['change to capture', 'encode', 'to the wire', 'to last packet', 'jitter buffer', 'decode', 'display'];
    // Host stages from the timing file: the first frame captured after the change.
    function host_stages(seen, timing) {
      const lines = fs.readFileSync(timing, 'utf8').trim().split('\n').map((l) => l.split(' '));
      const captured = lines.filter((l) => l[0] === 'captured').map((l) => ({ start: l[1] / 1000, end: l[2] / 1000, encoded: l[3] / 1000, bytes: l[4] }));
      const sent = lines.filter((l) => l[0] === 'sent').map((l) => ({ at: l[1] / 1000, bytes: l[2] }));
      return seen.map((s) => {
        const f = captured.find((c) => c.start >= s.t0);
        const w = f && sent.find((x) => x.at >= f.encoded && x.bytes === f.bytes);
        if (!w) return null;
        return [f.end - s.t0, f.encoded - f.end, w.at - f.encoded, s.received - w.at, s.presented - s.received - s.decode, s.decode, s.shown - s.presented];
      }).filter(Boolean);
    }
    function viewer_stages(seen) {
      return seen.map((s) => [s.received - s.t0, s.presented - s.received - s.decode, s.decode, s.shown - s.presented]);
    }
    const column = (rows, k) => rows.map((r) => r[k]);
    const results = [];
    for (const sc of scenarios) {
      fs.writeFileSync(timing_file, '');
      const page = await viewer_page();
      await host_call(page);
      if (sc.command === 'rect') await paint('rect', hex(colours[1]));
      await sleep(2000);
      const seen = await colour_changes(page, 'viewer', sc.at, (h) => paint(sc.command, h));
      const stats = await page.evaluate(async () => {
        const out = {};
        (await window.viewer.pc.getStats()).forEach((s) => {
          if (s.type === 'inbound-rtp' && s.kind === 'video') {
            out.jitter_ms = (1000 * s.jitterBufferDelay) / s.jitterBufferEmittedCount;
            out.target_ms = (1000 * s.jitterBufferTargetDelay) / s.jitterBufferEmittedCount;
            out.minimum_ms = (1000 * s.jitterBufferMinimumDelay) / s.jitterBufferEmittedCount;
            out.fps = s.framesPerSecond;
          }
        });
        return out;
      });
      await host.invoke('disconnect_active_webrtc_session');
      await page.close();
      const rpage = await viewer_page();
      await rpage.evaluate((region) => window.reference.call(region), sc.region);
      await sleep(2000);
      const ref = await colour_changes(rpage, 'reference', sc.at, (h) =>
        rpage.evaluate((h) => {
          window.reference.colour = h;
          window.reference.paint(h);
        }, h));
      await rpage.evaluate(() => window.reference.hang_up());
      await rpage.close();
      results.push({ sc, seen, ref, stats, host: host_stages(seen, timing_file), viewer_ref: viewer_stages(ref) });
    }
    painter.stdin.end();
    console.log(`(b) glass to glass at ${W}x${H}, ${samples} changes per row (ms)`);
    console.log('| change | samples | ours median | ours p95 | Chromium median | Chromium p95 | ratio of medians | ratio of p95 |');
    console.log('|---|---|---|---|---|---|---|---|');
    for (const r of results) {
      const ours = r.seen.map((s) => s.shown - s.t0);
      const ref = r.ref.map((s) => s.shown - s.t0);
      console.log(`| ${r.sc.name} | ${ours.length} / ${ref.length} | ${ms(median(ours))} | ${ms(p95(ours))} | ${ms(median(ref))} | ${ms(p95(ref))} | ${(median(ours) / median(ref)).toFixed(2)} | ${(p95(ours) / p95(ref)).toFixed(2)} |`);
    }
    console.log(`\n    stages, median (p95) ms: ${stage_names.join(' | ')}`);
    for (const r of results) {
      const cell = (rows, k) => `${ms(median(column(rows, k)))} (${ms(p95(column(rows, k)))})`;
      if (r.host.length) console.log(`    ours, ${r.sc.name} (${r.host.length} matched): ${stage_names.map((_, k) => cell(r.host, k)).join(' | ')}`);
      else console.log(`    ours, ${r.sc.name}: change to last packet ${cell(viewer_stages(r.seen), 0)} | jitter buffer ${cell(viewer_stages(r.seen), 1)} | decode ${cell(viewer_stages(r.seen), 2)} | display ${cell(viewer_stages(r.seen), 3)} (no frame timing from this host)`);
      console.log(`    Chromium, ${r.sc.name}: change to last packet ${cell(r.viewer_ref, 0)} | jitter buffer ${cell(r.viewer_ref, 1)} | decode ${cell(r.viewer_ref, 2)} | display ${cell(r.viewer_ref, 3)}`);
      console.log(`    viewer means, ${r.sc.name}: jitter buffer ${ms(r.stats.jitter_ms)} ms (target ${ms(r.stats.target_ms)}, minimum ${ms(r.stats.minimum_ms)}), ${r.stats.fps} fps`);
    }

  }
} finally {
  painter?.kill('SIGKILL');
  await browser.close();
  blank.close();
  await host.stop();
  await relay.kill();
  fs.rmSync(dir, { recursive: true, force: true });
}
