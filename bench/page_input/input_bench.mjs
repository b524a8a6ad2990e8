// Page input benchmark: how long a viewer's click, key and drag move take from the browser event to
// the X event on the host, through the whole page (capture, packet, data channel, the host's reader
// and XTest), against the host's own injection path in the same run (the same packet handed to
// handle_remote_input over the desktop page's bridge); and how many packets per second a fast drag
// makes the page send, against the pointer events the page saw, with the channels' buffers watched.
// Runs the real ovra_desktop, the test relay, headless Chromium and the X test window in a network
// namespace of its own:
//   scripts/ci-env tests/e2e/in_netns.sh node --experimental-websocket --no-warnings \
//     bench/page_input/input_bench.mjs [build] [samples]
import fs from 'node:fs';
import path from 'node:path';
import { Relay, launch_chromium, open_viewer, probes, scratch_dir, serve_page, sleep, start_desktop, waitFor } from '../../tests/e2e/harness.mjs';
import { XEventLog } from '../../tests/e2e/x_event_log.mjs';

const build = path.resolve(process.argv[2] ?? 'build');
const samples = Number(process.argv[3] ?? 50);
const PASSWORD = 'bench-pass-42';
// 1280 x 720 viewport showing the 1920 x 1080 host screen.
const SCALE = 1.5;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? (s[(s.length - 1) >> 1] + s[s.length >> 1]) / 2 : NaN;
};
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];
const ms = (x) => x.toFixed(2);

const dir = scratch_dir('ovra-input-bench-');
const relay = await Relay.start(dir);
const host = await start_desktop(path.join(build, 'desktop/ovra_desktop'), dir, relay, 'host');
const xlog = await XEventLog.start(path.join(build, 'tests/e2e/x_event_log'));
const server = await serve_page(path.join(build, 'desktop/assets/page'));
const browser = await launch_chromium();
try {
  const saved = await host.invoke('set_static_password', { password: PASSWORD });
  if (!saved.ok) throw new Error(`set_static_password: ${JSON.stringify(saved)}`);
  const page = await open_viewer(browser, server.url, relay);
  // Marks of the browser events as the page receives them, and a count of what the page sends.
  await page.evaluate(() => {
    // Without pointer lock (headless Chromium's synthetic moves carry no movement while locked).
    Element.prototype.requestPointerLock = undefined;
    const w = window;
    w.__marks = [];
    for (const type of ['pointerdown', 'pointermove', 'keydown']) {
      window.addEventListener(type, (e) => w.__marks.push({ type, t: performance.timeOrigin + performance.now(), x: e.clientX, y: e.clientY }), true);
    }
    w.__sent = {};
    w.__max_buffered = {};
    // Input packets as they leave the page: send time and event type.
    w.__sends = [];
    const send = RTCDataChannel.prototype.send;
    RTCDataChannel.prototype.send = function (data) {
      if (this.label.startsWith('input-') && data instanceof Uint8Array) w.__sends.push({ t: performance.timeOrigin + performance.now(), type: data[12] });
      w.__sent[this.label] = (w.__sent[this.label] ?? 0) + 1;
      w.__max_buffered[this.label] = Math.max(w.__max_buffered[this.label] ?? 0, this.bufferedAmount);
      return send.call(this, data);
    };
  });
  await page.evaluate(probes.connect(host.id, PASSWORD));
  await page.waitForFunction(probes.label + " === 'Connected (P2P)'", null, { timeout: 60_000 });
  await page.waitForFunction(`(${probes.frames}) > 5`, null, { timeout: 60_000 });
  await waitFor('the input channel', () => page.lines.some((l) => l.includes('[DataChannel] input-control 已開啟')), 60_000);
  await page.mouse.click(640, 360);
  await sleep(500);

  const marks = async (type, from) => (await page.evaluate(() => window.__marks)).slice(from).filter((m) => m.type === type);
  const mark_count = () => page.evaluate(() => window.__marks.length);
  const send_count = () => page.evaluate(() => window.__sends.length);
  const sends = async (type, from) => (await page.evaluate(() => window.__sends)).slice(from).filter((s) => s.type === type);
  const host_px = (v) => Math.round(v * SCALE);

  // Clicks at changing points: pointerdown in the page to ButtonPress on the host.
  let from = await mark_count();
  let sent_from = await send_count();
  let x_from = xlog.mark();
  for (let i = 0; i < samples; i++) {
    await page.mouse.move(100 + ((i * 37) % 1000), 100 + ((i * 53) % 500));
    await page.mouse.down();
    await page.mouse.up();
    await sleep(30);
  }
  await xlog.wait('the clicks', x_from, (got) => got.filter((e) => e.ev === 'press').length >= samples);
  const downs = await marks('pointerdown', from);
  const presses = xlog.since(x_from, (e) => e.ev === 'press');
  const click_ms = downs.map((m, i) => presses[i].t / 1000 - m.t);
  const click_page_ms = (await sends(2, sent_from)).map((p, i) => p.t - downs[i].t);

  // Keys: keydown in the page to KeyPress on the host.
  from = await mark_count();
  sent_from = await send_count();
  x_from = xlog.mark();
  for (let i = 0; i < samples; i++) {
    await page.keyboard.press('a');
    await sleep(30);
  }
  await xlog.wait('the keys', x_from, (got) => got.filter((e) => e.ev === 'key').length >= samples);
  const keydowns = await marks('keydown', from);
  const keys = xlog.since(x_from, (e) => e.ev === 'key');
  const key_ms = keydowns.map((m, i) => keys[i].t / 1000 - m.t);
  const key_page_ms = (await sends(5, sent_from)).map((p, i) => p.t - keydowns[i].t);

  // Drag moves (sent at once while a button is held): pointermove to MotionNotify at that pixel.
  await page.mouse.move(100, 100);
  await page.mouse.down();
  await sleep(100);
  from = await mark_count();
  sent_from = await send_count();
  x_from = xlog.mark();
  for (let i = 1; i <= samples; i++) {
    await page.mouse.move(100 + i * 7, 100 + i * 4);
    await sleep(30);
  }
  await sleep(500);
  const drag_marks = await marks('pointermove', from);
  const motions = xlog.since(x_from, (e) => e.ev === 'motion');
  const drag_page_ms = (await sends(1, sent_from)).map((p, i) => p.t - drag_marks[i].t);
  const drag_ms = [];
  for (const m of drag_marks) {
    const hit = motions.find((e) => Math.abs(e.x - host_px(m.x)) <= 1 && Math.abs(e.y - host_px(m.y)) <= 1);
    if (hit) drag_ms.push(hit.t / 1000 - m.t);
  }

  // Fast drags with the left button held, counting what the page saw, what it sent, what the host
  // injected, and the most the input channels ever held buffered at a send.
  const drag = async (name, run) => {
    const before = await page.evaluate(() => ({ ...window.__sent }));
    await page.evaluate(() => (window.__max_buffered = {}));
    const from_mark = await mark_count();
    const from_x = xlog.mark();
    const lines_before = page.lines.length;
    const seconds = await run();
    await sleep(1000);
    const after = await page.evaluate(() => ({ ...window.__sent }));
    const max_buffered = await page.evaluate(() => ({ ...window.__max_buffered }));
    const events = (await marks('pointermove', from_mark)).length;
    const packets = ['input-control', 'input-unreliable'].reduce((n, l) => n + (after[l] ?? 0) - (before[l] ?? 0), 0);
    const x_motions = xlog.since(from_x, (e) => e.ev === 'motion').length;
    const drops = page.lines.slice(lines_before).filter((l) => l.includes('backlog')).length;
    return { name, seconds, events, packets, x_motions, max_buffered, drops };
  };
  await page.mouse.move(100, 100);
  await page.mouse.down();
  const cdp = await page.context().newCDPSession(page);
  // (a) Real input: 3000 moves handed to the browser at once; it delivers them paced by its frames.
  const browser_drag = await drag('browser input, 3000 moves sent at once', async () => {
    const t0 = Date.now();
    await Promise.all(Array.from({ length: 3000 }, (_, i) => cdp.send('Input.dispatchMouseEvent', {
      type: 'mouseMoved', x: 100 + (i % 1000), y: 100 + ((i * 7) % 500), button: 'left', buttons: 1,
    })));
    return (Date.now() - t0) / 1000;
  });
  // (b) The page's own limit: 16 pointer moves per animation frame for 3 s, dispatched in the page.
  const page_drag = await drag('16 pointermoves per frame for 3 s, dispatched in the page', () => page.evaluate(() => new Promise((resolve) => {
    const video = document.getElementById('remote-video');
    const t0 = performance.now();
    let i = 0;
    const frame = () => {
      for (let k = 0; k < 16; k++, i++) {
        video.dispatchEvent(new PointerEvent('pointermove', {
          bubbles: true, pointerType: 'mouse', pointerId: 1, buttons: 1, clientX: 50 + (i % 1100), clientY: 50 + ((i * 7) % 600),
        }));
      }
      if (performance.now() - t0 < 3000) requestAnimationFrame(frame);
      else resolve((performance.now() - t0) / 1000);
    };
    requestAnimationFrame(frame);
  })));
  await page.mouse.up();
  await page.close_all();

  // The host's own path: the same kind of packet through handle_remote_input, to MotionNotify.
  await sleep(1000);
  const bridge_ms = [];
  for (let i = 0; i < samples; i++) {
    const px = 300 + i * 9;
    const py = 200 + i * 5;
    const mark = xlog.mark();
    const sent_at = await host.cdp.eval(`(async () => {
      const b = new DataView(new ArrayBuffer(21));
      b.setUint32(0, ${1_000_000 + i}); b.setUint32(4, 0); b.setUint32(8, 0); b.setUint8(12, 1);
      b.setFloat32(13, ${(px + 0.5) / 1920}); b.setFloat32(17, ${(py + 0.5) / 1080});
      const t = performance.timeOrigin + performance.now();
      await window.__OVRA_IPC__.invoke('handle_remote_input', { data: Array.from(new Uint8Array(b.buffer)) });
      return t;
    })()`);
    const at_point = (e) => e.ev === 'motion' && e.x === px && e.y === py;
    const [motion] = (await xlog.wait('the bridge move', mark, (got) => got.some(at_point))).filter(at_point);
    bridge_ms.push(motion.t / 1000 - sent_at);
    await sleep(20);
  }

  const row = (name, xs, in_page) =>
    `| ${name} | ${xs.length} | ${ms(median(xs))} | ${ms(pct(xs, 90))} | ${in_page ? ms(median(in_page)) : '-'} | ${ms(median(xs) / median(bridge_ms))} |`;
  console.log('\n| viewer event to host X event | samples | median ms | p90 ms | median ms in the page (event to send) | ratio to host bridge path |');
  console.log('|---|---|---|---|---|---|');
  console.log(row('click (pointerdown to ButtonPress)', click_ms, click_page_ms));
  console.log(row('key (keydown to KeyPress)', key_ms, key_page_ms));
  console.log(row('drag move (pointermove to MotionNotify)', drag_ms, drag_page_ms));
  console.log(row('reference: handle_remote_input over the bridge', bridge_ms, null));
  console.log('\n| fast drag (left button held) | seconds | pointer events/s | packets sent/s | host motion events/s | packets per event | max buffered input-control / input-unreliable (bytes) | backlog drops |');
  console.log('|---|---|---|---|---|---|---|---|');
  for (const d of [browser_drag, page_drag]) {
    console.log(`| ${d.name} | ${d.seconds.toFixed(2)} | ${(d.events / d.seconds).toFixed(0)} | ${(d.packets / d.seconds).toFixed(0)} | ` +
      `${(d.x_motions / d.seconds).toFixed(0)} | ${(d.packets / d.events).toFixed(2)} | ` +
      `${d.max_buffered['input-control'] ?? 0} / ${d.max_buffered['input-unreliable'] ?? 0} | ${d.drops} |`);
  }
} finally {
  await browser.close();
  server.close();
  await xlog.stop();
  await host.stop();
  await relay.kill();
  fs.rmSync(dir, { recursive: true, force: true });
}
