// The dashboard's panels end to end, inside a network namespace of the test's own (in_netns.sh),
// on the test environment's display, bus, keyring and sound server: the host settings of the real
// ovra_desktop (unattended password in the keyring, privacy mask, start with the system, network box,
// diagnostics, simulator and host metrics, the ID's QR code), a device-book entry that calls the host
// from a browser viewer with live metrics, and an offline pairing by pasted text between a browser
// page and the desktop page, which asks its user before it applies the offer. The desktop's alerts
// and confirmations are real dialogs, answered through X. Screenshots go to OVRA_SCREENSHOTS.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import jsQR from 'jsqr';
import { Relay, call_test_environment, forgetStoredPassword, launch_chromium, open_viewer, probes, scratch_dir, serve_page, sleep, start_desktop, waitFor } from './harness.mjs';
import { rootSize, startWindowManager, windowState, windowsTitled } from '../integration/shell_e2e/x_desktop.mjs';

const { binary, page_dir, skip } = call_test_environment();

const PASSWORD = 'panel-pass-7';
const LONG = 60_000;
const shots = process.env.OVRA_SCREENSHOTS ?? path.join(os.tmpdir(), 'ovra-screenshots');

let dir, relay, host, server, browser, wm;

before(async () => {
  if (skip) return;
  dir = scratch_dir('ovra-panels-e2e-');
  fs.mkdirSync(shots, { recursive: true });
  relay = await Relay.start(dir);
  wm = await startWindowManager(process.env);
  host = await start_desktop(binary, dir, relay, 'host');
  host.dialogs = watch_dialogs(host);
  await host.cdp.send('Page.enable');
  // The keyring is the test environment's: a password another test stored is removed, and the page
  // starts again as on a machine without one.
  await host.invoke('delete_static_password');
  await host.cdp.eval(`(localStorage.removeItem('ovra_first_run_done'), true)`);
  await reload(host);
  server = await serve_page(page_dir);
  browser = await launch_chromium();
});

after(async () => {
  await browser?.close();
  server?.close();
  await host?.stop();
  // The keyring is the test environment's: a password stored here does not outlive this file.
  if (host) forgetStoredPassword();
  await wm?.stop();
  await relay?.kill();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// The desktop's JavaScript dialogs: DevTools reports each as it opens; the test answers the real
// dialog window as a user does (Return accepts, Escape cancels).
function watch_dialogs(d) {
  const seen = { opened: [], answered: 0 };
  d.cdp.ws.addEventListener('message', (m) => {
    const event = JSON.parse(m.data);
    if (event.method === 'Page.javascriptDialogOpening') seen.opened.push(event.params);
  });
  return seen;
}

// Answers the next dialog the page opens and gives its message.
async function answer_dialog(d, accept = true) {
  const params = await waitFor('a dialog', () => d.dialogs.opened[d.dialogs.answered] ?? null);
  d.dialogs.answered += 1;
  const id = await waitFor('the dialog window', () =>
    execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Javascript (Alert|Confirm)'], { encoding: 'utf8' })
      .split('\n').filter(Boolean)[0] ?? null,
  );
  execFileSync('xdotool', ['windowactivate', '--sync', id, 'key', '--clearmodifiers', accept ? 'Return' : 'Escape']);
  await waitFor('the dialog to close', () => windowState(id) !== 'visible');
  return params.message;
}

async function reload(d) {
  await d.cdp.eval('(window.__e2e_before_reload = true)');
  await d.cdp.send('Page.reload');
  await waitFor('the reloaded page', () =>
    d.cdp.eval(`!window.__e2e_before_reload && document.readyState === 'complete' && typeof window.__OVRA_IPC__?.invoke === 'function'`),
  );
}

// Clicks after the evaluation returns, so a dialog the click opens cannot hold the evaluation up.
const click = (d, id) => d.cdp.eval(`(setTimeout(() => document.getElementById(${JSON.stringify(id)}).click(), 0), true)`);
const text_of = (d, id) => d.cdp.eval(`document.getElementById(${JSON.stringify(id)}).textContent`);
const set_value = (d, id, value, event = 'input') =>
  d.cdp.eval(`(() => { const e = document.getElementById(${JSON.stringify(id)}); e.value = ${JSON.stringify(value)};
    e.dispatchEvent(new Event(${JSON.stringify(event)})); return true; })()`);

async function screenshot(d, name) {
  const { data } = await d.cdp.send('Page.captureScreenshot', { format: 'png' });
  fs.writeFileSync(path.join(shots, name), Buffer.from(data, 'base64'));
}

// The QR code drawn on a canvas, decoded.
async function canvas_qr(d, id) {
  const image = await d.cdp.eval(`(() => { const c = document.getElementById(${JSON.stringify(id)});
    const g = c.getContext('2d').getImageData(0, 0, c.width, c.height);
    return { width: g.width, height: g.height, data: Array.from(g.data) }; })()`);
  return jsQR(Uint8ClampedArray.from(image.data), image.width, image.height)?.data ?? null;
}

test('host settings against the real host commands', { skip }, async (t) => {
  // A first start asks for an unattended password; the user sets one later, in the panel.
  await waitFor('the first-run dialog', () => host.cdp.eval(`document.getElementById('first-run-modal').style.display === 'flex'`));
  await click(host, 'btn-first-run-skip');

  await t.test('unattended password: a short one is refused, a good one stored trimmed, then deleted', async () => {
    assert.equal(await text_of(host, 'static-pwd-status-badge'), 'Not Set');
    await set_value(host, 'input-static-pwd', 'abc');
    await click(host, 'btn-set-static-pwd');
    assert.equal(await answer_dialog(host), 'The unattended password must be at least 4 characters long.');
    assert.deepEqual(await host.invoke('check_has_static_password'), { ok: true, value: false });

    await set_value(host, 'input-static-pwd', `  ${PASSWORD}  `);
    await click(host, 'btn-set-static-pwd');
    await waitFor('the badge', async () => (await text_of(host, 'static-pwd-status-badge')) === 'Configured (Secure)');
    assert.deepEqual(await host.invoke('verify_static_password', { password: PASSWORD }), { ok: true, value: true });
    assert.equal(await host.cdp.eval(`document.getElementById('input-static-pwd').value`), '');

    await click(host, 'btn-delete-static-pwd');
    assert.equal(await answer_dialog(host), 'Are you sure you want to delete the unattended password?');
    await waitFor('the badge', async () => (await text_of(host, 'static-pwd-status-badge')) === 'Not Set');
    assert.deepEqual(await host.invoke('check_has_static_password'), { ok: true, value: false });
  });

  await t.test('privacy switch opens and closes the mask window', async () => {
    const masks = () => windowsTitled('Privacy Mode').filter((id) => windowState(id) === 'visible');
    await click(host, 'chk-privacy-mode');
    await waitFor('the mask', () => masks().length === 1, LONG);
    assert.equal(await host.cdp.eval(`document.getElementById('chk-privacy-mode').checked`), true);
    await click(host, 'chk-privacy-mode');
    await waitFor('the mask to go', () => masks().length === 0, LONG);
  });

  await t.test('start with the system was turned on at the first launch; the switch turns it off and on', async () => {
    const entry = path.join(dir, 'host', 'config', 'autostart');
    const enabled = () => host.invoke('autostart_is_enabled').then((r) => r.value);
    assert.equal(await host.cdp.eval(`localStorage.getItem('ovra_autostart_initialized')`), '1');
    assert.equal(await enabled(), true);
    assert.equal(await host.cdp.eval(`document.getElementById('chk-autostart').checked`), true);
    assert.ok(fs.readdirSync(entry).some((f) => f.endsWith('.desktop')));
    await click(host, 'chk-autostart');
    await waitFor('start-at-login off', async () => (await enabled()) === false);
    await click(host, 'chk-autostart');
    await waitFor('start-at-login on', async () => (await enabled()) === true);
  });

  await t.test('network box rates the namespace: IPv4 and link-local IPv6 only', async () => {
    await waitFor('the rating', async () => (await text_of(host, 'network-health-text')) === 'Poor (CGNAT / IPv4 Only)');
    assert.equal(await host.cdp.eval(`document.getElementById('btn-fix-network').style.display`), 'inline-block');
  });

  await t.test('diagnostics show the report in dictionary texts', async () => {
    await click(host, 'btn-run-diagnostic');
    await waitFor('the report', async () => (await text_of(host, 'val-diag-dns')) === 'Success (Connected)');
    assert.equal(await text_of(host, 'val-diag-nat'), 'Cone NAT (Optimal)');
    assert.equal(await text_of(host, 'val-diag-suggest'), 'No action needed: your network is ready for direct connections.');
  });

  await t.test('the simulator drives the host, whose status the metrics panel shows', async () => {
    await waitFor('the first poll', async () => (await text_of(host, 'val-metric-rtt')) === '10 ms');
    await click(host, 'chk-smart-auto');
    await set_value(host, 'range-loss', '15');
    await set_value(host, 'range-rtt', '300');
    await click(host, 'chk-sim-relay');
    await waitFor('the simulated link', async () => (await text_of(host, 'val-metric-protocol')) === 'Relay (TURN)');
    assert.equal(await text_of(host, 'val-metric-loss'), '15.0%');
    assert.equal(await text_of(host, 'val-metric-rtt'), '300 ms');
    assert.equal(await text_of(host, 'val-sim-loss'), '15%');
    await screenshot(host, 'dashboard-desktop.png');
    // Back to the automatic settings for the calls below.
    await click(host, 'chk-smart-auto');
    await waitFor('the reset link', async () => (await text_of(host, 'val-metric-protocol')) === 'WebRTC P2P (Direct)');
  });

  await t.test("the ID's QR code holds the connect link with the ID as shown", async () => {
    await click(host, 'btn-qr-id');
    await waitFor('the popup', () => host.cdp.eval(`document.getElementById('id-qr-popup').style.display === 'flex'`));
    const shown = await text_of(host, 'val-my-id');
    assert.match(shown, /^\d{3}-\d{3}-\d{3}$/);
    assert.equal(await canvas_qr(host, 'id-qr-canvas'), `ovra://connect/${shown}`);
    await click(host, 'btn-qr-id');
  });
});

// Whether this build's host answers offers (the session commands may not be built).
async function sessions_missing() {
  const probe = await host.invoke('add_ice_candidate_to_native', { candidateStr: 'null' });
  return !probe.ok && String(probe.value).includes('not available in this build') ? 'this build answers no offers' : false;
}

test('a device-book entry calls the host; the metrics panel follows the call', { skip }, async (t) => {
  const missing = await sessions_missing();
  if (missing) return t.skip(missing);
  assert.equal((await host.invoke('set_static_password', { password: PASSWORD })).ok, true);
  const page = await open_viewer(browser, server.url, relay);
  try {
    const file = path.join(dir, 'book.json');
    fs.writeFileSync(file, JSON.stringify([{ id: host.id, name: 'Lab host', password: PASSWORD, lastConnected: '' }], null, 2));
    await page.click('#device-book-header');
    await page.setInputFiles('#input-import-device-book', file);
    await page.waitForSelector(`.device-card[data-device-id="${host.id}"]`);
    // Stored sealed: the password is nowhere in local storage.
    assert.ok(!(await page.evaluate(() => localStorage.getItem('ovra_device_book'))).includes(PASSWORD));
    assert.equal(await page.textContent('.device-card-name'), 'Lab host');

    await page.click(`.device-card[data-device-id="${host.id}"] .device-card-btn:not(.danger)`);
    await page.waitForFunction(probes.label + " === 'Connected (P2P)'", null, { timeout: LONG });
    await page.waitForFunction(`(${probes.frames}) > 5`, null, { timeout: LONG });

    // Two statistics readings of the main stream give live figures; none is ever negative.
    const figures = await waitFor('live figures', async () => {
      const f = await page.evaluate(() => ({
        fps: document.getElementById('val-metric-actual-fps').textContent,
        rate: document.getElementById('val-metric-actual-bitrate').textContent,
        quality: document.getElementById('quality-label').textContent,
      }));
      return /^\d+\.\d fps$/.test(f.fps) && /^\d+\.\d\d Mbps$/.test(f.rate) ? f : null;
    }, LONG);
    assert.ok(parseFloat(figures.fps) > 0 && parseFloat(figures.rate) > 0, JSON.stringify(figures));
    assert.match(figures.quality, /^(Excellent|Fair|Poor)$/);
    const lines = page.lines.filter((l) => l.startsWith('[Stats] e2e≈'));
    assert.ok(lines.length > 0, 'statistics lines');
    for (const line of lines) assert.doesNotMatch(line, /[=≈ +]-\d/, line);
    await page.screenshot({ path: path.join(shots, 'call-browser-viewer.png') });

    // The call was recorded in the book (its time), password still sealed.
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('ovra_device_book')));
    assert.equal(stored.length, 1);
    assert.match(stored[0].lastConnected, /^\d{4}-\d\d-\d\dT/);
    assert.equal(typeof stored[0].password, 'object');
  } finally {
    await page.close_all();
  }
});

// Keeps the data channels the page makes, so the test can send on them as the page would.
function keep_channels() {
  window.__e2e_channels = [];
  const make = RTCPeerConnection.prototype.createDataChannel;
  RTCPeerConnection.prototype.createDataChannel = function (...args) {
    const channel = make.apply(this, args);
    window.__e2e_channels.push(channel);
    return channel;
  };
}

// One MouseMove input packet: sequence number, send time, type 1, x and y as fractions (big-endian).
const mouse_move_packet = (seq, x, y) => `(() => {
  const v = new DataView(new ArrayBuffer(21));
  v.setUint32(0, ${seq});
  v.setBigUint64(4, BigInt(Date.now()));
  v.setUint8(12, 1);
  v.setFloat32(13, ${x});
  v.setFloat32(17, ${y});
  window.__e2e_channels.filter((c) => c.label === 'input-control').pop().send(v.buffer);
  return true;
})()`;

function pointer() {
  const out = execFileSync('xdotool', ['getmouselocation', '--shell'], { encoding: 'utf8' });
  return { x: Number(/X=(\d+)/.exec(out)[1]), y: Number(/Y=(\d+)/.exec(out)[1]) };
}

test('offline pairing by pasted text: the desktop asks before it applies the offer', { skip }, async (t) => {
  const page = await open_viewer(browser, server.url, relay, keep_channels);
  try {
    await page.click('#chk-offline-sdp-mode + .slider');
    await page.click('#btn-gen-local-sdp');
    await page.waitForFunction(() => document.getElementById('txt-local-sdp').value.startsWith('v=0'), null, { timeout: LONG });
    await waitFor('the offer alert', () => page.alerts.includes('Local SDP Offer generated and copied to clipboard.'));
    await page.waitForFunction(() => document.getElementById('sdp-qr-container').style.display === 'flex');
    const offer = await page.inputValue('#txt-local-sdp');

    await host.cdp.eval(`(document.getElementById('chk-offline-sdp-mode').click(), true)`);
    await set_value(host, 'txt-remote-sdp', offer);
    // Refused: nothing is applied.
    await click(host, 'btn-apply-remote-sdp');
    assert.match(await answer_dialog(host, false), /mouse and keyboard of this computer/);
    await sleep(500);
    assert.equal(await host.cdp.eval(`document.getElementById('txt-local-sdp').value`), '');

    await click(host, 'btn-apply-remote-sdp');
    await answer_dialog(host, true);
    assert.equal(await answer_dialog(host), 'Answer SDP has been generated and copied to your clipboard. Please send it to the remote party.');
    const answer = await host.cdp.eval(`document.getElementById('txt-local-sdp').value`);
    assert.match(answer, /^v=0/);

    await page.fill('#txt-remote-sdp', answer);
    await page.click('#btn-apply-remote-sdp');
    await page.waitForFunction(probes.label + " === 'Connected (P2P)'", null, { timeout: LONG });
    await waitFor('the desktop connected', async () => (await text_of(host, 'txt-btn-connect')) === 'Connected (P2P)', LONG);
    // A pairing is no device-book entry on either side.
    assert.equal(await page.evaluate(() => localStorage.getItem('ovra_device_book')), null);
    await screenshot(host, 'pairing-desktop.png');

    await t.test("the desktop passes the pairing's input to its host, which moves the pointer", async () => {
      const { width, height } = rootSize();
      await page.waitForFunction(() => window.__e2e_channels.some((c) => c.label === 'input-control' && c.readyState === 'open'));
      await page.evaluate(mouse_move_packet(1000, 0.25, 0.75));
      await waitFor('the pointer', () => {
        const p = pointer();
        return Math.abs(p.x - width * 0.25) <= 2 && Math.abs(p.y - height * 0.75) <= 2;
      });
    });
  } finally {
    await page.close_all();
  }
});

test("the desktop's device book keeps passwords sealed, and its key, across a restart; it exports to Downloads", { skip }, async () => {
  const book = () => host.cdp.eval(`localStorage.getItem('ovra_device_book')`);
  // A book saved in clear by an earlier version: sealed when the page next loads it.
  await host.cdp.eval(`(localStorage.setItem('ovra_device_book',
    JSON.stringify([{ id: '123456789', name: 'old', password: 'clear-pw-1', lastConnected: '' }])), true)`);
  for (let run = 0; run < 2; run++) {
    await host.stop();
    host = await start_desktop(binary, dir, relay, 'host');
    await waitFor('the card', () => host.cdp.eval(`document.querySelector('.device-password-input')?.value === 'clear-pw-1'`));
    assert.ok(!(await book()).includes('clear-pw-1'), await book());
  }

  // Export, once with the passwords and once without: two files in the Downloads folder.
  host.dialogs = watch_dialogs(host);
  await host.cdp.send('Page.enable');
  const downloads = path.join(dir, 'host', 'home', 'Downloads');
  const exported = () => (fs.existsSync(downloads) ? fs.readdirSync(downloads).filter((f) => f.endsWith('.json')).sort() : []);
  for (const include of [true, false]) {
    const before = exported();
    await click(host, 'btn-export-device-book');
    assert.match(await answer_dialog(host, include), /Include the saved passwords/);
    const name = await waitFor('the exported file', () => exported().find((f) => !before.includes(f)) ?? null);
    assert.match(name, /^ovra_address_book_\d{4}-\d\d-\d\d( \(\d+\))?\.json$/);
    const text = await waitFor('its content', () => fs.readFileSync(path.join(downloads, name), 'utf8') || null);
    assert.deepEqual(JSON.parse(text), [{ id: '123456789', name: 'old', password: include ? 'clear-pw-1' : '', lastConnected: '' }]);
  }
});
