// Files through the page, against the raw data-channel pipe and the channel's own rate in the same
// run: the host file-transfer benchmark's raw pipe (both ways, 3 lanes) first, Chromium's own pipe
// between two peer connections of one page, then the real
// ovra_desktop as host with headless Chromium as browser viewer (a dropped file to the host, a file
// the host sends to the browser's downloads), then a second ovra_desktop as desktop viewer: the
// bridge alone (the page saving a file through its host process in pieces, and the host page's
// send of a dropped file through its host process) against the desktop viewer's own channel, with
// the peak memory growth of both programs and their renderers.
//   scripts/ci-env tests/e2e/in_netns.sh node --experimental-websocket --no-warnings \
//     bench/file_transfer/page_bench.mjs [build] [MiB]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launch_chromium, open_viewer, probes, Relay, scratch_dir, serve_page, start_desktop, waitFor } from '../../tests/e2e/harness.mjs';
import { BOX, box_completes, browser_drop, desktop_drop, MiB, write_random_file } from '../../tests/e2e/transfer_page.mjs';
import { renderersOf, watchPeaks } from '../process_memory.mjs';

const build = path.resolve(process.argv[2] ?? 'build');
const mib = Number(process.argv[3] ?? 100);
const size = mib * MiB;
const PASSWORD = 'bench-pass-42';
const WAIT = 1_800_000;
const PIECE = 16 * 61_424;

// The raw pipe of the host benchmark: 3 lanes, MiB/s each way.
const table = execFileSync(path.join(build, 'bench/file_transfer/bench_file_transfer'), [String(mib)], {
  encoding: 'utf8',
  stdio: ['ignore', 'pipe', 'ignore'],
});
const row = table.split('\n').find((l) => /^\s*3 \|/.test(l)).split('|').map((c) => parseFloat(c));
const raw = { up: row[2], down: row[5] };
const host_bench = { up: row[1], down: row[4] };

const dir = scratch_dir('ovra-page-bench-');
const source = path.join(dir, 'source.bin');
write_random_file(source, size);
const named = (name) => {
  const file = path.join(dir, 'out', name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.linkSync(source, file);
  return file;
};
const received = (who, name) => path.join(dir, who, 'home', 'Downloads', 'ovra-transfers', name);
const rate = (ms) => size / MiB / (ms / 1000);
const fmt = (x) => x.toFixed(1);
const mibs = (kib) => Math.round(kib / 1024);

// Chromium's own pipe: two peer connections in one page, 61,440-byte messages over 3 lanes with the
// page's water marks (above 256 KiB a lane waits until it is below 64 KiB), counted on arrival.
async function chromium_pipe(browser) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const ms = await page.evaluate(async (total) => {
    const a = new RTCPeerConnection();
    const b = new RTCPeerConnection();
    a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate);
    b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate);
    const lanes = [0, 1, 2].map((k) => a.createDataChannel(`lane-${k}`, { ordered: true }));
    let got = 0;
    const arrived = new Promise((resolve) => {
      b.ondatachannel = (e) => (e.channel.onmessage = (m) => (got += m.data.byteLength) >= total && resolve());
    });
    const offer = await a.createOffer();
    await a.setLocalDescription(offer);
    await b.setRemoteDescription(offer);
    const answer = await b.createAnswer();
    await b.setLocalDescription(answer);
    await a.setRemoteDescription(answer);
    await Promise.all(lanes.map((lane) => new Promise((resolve) => (lane.onopen = resolve))));
    const message = new Uint8Array(61_440);
    const t0 = performance.now();
    for (let sent = 0, k = 0; sent < total; sent += message.byteLength) {
      const lane = lanes[k++ % 3];
      lane.send(message);
      if (lane.bufferedAmount > 256 * 1024) {
        lane.bufferedAmountLowThreshold = 64 * 1024;
        await new Promise((resolve) => (lane.onbufferedamountlow = resolve));
      }
    }
    await arrived;
    return performance.now() - t0;
  }, size);
  await context.close();
  return rate(ms);
}

const relay = await Relay.start(dir);
const host = await start_desktop(path.join(build, 'desktop/ovra_desktop'), dir, relay, 'host');
const server = await serve_page(path.join(build, 'desktop/assets/page'));
const browser = await launch_chromium();
let viewer = null;
try {
  await host.invoke('set_static_password', { password: PASSWORD });
  const chromium = await chromium_pipe(browser);
  const page = await open_viewer(browser, server.url, relay);
  await page.evaluate(probes.connect(host.id, PASSWORD));
  await page.waitForFunction(probes.label + " === 'Connected (P2P)'", null, { timeout: 60_000 });

  let began = Date.now();
  await browser_drop(page, named('up.bin'));
  await box_completes(() => page.evaluate(BOX), 'up.bin', WAIT);
  const browser_up = rate(Date.now() - began);
  fs.rmSync(received('host', 'up.bin'));

  const downloading = page.waitForEvent('download', { timeout: WAIT });
  began = Date.now();
  await host.invoke('send_file_to_client', { path: named('down.bin') });
  const download = await downloading;
  await download.path();
  const browser_down = rate(Date.now() - began);
  await download.delete();
  await page.close_all();

  viewer = await start_desktop(path.join(build, 'desktop/ovra_desktop'), dir, relay, 'viewer');
  await viewer.cdp.eval(probes.connect(host.id, PASSWORD));
  await waitFor('connected', async () => (await viewer.cdp.eval(probes.label)) === 'Connected (P2P)', 60_000);
  await waitFor('the file channels', () => host.invoke('has_active_file_transfer_channel').then((r) => r.value === true), 60_000);
  const pids = [host.pid, ...renderersOf(host.pid), viewer.pid, ...renderersOf(viewer.pid)];
  const label = ['host', ...renderersOf(host.pid).map(() => 'host renderer'), 'viewer', ...renderersOf(viewer.pid).map(() => 'viewer renderer')];

  // The channel's own rate: the desktop viewer's page sends a dropped file over its channels.
  let peaks = watchPeaks(pids);
  began = Date.now();
  await desktop_drop(viewer, named('channel.bin'));
  await box_completes(() => viewer.cdp.eval(BOX), 'channel.bin', WAIT);
  const channel = rate(Date.now() - began);
  const channel_peaks = peaks();
  fs.rmSync(received('host', 'channel.bin'));

  // The bridge alone, page to host: the viewer's page saves the file's bytes (read from a dropped
  // File, as a receive holds them) through its host process in pieces.
  await viewer.cdp.eval(`(() => {
    const input = document.createElement('input');
    input.type = 'file';
    input.id = 'bench-source';
    document.body.append(input);
    return true;
  })()`);
  const { result } = await viewer.cdp.send('Runtime.evaluate', { expression: `document.getElementById('bench-source')` });
  await viewer.cdp.send('DOM.setFileInputFiles', { files: [named('bridge.bin')], objectId: result.objectId });
  peaks = watchPeaks(pids);
  const bridge_ms = await viewer.cdp.eval(`(async () => {
    const file = document.getElementById('bench-source').files[0];
    const ipc = window.__OVRA_IPC__;
    // The engine's own base64 of each piece, so the figure is the bridge's.
    const base64 = (blob) => new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result.slice(reader.result.indexOf(',') + 1));
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(blob);
    });
    const t0 = performance.now();
    const handle = await ipc.invoke('open_received_file', { name: 'bridge.bin' });
    for (let at = 0; at < file.size; at += ${PIECE}) {
      await ipc.invoke('append_received_file', { handle, offset: at, data: await base64(file.slice(at, at + ${PIECE})) });
    }
    await ipc.invoke('finish_received_file', { handle });
    return performance.now() - t0;
  })()`);
  const bridge_save = rate(bridge_ms);
  const bridge_peaks = peaks();
  fs.rmSync(received('viewer', 'bridge.bin'));

  // Page to host to channel: the host page sends a dropped file through its host process in
  // pieces; against the host's own send of the same file from disk (send_file_to_client).
  peaks = watchPeaks(pids);
  began = Date.now();
  await desktop_drop(host, named('pieces.bin'));
  await box_completes(() => viewer.cdp.eval(BOX), 'pieces.bin', WAIT);
  const pieces = rate(Date.now() - began);
  const pieces_peaks = peaks();
  fs.rmSync(received('viewer', 'pieces.bin'));
  began = Date.now();
  await host.invoke('send_file_to_client', { path: named('native.bin') });
  await box_completes(() => viewer.cdp.eval(BOX), 'native.bin', WAIT);
  const native = rate(Date.now() - began);
  fs.rmSync(received('viewer', 'native.bin'));

  console.log(`${mib} MiB each (MiB/s)`);
  console.log('| path | MiB/s | reference | MiB/s | ratio |');
  console.log('|---|---|---|---|---|');
  console.log(`| browser -> host through the page | ${fmt(browser_up)} | raw pipe viewer->host (3 lanes) | ${fmt(raw.up)} | ${(browser_up / raw.up).toFixed(2)} |`);
  console.log(`| host -> browser through the page | ${fmt(browser_down)} | raw pipe host->viewer (3 lanes) | ${fmt(raw.down)} | ${(browser_down / raw.down).toFixed(2)} |`);
  console.log(`| desktop bridge alone, page saves through the host | ${fmt(bridge_save)} | desktop viewer page -> host over its channel | ${fmt(channel)} | ${(bridge_save / channel).toFixed(2)} |`);
  console.log(`| desktop host page -> host -> viewer (pieces) | ${fmt(pieces)} | host's own send from disk to the same viewer | ${fmt(native)} | ${(pieces / native).toFixed(2)} |`);
  console.log(`| Chromium's own pipe, one page to itself (3 lanes) | ${fmt(chromium)} | raw pipe viewer->host (3 lanes) | ${fmt(raw.up)} | ${(chromium / raw.up).toFixed(2)} |`);
  console.log(`(host benchmark's own protocol in the same run: viewer->host ${fmt(host_bench.up)}, host->viewer ${fmt(host_bench.down)})`);
  console.log('');
  console.log(`peak memory growth (MiB; a piece is ${fmt(PIECE / MiB)} MiB): ${label.join(', ')}`);
  console.log(`| bridge alone (save) | ${bridge_peaks.map(mibs).join(' | ')} |`);
  console.log(`| host page -> viewer in pieces (both bridges) | ${pieces_peaks.map(mibs).join(' | ')} |`);
  console.log(`| viewer page -> host over its channel | ${channel_peaks.map(mibs).join(' | ')} |`);
} finally {
  await viewer?.stop();
  await browser.close();
  server.close();
  await host.stop();
  await relay.kill();
  fs.rmSync(dir, { recursive: true, force: true });
}
