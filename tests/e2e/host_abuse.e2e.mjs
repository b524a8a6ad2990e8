// The host against viewers that misbehave or vanish, end to end, inside a network namespace of the
// test's own (in_netns.sh, inside scripts/ci-env): the real ovra_desktop as host, driven through its
// command bridge over the DevTools protocol, the test signaling relay, and headless Chromium as a
// bare viewer (session_viewer.mjs) with the test in control of every signaling step. Each test
// stands on its own: it opens the viewers it needs and leaves no session behind.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import net from 'node:net';
import { forgetStoredPassword, Relay, rss_mib, scratch_dir, sleep, start_desktop, waitFor } from './harness.mjs';
import { PrivateKeyring } from './private_keyring.mjs';
import { call_host, input_packet, record_host_events, start_viewers } from './session_viewer.mjs';
import { XEventLog, typed } from './x_event_log.mjs';
import { requireComponent } from '../support/components.mjs';

const binary = process.env.OVRA_DESKTOP;
const diagnose = process.env.OVRA_DIAGNOSE;
const recorder = process.env.OVRA_X_EVENT_LOG;
const unavailable = requireComponent(
  !process.env.DISPLAY ? 'no X display (run inside scripts/ci-env)'
  : process.env.OVRA_E2E_NETNS !== '1' ? 'not inside the test network namespace (run through tests/e2e/in_netns.sh)'
  : !binary || !diagnose || !recorder ? 'OVRA_DESKTOP, OVRA_DIAGNOSE and OVRA_X_EVENT_LOG are not set'
  : false,
);
// ctest runs this file in three parts side by side, each with a host of its own (OVRA_E2E_PART:
// sessions, the tests at the top level; files; passwords). Run alone, the file runs every part.
const part = process.env.OVRA_E2E_PART;
const in_part = (name) => unavailable || (part && part !== name ? `run in the ${name} part` : false);
const skip = in_part('sessions');

const VIEWER_ID = '900000011';
const LONG = 60_000;

let dir, relay, viewers, host, host_events;

before(async () => {
  if (unavailable) return;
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

// The host's resident memory under a live session swings by 10-20 MiB with the screen's frames
// (capture and encoder buffers come and go): its floor over 3 s is what it holds for good.
async function rss_floor() {
  const samples = [];
  for (let i = 0; i < 12; i++) {
    samples.push(rss_mib(host.proc.pid));
    await new Promise((r) => setTimeout(r, 250));
  }
  return Math.min(...samples);
}

const online = (desktop) => desktop.cdp.eval(`document.getElementById('val-signaling-status').classList.contains('status-active')`);

// The session ids of the offers the host's page has been handed, in order, from now on.
async function record_host_offers(desktop) {
  await desktop.cdp.eval(`(async () => {
    window.__offers = [];
    await window.__OVRA_IPC__.listen('native-signaling-message', (e) => {
      const p = e.payload ?? e;
      const m = typeof p === 'string' ? JSON.parse(p) : p;
      if (m.type === 'offer') window.__offers.push(m.sessionId);
    });
    return true;
  })()`);
  return () => desktop.cdp.eval('window.__offers');
}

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
  // The state line follows the release of the viewer's input, which may come after the loop's end.
  await waitFor('the current session\'s failed state', () => /WebRTC 狀態變更: Failed, 是否活躍: false（當前 session）/.test(host.output.slice(before)), LONG);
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

// A viewer holds a letter key (the X server repeats it for as long as it is down), ends its session
// and goes. Once the host has ended the session, no key is down and no further press reaches the
// focused window.
test('a viewer that holds a letter key and goes leaves no key down once its session ends', { skip }, async () => {
  const xlog = await XEventLog.start(recorder);
  const viewer = await viewers.open(VIEWER_ID);
  try {
    await call_host(host, viewer, VIEWER_ID);
    await viewer.waitForFunction(() => window.viewer.pc.connectionState === 'connected', null, { timeout: LONG });
    const q = (e) => e.ev === 'key' && e.keysym === 'q';
    const from = xlog.mark();
    await viewer.evaluate((b) => window.viewer.send_input('input-control', b), input_packet(1, 5, [0, 0x51, 0]));
    await xlog.wait('q held and repeating', from, (got) => got.filter(q).length >= 3, LONG);

    const before = host.output.length;
    await viewer.evaluate(() => window.viewer.send_control('host', { type: 'session_disconnect', reason: 'user' }));
    clearInterval(viewer.feed);
    await viewer.done();
    await waitFor('the end of the session', () => {
      const out = host.output.slice(before);
      return out.includes('[WebRTC] Client logout received; active host session closed') && out.includes('WebRTC 狀態變更: Closed');
    }, LONG);
    let down = [];
    await waitFor('no key down', async () => (down = await xlog.keymap()).length === 0, 10_000).catch(() => {
      throw new Error(`keys still down: ${JSON.stringify(down)}`);
    });
    // Nothing is down, so the server repeats nothing: over a while far longer than its repeat
    // interval, no press arrives.
    const quiet_from = xlog.mark();
    await sleep(1000);
    assert.deepEqual(await xlog.keymap(), []);
    assert.deepEqual(xlog.since(quiet_from, (e) => e.ev === 'key'), []);
  } finally {
    clearInterval(viewer.feed);
    await viewer.done().catch(() => undefined);
    await xlog.stop();
  }
});

// The page of an offline pairing hands each input packet it receives to handle_remote_input without
// waiting for the last one: a command pasted as text and the Enter pressed right after it must reach
// the focused window in that order, the whole command before the Enter (the Enter's release handled
// first had its press dropped as a replay, and an Enter handled before the text dropped the text).
test('on the offline-pairing road, Enter pressed 5 ms after a 400-character paste comes after the whole paste', { skip }, async () => {
  const xlog = await XEventLog.start(recorder);
  try {
    const paste = ('echo ' + 'pasted-command-'.repeat(27)).slice(0, 400);
    const text_packet = input_packet(5000, 8, [...Buffer.from(paste, 'utf8')]);
    const enter_down = input_packet(5001, 5, [0x00, 0x0d, 0]);
    const enter_up = input_packet(5002, 6, [0x00, 0x0d, 0]);
    const from = xlog.mark();
    // As the page's relay does: each call made as its packet arrives, none awaited before the next.
    const results = await host.cdp.settle(`(async () => {
      const invoke = (data) => window.__OVRA_IPC__.invoke('handle_remote_input', { data });
      const calls = [invoke(${JSON.stringify(text_packet)})];
      await new Promise((r) => setTimeout(r, 5));
      calls.push(invoke(${JSON.stringify(enter_down)}), invoke(${JSON.stringify(enter_up)}));
      return Promise.all(calls);
    })()`);
    assert.deepEqual(results, { ok: true, value: [null, null, null] });
    const got = await xlog.wait('the paste and Enter', from, (events) => events.some((e) => e.ev === 'key' && e.keysym === 'Return'), LONG)
      .catch(() => {
        throw new Error(`no Enter; typed: ${JSON.stringify(typed(xlog.since(from)))}; keys: ${xlog.since(from, (e) => e.ev === 'key' && !e.char).map((e) => e.keysym)}`);
      });
    const keys = got.filter((e) => e.ev === 'key');
    const enter = keys.findIndex((e) => e.keysym === 'Return');
    assert.equal(typed(keys.slice(0, enter)), paste, `Enter came after ${typed(keys.slice(0, enter)).length} characters`);
  } finally {
    await xlog.stop();
  }
});

// A viewer that opens six reliable input channels and floods each with texts, which the host types
// far slower than they arrive: what waits for the handlers of all its channels together stays within
// one bound (16 MiB), however many channels it opens (each channel alone is held to that bound too).
test('six reliable input channels flooded with texts leave the host within 60 MiB of its memory', { skip }, async (t) => {
  const xlog = await XEventLog.start(recorder);  // the typed texts land in the test window
  const viewer = await viewers.open('900000014');
  try {
    await call_host(host, viewer, '900000014');
    await viewer.waitForFunction(() => window.viewer.pc.connectionState === 'connected', null, { timeout: LONG });
    await viewer.evaluate(async () => {
      const v = window.viewer;
      v.floods = Array.from({ length: 6 }, () => v.pc.createDataChannel('input-control', { ordered: true }));
      await Promise.all(v.floods.map((c) => (c.readyState === 'open' ? 0 : new Promise((r) => c.addEventListener('open', r, { once: true })))));
      const size = Math.min(65_536, v.pc.sctp?.maxMessageSize ?? 65_536);
      const text = new Uint8Array(size - 13).fill(0x78);  // "xxx..."
      let seq = 10_000;
      v.flood_packet = () => {
        const bytes = new Uint8Array(13 + text.length);
        const view = new DataView(bytes.buffer);
        view.setUint32(0, ++seq);
        view.setUint32(8, Date.now() % 2 ** 32);
        bytes[12] = 8;
        bytes.set(text, 13);
        return bytes;
      };
      v.flood_size = size;
      // Every channel is typing before the host's memory is first taken.
      for (const c of v.floods) c.send(v.flood_packet());
    });
    await sleep(3000);
    const before_mib = await rss_floor();
    // Each channel is written until the host closes it, and at most 24 MiB each.
    const sent = await viewer.evaluate(async () => {
      const v = window.viewer;
      const size = v.flood_size;
      const packet = v.flood_packet;
      const limit = 24 << 20;
      const sent = v.floods.map(() => 0);
      const drained = (c) =>
        c.bufferedAmount <= 1 << 20 || c.readyState !== 'open'
          ? Promise.resolve()
          : new Promise((r) => {
              c.bufferedAmountLowThreshold = 1 << 20;
              const done = () => r();
              c.addEventListener('bufferedamountlow', done, { once: true });
              c.addEventListener('close', done, { once: true });
            });
      for (;;) {
        const open = v.floods.map((c, i) => [c, i]).filter(([c, i]) => c.readyState === 'open' && sent[i] < limit);
        if (!open.length) break;
        for (const [c, i] of open) {
          await drained(c);
          if (c.readyState !== 'open') continue;
          try {
            c.send(packet());
            sent[i] += size;
          } catch (e) {
            if (c.readyState === 'open') throw e;  // only a channel closed meanwhile refuses
          }
        }
      }
      return sent;
    });
    await viewer.waitForFunction(() => window.viewer.floods.every((c) => c.readyState === 'closed'), null, { timeout: LONG }).catch(() => {
      throw new Error(`channels left open after ${JSON.stringify(sent)} bytes sent`);
    });
    const floor = await rss_floor();
    const total_mib = sent.reduce((a, b) => a + b, 0) / 2 ** 20;
    t.diagnostic(`RSS ${before_mib.toFixed(1)} -> ${floor.toFixed(1)} MiB after ${total_mib.toFixed(0)} MiB sent`);
    assert.ok(floor - before_mib <= 60, `RSS ${before_mib.toFixed(1)} -> ${floor.toFixed(1)} MiB after ${total_mib.toFixed(0)} MiB sent`);
  } finally {
    clearInterval(viewer.feed);
    await host.invoke('disconnect_active_webrtc_session');
    await viewer.done();
    await xlog.stop();
  }
});

// Anyone who knows the host's ID can send it messages through the relay, as large as the relay takes.
// Messages far beyond what the protocol carries (an offer with all its candidates is tens of KiB) are
// dropped as they arrive: they neither stay in the host's memory nor reach its page, and one beyond the
// WebSocket layer's own limit does not cost the host its place on the relay.
test('40 messages of 8 MiB and one of 17 MiB from a stranger leave the host online and within 24 MiB of its memory', { skip }, async (t) => {
  const offers = await record_host_offers(host);
  const logins = () => relay.logins.filter((l) => l.id === host.id).length;
  const logins_before = logins();
  const stranger = await viewers.open('900000021');
  try {
    const before_mib = await rss_floor();
    await stranger.evaluate(async ([target, sizes]) => {
      const ws = window.viewer.ws;
      for (const [n, size] of sizes.entries()) {
        const head = `{"type":"offer","target":"${target}","pin":"","sessionId":"big-${n}","sdp":"`;
        ws.send(head + 'x'.repeat(size - head.length - 2) + '"}');
        while (ws.bufferedAmount > 0) await new Promise((r) => setTimeout(r, 10));
      }
      // Relayed in order: once the host has passed this one on, it has read every message before it.
      ws.send(JSON.stringify({ type: 'offer', target, pin: '', sdp: 'v=0', sessionId: 'after' }));
    }, [host.id, [...Array(40).fill(8 << 20), 17 << 20]]);
    await waitFor('the offer after the flood on the host\'s page', async () => (await offers()).includes('after'), LONG);
    const after_mib = await rss_floor();
    t.diagnostic(`host RSS ${before_mib.toFixed(1)} -> ${after_mib.toFixed(1)} MiB`);
    assert.deepEqual(await offers(), ['after']);
    assert.ok(after_mib - before_mib <= 24, `RSS ${before_mib.toFixed(1)} -> ${after_mib.toFixed(1)} MiB`);
    assert.equal(await online(host), true);
    assert.equal(logins(), logins_before, 'the host logged in again');
  } finally {
    await stranger.done();
  }
});

// A relay that stops answering without closing the connection (frozen here: the host's TCP
// connection stays up and takes its writes) is given up once a ping goes unanswered; the host then
// logs in again and is reachable. The host runs its signaling clock five times fast: a ping every 6 s.
test('a host whose relay falls silent goes offline and logs in again', { skip }, async (t) => {
  const quiet_dir = scratch_dir('ovra-host-abuse-quiet-');
  const quiet_relay = await Relay.start(quiet_dir);
  let quiet_host;
  const stranger = await viewers.open('900000022');
  try {
    quiet_host = await start_desktop(binary, quiet_dir, quiet_relay, 'quiet-host', { env: { OVRA_SIGNALING_TIME_UNIT_MS: '200' } });
    const logins = () => quiet_relay.logins.filter((l) => l.id === quiet_host.id).length;
    const logins_before = logins();
    quiet_relay.proc.kill('SIGSTOP');
    const frozen_at = performance.now();
    await waitFor('the host offline', async () => !(await online(quiet_host)), 20_000);
    t.diagnostic(`offline ${((performance.now() - frozen_at) / 1000).toFixed(1)} s after the relay froze`);
    quiet_relay.proc.kill('SIGCONT');
    await waitFor('a new login', () => logins() > logins_before, 20_000);
    await waitFor('the host online', () => online(quiet_host), 20_000);

    // A caller reaches it again: the host answers a login input over the new connection.
    const answer = await stranger.evaluate(async ([url, target]) => {
      const ws = new WebSocket(url);
      await new Promise((resolve, reject) => {
        ws.onopen = resolve;
        ws.onerror = () => reject(new Error('relay'));
      });
      ws.send(JSON.stringify({ type: 'login', id: '900000023' }));
      const reply = new Promise((resolve) => {
        ws.onmessage = (m) => {
          const msg = JSON.parse(m.data);
          if (msg.type === 'login_result' || msg.type === 'error') resolve(msg);
        };
      });
      ws.send(JSON.stringify({ type: 'login_input', target, authPassword: '', loginPassword: 'pw', sessionId: 'after-freeze' }));
      const msg = await reply;
      ws.close();
      return msg;
    }, [quiet_relay.url, quiet_host.id]);
    assert.equal(answer.type, 'login_result', JSON.stringify(answer));
    assert.equal(answer.sessionId, 'after-freeze');
  } finally {
    quiet_relay.proc.kill('SIGCONT');
    await stranger.done();
    await quiet_host?.stop();
    await quiet_relay.kill();
    fs.rmSync(quiet_dir, { recursive: true, force: true });
  }
});

// Resolves with `promise`'s value, or with `fallback` once `ms` have passed.
const within = (promise, ms, fallback) =>
  Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve(fallback), ms).unref())]);

// A sound server that accepts the host's connection and never answers (PULSE_SERVER names a socket
// of the test's): the answer is sent at once, not after the sound set-up has given up; the sound
// gives up on its own and the picture flows.
test('a sound server that never answers holds neither the answer nor the picture', { skip }, async (t) => {
  const sock = `${dir}/hung-sound.sock`;
  const held = new Set();
  const server = net.createServer((c) => held.add(c)).listen(sock);
  await new Promise((resolve) => server.once('listening', resolve));
  const muted = await start_desktop(binary, dir, relay, 'hung-sound', { env: { PULSE_SERVER: `unix:${sock}` } });
  const viewer = await viewers.open('900000021');
  try {
    const before = muted.output.length;
    const offer = await viewer.evaluate(() => window.viewer.offer());
    const t0 = performance.now();
    const answered = await within(
      muted.invoke('handle_remote_offer_as_host', { offerSdp: offer, remoteId: '900000021', turnServers: [] }),
      LONG, 'no answer');
    const answer_ms = performance.now() - t0;
    const at_answer = muted.output.slice(before);
    t.diagnostic(`answer after ${answer_ms.toFixed(0)} ms with a sound server that never answers`);
    assert.notEqual(answered, 'no answer', `no answer within ${LONG} ms`);
    assert.equal(answered.ok, true, JSON.stringify(answered.value));
    assert.ok(!/\[Audio\] (Failed to start audio streamer|WASAPI Loopback device)/.test(at_answer),
      `the answer waited for the sound set-up:\n${at_answer}`);

    await viewer.evaluate((sdp) => window.viewer.answer(sdp), answered.value);
    let sent = 0;
    viewer.feed = setInterval(async () => {
      const list = await viewer.evaluate(() => window.viewer.local_candidates).catch(() => []);
      for (; sent < list.length; sent++) await muted.invoke('add_ice_candidate_to_native', { candidateStr: list[sent] });
    }, 50);
    viewer.feed.unref();
    await viewer.waitForFunction(() => window.viewer.pc.connectionState === 'connected', null, { timeout: LONG });
    await viewer.waitForFunction(() => window.viewer.frames() > 0, null, { timeout: LONG });
    await waitFor('the sound set-up to give up', () => muted.output.slice(before).includes(
      '[Audio] Failed to start audio streamer: the sound server did not answer within 5 s'), LONG);
    assert.ok(held.size > 0, 'the host never connected to the sound server');
  } finally {
    clearInterval(viewer.feed);
    await muted.invoke('disconnect_active_webrtc_session').catch(() => undefined);
    await viewer.done();
    await muted.stop();
    for (const c of held) c.destroy();
    server.close();
  }
});

// Two viewers with the right password call at once, through the relay and the host's page as any
// viewer does. Each gets an answer or an error; the host keeps one session (the later one) and that
// viewer connects over the candidates of its own connection.
test('two offers at once: each viewer gets a reply and the survivor connects with its own candidates', { skip }, async (t) => {
  const PASSWORD = 'two-at-once-42';
  const saved = await host.invoke('set_static_password', { password: PASSWORD });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  const ids = ['900000031', '900000032'];
  const pages = await Promise.all(ids.map((id) => viewers.open(id)));
  try {
    await Promise.all(pages.map((page, i) => page.evaluate(async ([target, pin, sessionId]) => {
      const v = window.viewer;
      v.replies = [];
      v.ws.addEventListener('message', (m) => {
        const msg = JSON.parse(m.data);
        if (msg.type === 'answer' || msg.type === 'error') v.replies.push(msg);
      });
      const sdp = await v.offer();
      v.ws.send(JSON.stringify({ type: 'offer', target, pin, sdp, sessionId }));
      let sent = 0;
      v.relay_feed = setInterval(() => {
        for (; sent < v.local_candidates.length; sent++)
          v.ws.send(JSON.stringify({ type: 'ice', target, candidate: v.local_candidates[sent], sessionId }));
      }, 50);
    }, [host.id, PASSWORD, `two-at-once-${i}`])));

    const replies = () => Promise.all(pages.map((p) => p.evaluate(() => window.viewer.replies)));
    await waitFor('an answer or an error for each viewer', async () => (await replies()).every((r) => r.length > 0), LONG)
      .catch(async () => {
        throw new Error(`replies: ${JSON.stringify((await replies()).map((r) => r.map((m) => m.type)))}`);
      });
    const got = await replies();
    t.diagnostic(`replies: ${JSON.stringify(got.map((r) => r.map((m) => m.type === 'error' ? `error: ${m.message}` : m.type)))}`);
    for (const [i, page] of pages.entries()) {
      const answer = got[i].find((m) => m.type === 'answer');
      if (answer) await page.evaluate((sdp) => window.viewer.answer(sdp), answer.sdp);
    }
    const states = () => Promise.all(pages.map((p) => p.evaluate(() => window.viewer.pc.connectionState)));
    let now = [];
    await waitFor('one viewer connected', async () => (now = await states()).includes('connected'), LONG).catch(() => {
      throw new Error(`no viewer connected: ${JSON.stringify(now)}`);
    });
    const survivor = pages[now.indexOf('connected')];
    // Its connection runs to a host candidate it was sent (with the other connection's candidates it
    // could only have come up over an address learned from the host's own checks).
    const route = await survivor.evaluate(async () => {
      const report = await window.viewer.pc.getStats();
      let pair = null;
      report.forEach((s) => {
        if (s.type === 'transport' && s.selectedCandidatePairId) pair = report.get(s.selectedCandidatePairId);
      });
      const remote = pair && report.get(pair.remoteCandidateId);
      const sent = window.viewer.host_ice.map((m) => JSON.parse(m.candidate).candidate);
      return { type: remote?.candidateType, port: remote?.port, sent };  // the type is for the message
    });
    assert.ok(route.sent.some((c) => c.split(' ')[5] === String(route.port)), JSON.stringify(route));
    t.diagnostic(`survivor: ${ids[pages.indexOf(survivor)]}; the other viewer's connection: ${
      (await states())[1 - pages.indexOf(survivor)]}`);
  } finally {
    for (const page of pages) await page.evaluate(() => clearInterval(window.viewer.relay_feed)).catch(() => undefined);
    await host.invoke('disconnect_active_webrtc_session');
    for (const page of pages) await page.done();
    forgetStoredPassword();
  }
});

// The floods' sizes: 20,000 frames and 10,000 ids, about 1.3 GB and 600 MB through the browser's
// data channels. At full scale the two floods took 215 s and 135 s on a loaded machine (load 38 on 8
// cores), against 51 s and 32 s for 4,000 and 2,000; OVRA_ABUSE_FRAMES and OVRA_ABUSE_RESUMES make
// them smaller for a quick run.
const FRAMES = Number(process.env.OVRA_ABUSE_FRAMES ?? 20_000);
const RESUMES = Number(process.env.OVRA_ABUSE_RESUMES ?? 10_000);

// File channels and the unattended-password limiter: what a viewer writes there must not grow the
// host's memory, and must not keep the owner's own password check waiting.
describe('a viewer abusing file channels and password checks', { skip: in_part('files') }, () => {
  const FLOOD_VIEWER_ID = '900000013';
  const PASSWORD = 'abuse-pass-42';
  let page;

  // Page side: the file-transfer control texts the host writes, and frames as the viewer sends them.
  function file_channel_tools() {
    const v = window.viewer;
    const wait_open = (c) => (c.readyState === 'open' ? Promise.resolve() : new Promise((r) => c.addEventListener('open', r, { once: true })));
    v.file_replies = [];
    const control = v.channels['file-transfer-control'];
    control.addEventListener('message', (m) => typeof m.data === 'string' && v.file_replies.push(JSON.parse(m.data)));
    const lanes = [0, 1, 2].map((i) => v.channels[`file-transfer-data-${i}`]);
    // Waits until the sender's queue of a channel is short again: the viewer floods as fast as the
    // link takes it, never faster than Chromium buffers.
    const drained = (c, limit = 4 << 20) =>
      c.bufferedAmount <= limit
        ? Promise.resolve()
        : new Promise((r) => {
            c.bufferedAmountLowThreshold = limit;
            c.addEventListener('bufferedamountlow', r, { once: true });
          });
    const reply = (pred, timeout = 60_000) =>
      new Promise((resolve, reject) => {
        const end = Date.now() + timeout;
        const look = () => {
          const found = v.file_replies.find(pred);
          if (found) return resolve(found);
          if (Date.now() > end) return reject(new Error(`no such reply: ${JSON.stringify(v.file_replies.slice(-3))}`));
          setTimeout(look, 10);
        };
        look();
      });
    // A start, answered by its resume: every control text before it has been handled.
    let starts = 0;
    const barrier = async () => {
      const id = `barrier-${++starts}`;
      control.send(JSON.stringify({ action: 'start', id, name: `${id}.bin`, size: 1 }));
      await reply((m) => m.action === 'resume' && m.id === id);
    };
    // A frame whose header says `declared` bytes at `offset` and whose body is `carried` bytes.
    const frame = (offset, declared, carried) => {
      const bytes = new Uint8Array(16 + carried);
      const view = new DataView(bytes.buffer);
      bytes.set([0x4f, 0x56, 0x52, 0x41]);
      view.setUint32(4, Math.floor(offset / 2 ** 32));
      view.setUint32(8, offset % 2 ** 32);
      view.setUint32(12, declared);
      return bytes;
    };
    v.files = { control, lanes, drained, reply, barrier, frame, ready: () => Promise.all([control, ...lanes].map(wait_open)) };
  }

  // Sends `count` frames that each declare 1 byte at its own offset past the received count and
  // carry a 64 KiB message's worth of body, then byte 0, and waits until the host counts every
  // byte. Resolves with the body size used.
  const flood_frames = (id, count) =>
    page.evaluate(async ([id, count]) => {
      const { control, lanes, drained, reply, frame } = window.viewer.files;
      const carried = Math.min(65_536, window.viewer.pc.sctp?.maxMessageSize ?? 65_536) - 16;
      control.send(JSON.stringify({ action: 'start', id, name: `${id}.bin`, size: count + 1 }));
      await reply((m) => m.action === 'resume' && m.id === id);
      for (let k = 1; k <= count; k++) {
        const lane = lanes[k % lanes.length];
        await drained(lane);
        lane.send(frame(k, 1, carried));
      }
      // Byte 0 lets every held byte in: the host then counts all count + 1 of them.
      lanes[0].send(frame(0, 1, 1));
      await reply((m) => m.action === 'progress' && m.id === id && m.received === count + 1, 300_000);
      return carried;
    }, [id, count]);

  before(async () => {
    page = await viewers.open(FLOOD_VIEWER_ID);
    await call_host(host, page, FLOOD_VIEWER_ID);
    await page.waitForFunction(() => window.viewer.pc.connectionState === 'connected', null, { timeout: LONG });
    await page.evaluate(file_channel_tools);
    await page.evaluate(() => window.viewer.files.ready());
  });

  after(async () => {
    clearInterval(page?.feed);
    await host.invoke('disconnect_active_webrtc_session');
    await page?.done();
    forgetStoredPassword();
  });

  // The host holds the declared byte of each frame until byte 0 comes, never its body.
  test(`${FRAMES} one-byte frames with 64 KiB bodies leave the host within 32 MiB of its memory`, async () => {
    await flood_frames('warm-up', 200);  // every path of the flood has run once
    const before_mib = await rss_floor();
    const carried = await flood_frames('flood', FRAMES);
    const after_mib = await rss_floor();
    assert.ok(carried >= 65_000, `bodies of ${carried} bytes`);
    assert.ok(after_mib - before_mib <= 32, `RSS ${before_mib.toFixed(1)} -> ${after_mib.toFixed(1)} MiB`);
  });

  // Resume replies name sends of this host only; ids it never used are not kept. Kept, the ids of
  // 10,000 messages would take 585 MiB; the allocator alone moves the floor by up to about 10 MiB
  // either way.
  test(`${RESUMES} resume messages with unique 60 KiB ids leave the host within 24 MiB of its memory`, async () => {
    const flood_resumes = (from, count) =>
      page.evaluate(async ([from, count]) => {
        const { control, drained, barrier } = window.viewer.files;
        const padding = 'r'.repeat(60 * 1024);
        for (let n = from; n < from + count; n++) {
          await drained(control, 1 << 20);
          control.send(`{"action":"resume","id":"${n}-${padding}","offset":${n}}`);
          // Now and then the viewer waits for the host to catch up, so that what is measured is
          // what the host keeps, not what is still on its way.
          if (n % 250 === 249) await barrier();
        }
        await barrier();
      }, [from, count]);
    await flood_resumes(0, 500);  // the allocator's arenas have seen such messages once
    const before_mib = await rss_floor();
    await flood_resumes(500, RESUMES);
    const after_mib = await rss_floor();
    assert.ok(after_mib - before_mib <= 24, `RSS ${before_mib.toFixed(1)} -> ${after_mib.toFixed(1)} MiB`);
  });

  // The host's receive folder, and the partial files in it whose names begin with `prefix`.
  const transfers = () => path.join(dir, 'host', 'home', 'Downloads', 'ovra-transfers');
  const partial_size = (name) => {
    try {
      return fs.statSync(path.join(transfers(), name)).size;
    } catch {
      return -1;
    }
  };
  const partials = (prefix) => (fs.existsSync(transfers()) ? fs.readdirSync(transfers()) : []).filter((n) => n.startsWith(prefix) && n.endsWith('.part'));

  // Page side: the replies of the legacy channel too, and a wait for one of them.
  const legacy_tools = () =>
    page.evaluate(() => {
      const v = window.viewer;
      if (v.legacy_replies) return;
      v.legacy_replies = [];
      v.channels['file-transfer'].addEventListener('message', (m) => typeof m.data === 'string' && v.legacy_replies.push(JSON.parse(m.data)));
      v.legacy_reply = (pred, timeout = 20_000) =>
        new Promise((resolve, reject) => {
          const end = Date.now() + timeout;
          const look = () => {
            const found = v.legacy_replies.find(pred);
            if (found) return resolve(found);
            if (Date.now() > end) return reject(new Error(`no such legacy reply: ${JSON.stringify(v.legacy_replies.slice(-3))}`));
            setTimeout(look, 10);
          };
          look();
        });
    });

  // The legacy and the control channel of one session send the same file (one resume key). One
  // partial file is written by one receiver at a time: complete names a file holding exactly what
  // its transfer wrote, the other sender is told why it was stopped, and nothing grows the file
  // after its complete.
  test('two receivers on one key: complete only for the bytes received, the other sender told', async () => {
    await legacy_tools();
    const key = `shared-${Date.now()}`;
    const part = `.${key}.part`;
    // Both start before either writes: the first to write holds the file.
    await page.evaluate(async (key) => {
      const v = window.viewer;
      const legacy = v.channels['file-transfer'];
      legacy.send(JSON.stringify({ action: 'start', id: 'L1', name: `${key}.txt`, size: 10, fingerprint: key }));
      await v.legacy_reply((m) => m.action === 'resume' && m.id === 'L1');
      v.files.control.send(JSON.stringify({ action: 'start', id: 'C1', name: `${key}.txt`, size: 10, fingerprint: key }));
      await v.files.reply((m) => m.action === 'resume' && m.id === 'C1');
      const frame = v.files.frame(0, 10, 10);
      frame.set(new TextEncoder().encode('0123456789'), 16);
      v.files.lanes[0].send(frame);
    }, key);
    await waitFor('the control transfer\'s bytes on disk', () => partial_size(part) === 10);
    const answer = await page.evaluate(async () => {
      const v = window.viewer;
      v.channels['file-transfer'].send('ABCDEFGHIJ');
      const legacy_answer = await v.legacy_reply((m) => m.id === 'L1' && m.action !== 'resume');
      v.files.control.send(JSON.stringify({ action: 'end', id: 'C1' }));
      const done = await v.files.reply((m) => m.id === 'C1' && (m.action === 'complete' || m.action === 'cancel'));
      return { legacy_answer, done };
    });
    assert.deepEqual(answer.legacy_answer, { action: 'cancel', id: 'L1', reason: 'the partial file is in use by another transfer' });
    assert.equal(answer.done.action, 'complete', JSON.stringify(answer.done));
    assert.equal(fs.readFileSync(path.join(transfers(), `${key}.txt`), 'utf8'), '0123456789');

    // A start takes over a partial file the other channel has open: that sender is told at once,
    // and what it sends afterwards reaches no file.
    const key2 = `${key}-2`;
    await page.evaluate(async (key2) => {
      const v = window.viewer;
      const legacy = v.channels['file-transfer'];
      legacy.send(JSON.stringify({ action: 'start', id: 'L2', name: `${key2}.txt`, size: 6, fingerprint: key2 }));
      await v.legacy_reply((m) => m.action === 'resume' && m.id === 'L2');
      legacy.send('abc');
    }, key2);
    await waitFor('the legacy transfer\'s bytes on disk', () => partial_size(`.${key2}.part`) === 3);
    const second = await page.evaluate(async (key2) => {
      const v = window.viewer;
      v.files.control.send(JSON.stringify({ action: 'start', id: 'C2', name: `${key2}.txt`, size: 6, fingerprint: key2 }));
      const resume = await v.files.reply((m) => m.action === 'resume' && m.id === 'C2');
      const told = await v.legacy_reply((m) => m.id === 'L2' && m.action === 'cancel');
      v.channels['file-transfer'].send('XYZ');
      v.channels['file-transfer'].send(JSON.stringify({ action: 'end', id: 'L2' }));
      const frame = v.files.frame(3, 3, 3);
      frame.set(new TextEncoder().encode('def'), 16);
      v.files.lanes[1].send(frame);
      v.files.control.send(JSON.stringify({ action: 'end', id: 'C2' }));
      const done = await v.files.reply((m) => m.id === 'C2' && (m.action === 'complete' || m.action === 'cancel'));
      return { resume, told, done };
    }, key2);
    assert.equal(second.resume.offset, 3);
    assert.deepEqual(second.told, { action: 'cancel', id: 'L2', reason: 'another transfer of the same file took it over' });
    assert.equal(second.done.action, 'complete', JSON.stringify(second.done));
    await sleep(500);  // what the legacy sender wrote after its cancel has reached the host
    assert.equal(fs.readFileSync(path.join(transfers(), `${key2}.txt`), 'utf8'), 'abcdef');
    const legacy_after = await page.evaluate(() => window.viewer.legacy_replies.filter((m) => m.id === 'L2').map((m) => m.action));
    assert.deepEqual(legacy_after, ['resume', 'cancel']);
  });

  // A viewer that opens channel after channel, starts a file on each, writes a byte and closes it
  // leaves a bounded number of partial files in the host's folder, the last among them for its
  // next attempt to resume.
  test('200 churned receivers leave a bounded number of partial files', async () => {
    const prefix = `.churn-${Date.now()}`;
    await page.evaluate(async (prefix) => {
      const pc = window.viewer.pc;
      for (let n = 0; n < 200; n++) {
        const c = pc.createDataChannel('file-transfer', { ordered: true });
        await new Promise((r) => c.addEventListener('open', r, { once: true }));
        const replies = [];
        c.addEventListener('message', (m) => replies.push(JSON.parse(m.data)));
        const reply = (action) =>
          new Promise((resolve) => {
            const look = () => (replies.some((m) => m.action === action) ? resolve() : setTimeout(look, 5));
            look();
          });
        c.send(JSON.stringify({ action: 'start', id: `churn-${n}`, name: `x${n}.bin`, size: 1, fingerprint: `${prefix.slice(1)}-${n}` }));
        await reply('resume');
        c.send('x');  // the whole file, without its end: the host answers progress and waits
        await reply('progress');
        c.close();
      }
    }, prefix);
    const last = `${prefix}-199.part`;
    let left = [];
    await waitFor('the partial files of closed channels to be bounded', () => {
      left = partials(prefix);
      return left.length <= 16 && left.includes(last);
    }, LONG).catch(() => {
      throw new Error(`${left.length} partial files left: ${left.slice(-3).join(', ')}`);
    });
    assert.equal(partial_size(last), 1);
  });

  // Anyone who knows the host's ID can send login inputs through the relay; a burst of them must not
  // queue up in front of the owner's check of the unattended password (every offer makes one).
  test('after 300 password-less login inputs the owner\'s password check answers within 2 s', async () => {
    const saved = await host.invoke('set_static_password', { password: PASSWORD });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    await page.evaluate(() => {
      window.viewer.login_results = [];
      window.viewer.ws.addEventListener('message', (m) => {
        const msg = JSON.parse(m.data);
        if (msg.type === 'login_result') window.viewer.login_results.push(msg);
      });
    });
    await page.evaluate(([target, count]) => {
      for (let n = 0; n < count; n++) {
        window.viewer.ws.send(JSON.stringify({ type: 'login_input', target, username: 'user', authPassword: '', loginPassword: 'pw', sessionId: `burst-${n}` }));
      }
    }, [host.id, 300]);
    // The burst has reached the host once it answers the first of it.
    await waitFor('a login result', () => page.evaluate(() => window.viewer.login_results.length > 0));
    const t0 = performance.now();
    const answer = await Promise.race([
      host.invoke('verify_static_password', { password: PASSWORD }),
      new Promise((resolve) => setTimeout(() => resolve('no answer'), 30_000)),
    ]);
    const took = performance.now() - t0;
    assert.notEqual(answer, 'no answer', 'the owner\'s check waited behind the burst');
    assert.equal(answer.ok, true, JSON.stringify(answer));
    // Its own delay is none: a success, or a refusal at once while the limiter backs off.
    assert.ok(took <= 2_000, `answered after ${took.toFixed(0)} ms`);
    const results = await page.evaluate(() => window.viewer.login_results);
    assert.ok(results.every((r) => !r.success && r.message === 'Invalid ovra unattended password.'), JSON.stringify(results[0]));
  });
});

// Anyone who knows the host's ID can send it offers and login inputs through the relay: wrong
// guesses must not keep out a viewer who has the right password, and neither may a keyring that its
// user locked or whose daemon restarted.
describe('guessing the unattended password, and a keyring that is locked or restarts', { skip: in_part('passwords') }, () => {
  const PASSWORD = 'guess-me-not-7';
  const STRANGER_ID = '900000021';
  const OWNER_ID = '900000022';
  const REJECTED = 'Connection rejected: Invalid Password';
  let stranger, owner;

  // Keeps every signaling message but candidates that reaches a bare viewer, in window.viewer.got.
  const keep_messages = (page) => page.evaluate(() => {
    const v = window.viewer;
    v.got = [];
    v.ws.addEventListener('message', (m) => {
      const msg = JSON.parse(m.data);
      if (msg.type !== 'ice') v.got.push(msg);
    });
  });
  const send = (page, msg) => page.evaluate((m) => window.viewer.ws.send(JSON.stringify(m)), msg);

  // The owner calls `to` through the relay with the right password, as the page does; resolves with
  // the host's reply (its answer, or the error it sent instead) and how long it took. The session it
  // may have made is ended before this returns.
  let calls = 0;
  async function owner_calls(to) {
    const sid = `owner-${++calls}`;
    await owner.evaluate(() => (window.viewer.got = []));
    const sdp = await owner.evaluate(() => window.viewer.offer());
    const t0 = performance.now();
    await send(owner, { type: 'offer', target: to.id, pin: PASSWORD, sdp, sessionId: sid });
    const reply = await waitFor(`the host's reply to ${sid}`, () => owner.evaluate((sid) =>
      window.viewer.got.find((m) => (m.type === 'answer' && m.sessionId === sid) || m.type === 'error'), sid), 30_000);
    const took = performance.now() - t0;
    await owner.evaluate(() => window.viewer.pc.close());
    if (reply.type === 'answer') await to.invoke('disconnect_active_webrtc_session');
    return { reply, took };
  }
  const let_in = ({ reply, took }, what) => {
    assert.equal(reply.type, 'answer', `${what}: ${JSON.stringify(reply)}`);
    console.log(`# ${what}: answered after ${took.toFixed(0)} ms`);
  };

  before(async () => {
    stranger = await viewers.open(STRANGER_ID);
    owner = await viewers.open(OWNER_ID);
    await keep_messages(stranger);
    await keep_messages(owner);
  });

  after(async () => {
    await stranger?.done();
    await owner?.done();
  });

  test('a stranger guessing at once or once a second does not keep out the owner\'s right password', async () => {
    const saved = await host.invoke('set_static_password', { password: PASSWORD });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    try {
      const guess = (n) => Promise.all([
        send(stranger, { type: 'offer', target: host.id, pin: `wrong-${n}`, sdp: 'v=0', sessionId: `guess-${n}` }),
        // An empty password needs no guessing at all.
        send(stranger, { type: 'login_input', target: host.id, username: 'u', authPassword: '', loginPassword: 'p', sessionId: `empty-${n}` }),
      ]);
      // Eight quick guesses, then the owner.
      await Promise.all([...Array(8).keys()].map(guess));
      await waitFor('the first guess refused', () => stranger.evaluate(() => window.viewer.got.some((m) => m.type === 'error')));
      let_in(await owner_calls(host), 'after eight quick guesses');

      // A guess a second, and the owner now and then between them.
      let n = 8;
      const ticker = setInterval(() => guess(n++).catch(() => undefined), 1000);
      try {
        for (let round = 0; round < 4; round++) {
          await sleep(1300);
          let_in(await owner_calls(host), `round ${round} of a guess a second`);
        }
      } finally {
        clearInterval(ticker);
      }
      const got = await stranger.evaluate(() => window.viewer.got);
      assert.ok(got.filter((m) => m.type === 'error').every((m) => m.message === REJECTED), JSON.stringify(got.slice(0, 3)));
      assert.ok(got.filter((m) => m.type === 'login_result').every((m) => !m.success && m.message === 'Invalid ovra unattended password.'));
      assert.ok(!got.some((m) => m.type === 'answer'), 'a guess was let in');
    } finally {
      forgetStoredPassword();
    }
  });

  // A host of its own on a bus and keyring of the test's (the environment's keyring is shared).
  test('a locked keyring answers at once and names the lock; once the daemon restarts the owner is let in again', async () => {
    const keyring = await PrivateKeyring.start(fs.mkdtempSync(path.join(dir, 'keyring-')));
    let host2;
    try {
      host2 = await start_desktop(binary, dir, relay, 'keyring-host', { env: { DBUS_SESSION_BUS_ADDRESS: keyring.address } });
      const bounded = (p) => Promise.race([p, sleep(20_000).then(() => 'no answer within 20 s')]);
      assert.deepEqual(await host2.invoke('set_static_password', { password: PASSWORD }), { ok: true, value: null });
      let_in(await owner_calls(host2), 'before the keyring is locked');

      keyring.lock();
      const t0 = performance.now();
      assert.deepEqual(await bounded(host2.invoke('verify_static_password', { password: PASSWORD, viewerId: OWNER_ID })), { ok: true, value: false });
      assert.deepEqual(await bounded(host2.invoke('check_has_static_password')), { ok: true, value: false });
      const saving = await bounded(host2.invoke('set_static_password', { password: 'another' }));
      assert.deepEqual(saving, { ok: false, value: '安全儲存錯誤: 寫入機密資訊至安全區失敗: The keyring is locked; unlock it and try again' });
      console.log(`# three calls against the locked keyring answered in ${(performance.now() - t0).toFixed(0)} ms`);

      // The restarted daemon unlocks the keyring again; the running host meets it afresh.
      await keyring.restart_daemon();
      let_in(await owner_calls(host2), 'after the keyring daemon restarted');
    } finally {
      await host2?.stop();
      await keyring.stop();
    }
  });
});
