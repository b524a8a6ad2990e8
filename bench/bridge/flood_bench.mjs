// Flood benchmark: a second device sends small signaling messages to ovra_desktop through the test
// relay as fast as it can for a while. Reported against the idle program measured first in the same
// run: the host process's memory (VmRSS, sampled every 250 ms) during and after the flood, and the
// wall-clock round trip of a small command asked through the page during the flood.
//   scripts/ci-env node --experimental-websocket --no-warnings bench/bridge/flood_bench.mjs [build] [seconds]
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, scratchEnv, sleep, waitFor } from '../../tests/integration/shell_e2e/desktop_driver.mjs';
import { Relay } from '../../tests/integration/shell_e2e/signaling_relay.mjs';

const build = path.resolve(process.argv[2] ?? 'build');
const seconds = Number(process.argv[3] ?? 15);

const { scratch, env, dir } = scratchEnv('ovra-flood-bench-');
const relay = await Relay.start(dir('certs'));
const d = await Desktop.start(path.join(build, 'desktop/ovra_desktop'),
  { ...env, OVRA_SIGNALING_URL: relay.url, SSL_CERT_FILE: relay.ca }, scratch);
const rss = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${d.proc.pid}/status`, 'utf8'))[1]) / 1024;
// Wall-clock time of a small command asked through the page, as the user meets it.
const roundTrip = async () => {
  const t0 = performance.now();
  await d.cdp.eval(`window.__OVRA_IPC__.invoke('get_app_product_name')`);
  return performance.now() - t0;
};
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

try {
  const id = await waitFor('the device ID', () => d.cdp.eval(`localStorage.getItem('ovra_my_id')`));
  await d.cdp.eval(`(async () => {
    window.__got = 0;
    await window.__OVRA_IPC__.listen('native-signaling-message', () => { window.__got++; });
    return true; })()`);
  const peer = await relay.peer('111222333');
  const ice = JSON.stringify({ type: 'ice', target: id, candidate: 'candidate:1 1 udp 2122260223 127.0.0.1 9 typ host', sessionId: 's' });
  await waitFor('the host on the relay', async () => {
    peer.ws.send(ice);
    await sleep(200);
    return d.cdp.eval('window.__got > 0');
  });
  await sleep(2000);
  const idleRss = rss();
  const idleTrips = [];
  for (let i = 0; i < 20; i++) idleTrips.push(await roundTrip());

  let sent = 0;
  let peak = idleRss;
  const sampler = setInterval(() => { peak = Math.max(peak, rss()); }, 250);
  const end = Date.now() + seconds * 1000;
  const sender = (async () => {
    while (Date.now() < end) {
      for (let i = 0; i < 1000; i++) peer.ws.send(ice);
      sent += 1000;
      while (peer.ws.bufferedAmount > 1e6) await sleep(2);
      await sleep(1);
    }
  })();
  await sleep(seconds * 300);
  const floodTrips = [];
  while (Date.now() < end - 500) floodTrips.push(await roundTrip());
  await sender;
  const firstAfter = await roundTrip();
  await sleep(10000);
  clearInterval(sampler);
  const afterRss = rss();
  const received = await d.cdp.eval('window.__got');
  peer.ws.close();

  const fmt = (x) => x.toFixed(1);
  console.log(`Flood: ${sent} messages in ${seconds} s (${Math.round(sent / seconds)}/s); the page handled ${received}.`);
  console.log('| figure | idle (reference) | flood | ratio |');
  console.log('|---|---|---|---|');
  console.log(`| host VmRSS MiB, peak during the flood | ${fmt(idleRss)} | ${fmt(peak)} | ${(peak / idleRss).toFixed(2)} |`);
  console.log(`| host VmRSS MiB, 10 s after the flood | ${fmt(idleRss)} | ${fmt(afterRss)} | ${(afterRss / idleRss).toFixed(2)} |`);
  console.log(`| command round trip ms, median (${floodTrips.length} during the flood) | ${fmt(median(idleTrips))} | ${fmt(median(floodTrips))} | ${(median(floodTrips) / median(idleTrips)).toFixed(2)} |`);
  console.log(`first command after the flood: ${fmt(firstAfter)} ms`);
  const lines = (re) => d.output.split('\n').filter((l) => re.test(l)).length;
  console.log(`lag lines on standard error: event bus ${lines(/UI event pump fell behind/)}, page ${lines(/for window main fell behind/)}`);
} finally {
  await d.stop();
  relay.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
}
