// The host against viewers that misbehave or vanish, end to end, inside a network namespace of the
// test's own (in_netns.sh, inside scripts/ci-env): the real ovra_desktop as host, driven through its
// command bridge over the DevTools protocol, the test signaling relay, and headless Chromium as a
// bare viewer (session_viewer.mjs) with the test in control of every signaling step. Each test
// stands on its own: it opens the viewers it needs and leaves no session behind.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { Relay, scratch_dir, start_desktop, waitFor } from './harness.mjs';
import { record_host_events, start_viewers } from './session_viewer.mjs';
import { requireComponent } from '../support/components.mjs';

const binary = process.env.OVRA_DESKTOP;
const diagnose = process.env.OVRA_DIAGNOSE;
const skip = requireComponent(
  !process.env.DISPLAY ? 'no X display (run inside scripts/ci-env)'
  : process.env.OVRA_E2E_NETNS !== '1' ? 'not inside the test network namespace (run through tests/e2e/in_netns.sh)'
  : !binary || !diagnose ? 'OVRA_DESKTOP and OVRA_DIAGNOSE are not set'
  : false,
);

const VIEWER_ID = '900000011';
const LONG = 60_000;

let dir, relay, viewers, host, host_events;

before(async () => {
  if (skip) return;
  dir = scratch_dir('ovra-host-abuse-e2e-');
  relay = await Relay.start(dir);
  host = await start_desktop(binary, dir, relay, 'host');
  host_events = await record_host_events(host);
  viewers = await start_viewers(dir, relay);
});

after(async () => {
  await viewers?.close();
  await host?.stop();
  await relay?.kill();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// The host's recording streams on the sound server (its audio capture while a session runs).
function recording_streams() {
  const out = execFileSync('pactl', ['list', 'short', 'source-outputs'], { encoding: 'utf8' });
  return out.split('\n').filter((l) => l.trim()).length;
}

test('diagnose against a port where nothing listens exits with status 1', { skip }, () => {
  const run = spawnSync(diagnose, [], { env: { ...process.env, OVRA_SIGNALING_URL: 'wss://127.0.0.1:1/ws' }, encoding: 'utf8' });
  assert.equal(run.status, 1, `status ${run.status}\n${run.stdout}\n${run.stderr}`);
  assert.ok(run.stdout.endsWith('開始連線信令伺服器 ConnectAsync...\n'), run.stdout);
  assert.ok(run.stderr.startsWith('連線失敗！\n錯誤詳情 (Error Root Cause): Io {'), run.stderr);
});

test('a viewer that sends its offer and vanishes has its session torn down after the set-up limit', { skip }, async () => {
  const streams_before = recording_streams();
  const events_before = (await host_events()).length;
  const before = host.output.length;
  const viewer = await viewers.open(VIEWER_ID);
  const offer = await viewer.evaluate(() => window.viewer.offer());
  const answered = await host.invoke('handle_remote_offer_as_host', { offerSdp: offer, remoteId: VIEWER_ID, turnServers: [] });
  assert.equal(answered.ok, true, JSON.stringify(answered.value));
  await viewer.done();  // gone: no answer applied, no candidate sent, nothing answers the host's checks
  await waitFor('the session\'s audio capture', () => recording_streams() > streams_before);

  // The connection never comes up; after the set-up limit (30 s) it fails and the session ends.
  await waitFor('the set-up limit', () => host.output.slice(before).includes(
    '[WebRTC] The connection did not come up within 30 s; it counts as failed'), LONG);
  await waitFor('the capture loop to end', () => host.output.slice(before).includes('[Video] session 已結束，擷取迴圈退出'), LONG);
  assert.match(host.output.slice(before), /WebRTC 狀態變更: Failed, 是否活躍: false（當前 session）/);
  // The connection is closed, which ends its statistics task; the page hears both states.
  await waitFor('failed, then closed, on the page', async () => {
    const states = (await host_events()).slice(events_before).filter(([n]) => n === 'native-webrtc-state').map(([, p]) => p);
    return states.includes('failed') && states.indexOf('closed') > states.indexOf('failed');
  });
  await waitFor('the session\'s audio capture to stop', () => recording_streams() === streams_before);

  // The vanished viewer's ID is forgotten: a later session built without a viewer ID hands its
  // candidates to the page instead of sending them to the vanished viewer.
  const next = await viewers.open('900000012');
  const next_offer = await next.evaluate(() => window.viewer.offer());
  const sent_before = host.output.length;
  const events_now = (await host_events()).length;
  const second = await host.invoke('handle_remote_offer_as_host', { offerSdp: next_offer, turnServers: [] });
  assert.equal(second.ok, true, JSON.stringify(second.value));
  await waitFor('a candidate handed to the page', async () =>
    (await host_events()).slice(events_now).some(([n]) => n === 'native-ice-candidate'));
  assert.ok(!host.output.slice(sent_before).includes(`Native 信令已發送本機 ICE Candidate 至 ${VIEWER_ID}`),
    'a candidate went to the vanished viewer');
  assert.deepEqual(await host.invoke('disconnect_active_webrtc_session'), { ok: true, value: null });
  await next.done();
});
