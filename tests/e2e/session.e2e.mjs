// The host session end to end, inside a network namespace of the test's own (in_netns.sh, inside
// scripts/ci-env): the real ovra_desktop as host, driven through its command bridge over the DevTools
// protocol, the test signaling relay, and headless Chromium as a bare viewer that follows the page's
// call recipe (nine channels in order with their options, then recvonly video and audio) with the
// test in control of every offer, answer and candidate.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { Relay, scratch_dir, start_desktop, waitFor } from './harness.mjs';
import { call_host, input_packet, record_host_events, start_viewers } from './session_viewer.mjs';
import { XEventLog } from './x_event_log.mjs';

const binary = process.env.OVRA_DESKTOP;
const why_not =
  !process.env.DISPLAY ? 'no X display (run inside scripts/ci-env)'
  : process.env.OVRA_E2E_NETNS !== '1' ? 'not inside the test network namespace (run through tests/e2e/in_netns.sh)'
  : !binary ? 'OVRA_DESKTOP is not set'
  : false;
const skip = why_not && process.env.CI !== 'true' ? why_not : false;

const COLOUR = [0xc0, 0x40, 0x20];
const VIEWER_ID = '900000001';
const LONG = 60_000;

let dir, relay, viewers, host, host_events, baseline_threads;

before(async () => {
  if (skip) return;
  if (why_not) throw new Error(why_not);
  dir = scratch_dir('ovra-session-e2e-');
  execFileSync('xsetroot', ['-solid', '#c04020']);
  relay = await Relay.start(dir);
  host = await start_desktop(binary, dir, relay, 'host');
  host_events = await record_host_events(host);
  baseline_threads = threads_of(host.proc.pid);
  viewers = await start_viewers(dir, relay);
});

after(async () => {
  await viewers?.close();
  await host?.stop();
  await relay?.kill();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

function threads_of(pid) {
  const names = [];
  for (const t of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      names.push(fs.readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim());
    } catch {
      // the thread ended meanwhile
    }
  }
  return names.sort();
}

function near(got, want, tolerance = 24) {
  return got && want.every((c, i) => Math.abs(got[i] - c) <= tolerance);
}

// One viewer: a page of its own, logged in to the relay as VIEWER_ID.
const open_viewer = () => viewers.open(VIEWER_ID);

// The viewer calls the host as the page would (session_viewer.mjs).
const call = (page, remote_id = VIEWER_ID) => call_host(host, page, remote_id);

// The payload types the offer gives H.264 packetization-mode 1 / 42e01f and Opus.
function offer_types(sdp) {
  const fmtp = [...sdp.matchAll(/a=fmtp:(\d+) (.*)/g)];
  const h264 = fmtp.find(([, , p]) => p.includes('packetization-mode=1') && p.includes('profile-level-id=42e01f'))[1];
  const opus = /a=rtpmap:(\d+) opus\/48000\/2/.exec(sdp)[1];
  return { h264, opus };
}

let page, session;

test('a viewer offer is answered at once, send-only, with the offer\'s own payload types', { skip }, async () => {
  page = await open_viewer();
  session = await call(page);
  const { answer, offer } = session;
  const { h264, opus } = offer_types(offer);
  const video = answer.slice(answer.indexOf('m=video'), answer.indexOf('m=audio'));
  const audio = answer.slice(answer.indexOf('m=audio'), answer.indexOf('m=application'));
  assert.match(video, new RegExp(`^m=video \\d+ UDP/TLS/RTP/SAVPF ${h264}( |\\r)`));
  assert.match(video, new RegExp(`a=rtpmap:${h264} H264/90000`));
  assert.match(video, /a=sendonly/);
  assert.match(video, new RegExp(`a=fmtp:${h264} .*packetization-mode=1`));
  assert.match(video, /a=ssrc:\d+ msid:\S+ screen/);
  // The viewer's playout-delay extension is answered, so that it shows each frame without delay.
  const delay = /a=extmap:(\d+) http:\/\/www\.webrtc\.org\/experiments\/rtp-hdrext\/playout-delay\r/;
  const offered = offer.slice(offer.indexOf('m=video')).match(delay);
  assert.ok(offered, 'Chromium offers the playout-delay extension');
  assert.equal(video.match(delay)?.[1], offered[1]);
  assert.doesNotMatch(audio, /playout-delay/);
  assert.match(audio, new RegExp(`^m=audio \\d+ UDP/TLS/RTP/SAVPF ${opus}( |\\r)`));
  assert.match(audio, /a=sendonly/);
  assert.doesNotMatch(answer, /a=candidate/);
  assert.match(answer, /a=group:BUNDLE/);
});

test('candidates flow both ways and the connection comes up', { skip }, async () => {
  await page.waitForFunction(() => window.viewer.pc.connectionState === 'connected', null, { timeout: LONG });
  const host_ice = await page.evaluate(() => window.viewer.host_ice);
  assert.ok(host_ice.length > 0, 'host candidates through the relay');
  for (const m of host_ice) {
    assert.equal(m.type, 'ice');
    assert.equal(m.sessionId, undefined);
    assert.match(JSON.parse(m.candidate).candidate, /^candidate:/);
    assert.deepEqual(Object.keys(JSON.parse(m.candidate)), ['candidate', 'sdpMLineIndex', 'sdpMid']);
  }
  await waitFor('a viewer candidate added', () => host.output.includes('已成功加入遠端 ICE Candidate'));
  await waitFor('a host candidate sent', () => host.output.includes('Native 信令已發送本機 ICE Candidate 至 900000001'));
  await waitFor('connected on the page', async () => (await host_events()).some(([n, p]) => n === 'native-webrtc-state' && p === 'connected'), LONG);
});

test('the viewer decodes the host screen in its colour and receives sound', { skip }, async () => {
  const pixel = await waitFor('the host colour', async () => {
    const p = await page.evaluate(() => window.viewer.pixel(0.5, 0.5));
    return near(p, COLOUR) ? p : null;
  }, LONG);
  assert.deepEqual(pixel.slice(3), [1920, 1080]);
  const packets = await waitFor('audio packets', async () => {
    const n = await page.evaluate(() => window.viewer.inbound('audio', 'packetsReceived'));
    return n > 10 ? n : null;
  }, LONG);
  assert.ok(packets > 10);
  // The viewer's receiver reports on the screen track reach the link statistics: the round trip
  // moves off its start value of 10 ms (how far depends on the machine's load, so no bound here).
  const status = await waitFor('a measured round trip', async () => {
    const s = await host.invoke('get_connection_status');
    return s.ok && s.value.rtt_ms !== 10 ? s.value : null;
  }, LONG);
  assert.ok(Number.isFinite(status.rtt_ms) && status.rtt_ms >= 0, JSON.stringify(status));
});

test('the host channel says monitor_list then host_info; pings are answered on their own channel', { skip }, async () => {
  const first = await waitFor('the host channel', async () => {
    const m = (await page.evaluate(() => window.viewer.host_control)).filter((t) => !t.includes('input_pong'));
    return m.length >= 2 ? m : null;
  });
  const list = JSON.parse(first[0]);
  assert.equal(list.type, 'monitor_list');
  assert.equal(list.current, 0);
  assert.ok(list.monitors.length >= 1);
  assert.deepEqual([list.monitors[0].width, list.monitors[0].height], [1920, 1080]);
  assert.equal(first[1], '{"os":"windows","type":"host_info"}');
  for (const on of ['host', 'own']) {
    const pong = await page.evaluate((on) => window.viewer.ping(on, 4242), on);
    assert.equal(pong, '{"sentAt":4242,"type":"input_pong"}');
  }
});

test('bad input is refused or dropped and the session keeps running', { skip }, async () => {
  for (const [offerSdp, want] of [
    ['hello', /^invalid SDP: it does not start with v=0$/],
    [session.offer.replace(/a=rtpmap:(\d+) H264\/90000/g, 'a=rtpmap:$1 X264/90000'), /video section \d+ has no H\.264 format with packetization-mode=1/],
    [session.offer.replace(/a=rtpmap:(\d+) opus\/48000\/2/g, 'a=rtpmap:$1 speex/48000/2'), /audio section \d+ has no Opus format/],
  ]) {
    const refused = await host.invoke('handle_remote_offer_as_host', { offerSdp, remoteId: VIEWER_ID, turnServers: [] });
    assert.equal(refused.ok, false);
    assert.match(refused.value, want);
  }
  const turn = await host.invoke('handle_remote_offer_as_host', {
    offerSdp: session.offer, remoteId: VIEWER_ID, turnServers: [{ urls: 'turn:10.200.0.9:3478', username: 'u' }],
  });
  assert.deepEqual(turn, { ok: false, value: '網路連線錯誤: 建立 PeerConnection 失敗: turn server credentials required' });
  for (const [text, want] of [
    ['{"candidate":"hello"}', 'invalid ICE candidate: too few fields'],
    [JSON.stringify({ candidate: `candidate:1 1 udp 1 10.200.0.2 9 typ host ${'x '.repeat(500_000)}`, sdpMLineIndex: 0 }), 'invalid ICE candidate: too long'],
    ['{"sdpMid":"0"}', 'JSON 解析失敗: missing field `candidate`'],
  ]) {
    assert.deepEqual(await host.invoke('add_ice_candidate_to_native', { candidateStr: text }), { ok: false, value: want });
  }
  await page.evaluate(() => window.viewer.send_garbage());
  const frames = await page.evaluate(() => window.viewer.frames());
  await waitFor('frames after the garbage', async () => (await page.evaluate(() => window.viewer.frames())) > frames + 10, LONG);
  assert.equal(await page.evaluate(() => window.viewer.ping('host', 7)), '{"sentAt":7,"type":"input_pong"}');
  assert.equal(await page.evaluate(() => window.viewer.pc.connectionState), 'connected');
});

test('clipboard text goes both ways', { skip }, async () => {
  const from_host = 'from the host ✓';
  assert.equal((await host.invoke('write_clipboard', { text: from_host })).ok, true);
  await waitFor('the host clipboard on the viewer', async () =>
    (await page.evaluate(() => window.viewer.clipboard)).includes(JSON.stringify({ text: from_host, type: 'clipboard_push' })));
  await page.evaluate(() => window.viewer.push_clipboard('from the viewer'));
  await waitFor('the viewer clipboard on the host', async () => (await host.invoke('read_clipboard')).value === 'from the viewer');
});

const be_f32 = (...v) => v.flatMap((x) => { const d = new DataView(new ArrayBuffer(4)); d.setFloat32(0, x); return [...new Uint8Array(d.buffer)]; });
const send_input = (bytes) => page.evaluate((b) => window.viewer.send_input('input-control', b), bytes);

test('input-control packets move the host pointer; a replay is refused; closing the channel releases a held shift', { skip }, async () => {
  assert.ok(process.env.OVRA_X_EVENT_LOG, 'OVRA_X_EVENT_LOG is not set');
  const xlog = await XEventLog.start(process.env.OVRA_X_EVENT_LOG);
  try {
    const before = host.output.length;
    const at = (x, y) => (e) => e.ev === 'motion' && e.x === x && e.y === y;
    let mark = xlog.mark();
    await send_input(input_packet(1, 1, be_f32(0.25, 0.75)));  // the 1920 x 1080 screen
    await xlog.wait('the pointer at (480, 810)', mark, (got) => got.some(at(480, 810)));
    await send_input(input_packet(1, 1, be_f32(0.5, 0.5)));
    await waitFor('the replay line', () => host.output.slice(before).includes(
      '[security input-control] packet rejected: 網路連線錯誤: 重放攻擊防禦：序號未遞增或過期 (收到: 1, 當前最新: 1)'));

    mark = xlog.mark();
    await send_input(input_packet(2, 5, [0, 16, 0]));  // shift down
    const shift = (ev) => (e) => e.ev === ev && e.keycode === 50;
    await xlog.wait('shift pressed on the host', mark, (got) => got.some(shift('key')));
    assert.ok(!xlog.since(mark).some(at(960, 540)), 'the replayed move moved the pointer');
    assert.ok(!xlog.since(mark).some(shift('keyup')), 'shift was released before the channel closed');
    await page.evaluate(() => window.viewer.channels['input-control'].close());
    await waitFor('the reset line', () => host.output.slice(before).includes(
      '[input-control] DataChannel closed, resetting input state to prevent stuck keys.'));
    await xlog.wait('shift released on the host', mark, (got) => got.some(shift('keyup')));
  } finally {
    await xlog.stop();
  }
});

test('session_disconnect ends the session: capture stops, the page hears closed, the viewer hears the close at once', { skip }, async () => {
  const before = host.output.length;
  // The viewer's side, in the order its events come: the host's DTLS close_notify closes the viewer's
  // DTLS transport; its connection state leaves "connected" only once its ICE checks go unanswered
  // (W3C counts a closed DTLS transport like a connected one). Without the close_notify the
  // transport stays up until then.
  await page.evaluate(() => {
    const pc = window.viewer.pc;
    window.__order = [];
    pc.sctp.transport.addEventListener('statechange', () => window.__order.push(`dtls ${pc.sctp.transport.state}`));
    pc.addEventListener('connectionstatechange', () => window.__order.push(`connection ${pc.connectionState}`));
  });
  await page.evaluate(() => window.viewer.send_control('host', { type: 'session_disconnect', reason: 'user' }));
  // Without the close_notify the transport never reads "closed"; on a loaded machine the viewer's
  // ICE checks can miss their answers first, so "disconnected" may come before it, "failed" never.
  await page.waitForFunction(() => window.__order.includes('dtls closed'), null, { timeout: LONG });
  const order = await page.evaluate(() => window.__order);
  assert.ok(!order.slice(0, order.indexOf('dtls closed')).some((e) => /connection (failed|closed)/.test(e)), order.join(', '));
  await waitFor('the logout line', () => host.output.slice(before).includes('[WebRTC] Client logout received; active host session closed'), LONG);
  await waitFor('the capture loop to end', () => host.output.slice(before).includes('[Video] session 已結束，擷取迴圈退出'), LONG);
  await waitFor('closed on the page', async () => (await host_events()).some(([n, p]) => n === 'native-webrtc-state' && p === 'closed'));
  clearInterval(page.feed);
  await page.done();
});

test('without a viewer ID the host candidates reach the page; a second offer replaces the first', { skip }, async () => {
  const events_before = (await host_events()).length;
  const first = await open_viewer();
  await call(first, '');
  const candidate_events = await waitFor('native-ice-candidate events', async () => {
    const e = (await host_events()).slice(events_before).filter(([n]) => n === 'native-ice-candidate');
    return e.length ? e : null;
  });
  const payload = typeof candidate_events[0][1] === 'string' ? JSON.parse(candidate_events[0][1]) : candidate_events[0][1];
  assert.deepEqual(Object.keys(payload), ['candidate', 'sdpMid', 'sdpMLineIndex', 'usernameFragment']);
  assert.equal(payload.sdpMid, '');
  assert.equal(payload.usernameFragment, null);
  // The page relays them: here the test does.
  await first.evaluate((list) => list.forEach((c) => window.viewer.pc.addIceCandidate(typeof c === 'string' ? JSON.parse(c) : c)),
    candidate_events.map(([, p]) => p));
  await first.waitForFunction(() => window.viewer.pc.connectionState === 'connected', null, { timeout: LONG });

  const before = host.output.length;
  page = await open_viewer();
  session = await call(page);
  await waitFor('the close line', () => host.output.slice(before).includes('[WebRTC] 已關閉上一條殘留 session，確保單一 active 連線'), LONG);
  await page.waitForFunction(() => window.viewer.pc.connectionState === 'connected', null, { timeout: LONG });
  await waitFor('frames of the new session', async () => (await page.evaluate(() => window.viewer.frames())) > 5, LONG);
  clearInterval(first.feed);
  await first.done();
});

test('a viewer killed abruptly ends the session once its ICE consent lapses and leaves no session thread', { skip }, async () => {
  const session_threads = threads_of(host.proc.pid);
  const before = host.output.length;
  clearInterval(page.feed);
  const pid = viewers.server.process().pid;
  try {
    process.kill(-pid, 'SIGKILL');
  } catch {
    process.kill(pid, 'SIGKILL');
  }
  // No page message judges the viewer: its connection fails when it has answered no ICE check for
  // libnice's keepalive time-out (50 s), which the checks' own pacing stretches by up to a check
  // round; 120 s is a bound for a loaded machine, not a measure.
  await waitFor('the session end', () => host.output.slice(before).includes('[Video] session 已結束，擷取迴圈退出'), 120_000);
  assert.match(host.output.slice(before), /ICE 狀態變更: Failed, 是否活躍: false/);
  assert.match(host.output.slice(before), /WebRTC 狀態變更: Failed, 是否活躍: false（當前 session）/);
  // The session's own threads (capture loop, encoders, GStreamer's streaming and ICE threads) go;
  // GStreamer's one system clock thread, made with the first session for the whole process, stays,
  // and so does the main encoder with its four workers, kept for the next session.
  // Threads a session's libraries start inherit the name of the thread that started them (an
  // encoder's workers are named like the pool thread that opened it), so the count is waited on too.
  const SPARE_ENCODER_THREADS = 4;
  let extra, now;
  const left = await waitFor('the session threads to end', () => {
    now = threads_of(host.proc.pid);
    extra = now.filter((n) => !baseline_threads.includes(n) && n !== 'GstSystemClock');
    return extra.length === 0 && now.length <= baseline_threads.length + 8 + SPARE_ENCODER_THREADS ? now : null;
  }, 30_000).catch((e) => {
    throw new Error(`${e.message}: ${extra.join(',')}; ${now.length} threads now (${baseline_threads.length} before); ` +
      `during the session: ${session_threads.join(',')}`);
  });
  assert.ok(left.length <= baseline_threads.length + 8 + SPARE_ENCODER_THREADS, `threads now ${left.join(',')} (before ${baseline_threads.join(',')})`);
});
