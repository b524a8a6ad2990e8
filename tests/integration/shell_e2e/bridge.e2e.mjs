// The page bridge of the real ovra_desktop under hostile and heavy use, its page driven over the
// DevTools protocol and its signaling through the test relay: answers across reloads, argument
// texts it cannot read, long values in rejections, new windows, and a flood of signaling messages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { Desktop, scratchEnv, sleep, waitFor } from './desktop_driver.mjs';
import { Relay } from './signaling_relay.mjs';
import { requireComponent } from '../../support/components.mjs';

const binary = process.env.OVRA_DESKTOP;
const skip = requireComponent(!process.env.DISPLAY ? 'no X display (run inside scripts/ci-env)' : !binary && 'OVRA_DESKTOP not set');

let scratch, relay, d;

before(async () => {
  if (skip) return;
  const run = scratchEnv('ovra-bridge-e2e-');
  scratch = run.scratch;
  relay = await Relay.start(run.dir('certs'));
  d = await Desktop.start(binary, { ...run.env, OVRA_SIGNALING_URL: relay.url, SSL_CERT_FILE: relay.ca }, scratch);
});

after(async () => {
  await d?.stop();
  relay?.stop();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

const invoke = (cmd, args = {}) => d.cdp.settle(`window.__OVRA_IPC__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);

async function reload() {
  await d.cdp.eval('(location.reload(), true)');
  await sleep(200);
  await waitFor('the bridge after the reload', () =>
    d.cdp.eval(`document.readyState !== 'loading' && typeof window.__OVRA_IPC__?.invoke === 'function'`));
}

const pages = async () =>
  (await (await fetch(`http://127.0.0.1:${d.port}/json/list`)).json()).filter((t) => t.type === 'page').length;

test('check_macos_permissions resolves with true', { skip }, async () => {
  assert.deepEqual(await invoke('check_macos_permissions'), { ok: true, value: true });
});

test('window.open makes no window and leaves no page behind', { skip }, async () => {
  const before = await pages();
  await d.cdp.eval(`(() => {
    for (let i = 0; i < 20; i++) window.open();
    window.open('about:blank');
    window.open('ovra://app/index.html');
    window.open('ovra://app/privacy.html', '_blank');
    return true;
  })()`);
  await sleep(1000);
  assert.equal(await pages(), before);
});

test('argument texts that cannot be read, and long values, are refused with short texts', { skip }, async () => {
  const junk = await invoke('generate_local_sdp_offer', { turnServers: [{ urls: 'turn:x' }], junk: '\ud800' });
  assert.equal(junk.ok, false);
  assert.match(junk.value, /^invalid args `junk` for command `generate_local_sdp_offer`: .*surrogate U\+D800/);

  const lengths = await d.cdp.eval(`(async () => {
    const big = 'x'.repeat(20e6);
    const length = (p) => p.then(() => -1, (e) => e.length);
    return [await length(window.__OVRA_IPC__.invoke(big, {})),
            await length(window.__OVRA_IPC__.invoke('handle_remote_input', { data: big }))];
  })()`);
  for (const n of lengths) assert.ok(n > 0 && n < 200, `rejection of ${n} characters`);

  // Nesting the page's own client cannot even write: a channel client of its own sends the texts.
  // It takes the channel over, so the page is reloaded afterwards.
  const answers = await d.cdp.eval(`new Promise((resolve) => new QWebChannel(qt.webChannelTransport, (ch) => {
    const host = ch.objects.ovra;
    const got = [];
    host.reply.connect((doc, id, ok, text) => {
      if (doc !== 'deep') return;
      got[id] = { ok, text: JSON.parse(text) };
      if (got.filter(Boolean).length === 2) resolve(got.slice(1));
    });
    host.attach('deep');
    host.invoke('deep', 1, 'generate_local_sdp_offer',
                '{"turnServers":' + '['.repeat(200000) + ']'.repeat(200000) + '}');
    host.invoke('deep', 2, 'handle_remote_offer_as_host',
                '{"offerSdp":"v=0","turnServers":' + '{"a":'.repeat(100000) + '1' + '}'.repeat(100000) + '}');
  }))`);
  assert.deepEqual(answers, [
    { ok: false, text: 'invalid args `turnServers` for command `generate_local_sdp_offer`: nested more than 128 levels deep' },
    { ok: false, text: 'invalid args `turnServers` for command `handle_remote_offer_as_host`: nested more than 128 levels deep' },
  ]);
  await reload();
  assert.equal(d.exit, null);
});

test('answers reach only the document and the call that made them', { skip }, async () => {
  // run_connection_diagnostic answers after one second. The first document's calls are still
  // running when the reloaded document makes calls with the same numbers.
  await d.cdp.eval(`(() => {
    for (let i = 0; i < 80; i++) window.__OVRA_IPC__.invoke('run_connection_diagnostic').catch(() => {});
    return true;
  })()`);
  await sleep(50);
  await reload();
  const results = await d.cdp.eval(`Promise.all(Array.from({ length: 80 }, async () => {
    const start = performance.now();
    const value = await window.__OVRA_IPC__.invoke('run_connection_diagnostic');
    return { value, elapsed: performance.now() - start };
  }))`);
  const expected = { nat_type: 'nat_type_cone', stun_dns_resolved: true, suggested_action: 'action_none' };
  for (const r of results) {
    assert.deepEqual(r.value, expected);
    // The host answers a call no sooner than a second after it came: an earlier answer was not its own.
    assert.ok(r.elapsed >= 995, `resolved after ${r.elapsed} ms`);
  }
});

test('a flood of signaling messages: the bridge answers during it and events flow after it', { skip }, async () => {
  const id = await waitFor('the device ID', () => d.cdp.eval(`localStorage.getItem('ovra_my_id')`));
  await d.cdp.eval(`(async () => {
    window.__got = [];
    window.__status = [];
    await window.__OVRA_IPC__.listen('native-signaling-message', (e) => window.__got.push(JSON.parse(e.payload).candidate));
    await window.__OVRA_IPC__.listen('native-signaling-status', (e) => window.__status.push(e.payload));
    return true;
  })()`);
  const peer = await relay.peer('111222333');
  try {
    const ice = (candidate) => JSON.stringify({ type: 'ice', target: id, candidate, sessionId: 's' });
    await waitFor('the host on the relay', async () => {
      peer.ws.send(ice('probe'));
      await sleep(200);
      return d.cdp.eval(`window.__got.includes('probe')`);
    });

    // The flood goes on until the command asked in the middle of it is answered, for 20 s at most.
    const flood = ice('candidate:1 1 udp 2122260223 127.0.0.1 9 typ host');
    let answered = false;
    let sent = 0;
    const sender = (async () => {
      const end = Date.now() + 20000;
      while (!answered && Date.now() < end) {
        for (let i = 0; i < 300; i++) peer.ws.send(flood);
        sent += 300;
        while (peer.ws.bufferedAmount > 1e6) await sleep(2);
        await sleep(10);
      }
      return answered;
    })();
    await sleep(3000);
    const during = await invoke('get_app_product_name');
    answered = true;
    const answeredDuring = await sender;
    assert.deepEqual(during, { ok: true, value: 'ovra_Client' });
    assert.ok(answeredDuring, `no answer during 20 s of flood (${sent} messages)`);

    // What the relay still holds of the flood reaches the host first, and on the way a message may be
    // dropped as part of it: ask until one arrives.
    await waitFor('a message after the flood', async () => {
      peer.ws.send(ice('after the flood'));
      await sleep(500);
      return d.cdp.eval(`window.__got.includes('after the flood')`);
    }, 120000).catch(async (e) => {
      const page = await d.cdp.eval(`({ got: window.__got.length, status: window.__status })`);
      const host = d.output.split('\n').filter((l) => !/UI event pump/.test(l)).slice(-10).join('\n');
      throw new Error(`${e.message}; page ${JSON.stringify(page)}; peer socket state ${peer.ws.readyState}, ` +
                      `relay exit ${relay.proc.exitCode}; host:\n${host}`);
    });
    assert.deepEqual(await invoke('get_app_product_name'), { ok: true, value: 'ovra_Client' });
  } finally {
    peer.ws.close();
  }
});
