// The page as a user sees it, end to end, inside a network namespace of the test's own (in_netns.sh):
// the real ovra_desktop as host and headless Chromium as the browser viewer. During real two-file
// transfers in English, Japanese and German, on a desktop and a phone-sized window, the progress
// and queue boxes keep their parts inside them with a bar track wider than half the box (a
// screenshot of each goes to OVRA_SCREENSHOTS); after a switch from Japanese to German every text
// that names its locale key shows the German text; and each dialog takes the focus, keeps Tab
// inside and closes on Escape, on the dashboard and over a session (where no key of the dialog's
// reaches the host).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { MiB, write_random_file } from './transfer_page.mjs';
import { call_test_environment, launch_chromium, open_viewer, probes, Relay, scratch_dir, serve_page, start_desktop, stop_call_test, waitFor } from './harness.mjs';

const { binary, page_dir, skip } = call_test_environment();

const PASSWORD = 'layout-pass-31';
const LONG = 60_000;
const FILE_WAIT = 300_000;
const SIZE = 48 * MiB;
const shots = process.env.OVRA_SCREENSHOTS ?? path.join(os.tmpdir(), 'ovra-screenshots');
const locales = path.join(page_dir ?? '', 'locales');
const texts = (code) => JSON.parse(fs.readFileSync(path.join(locales, `${code}.json`), 'utf8'));

let dir, relay, host, server, browser, files;

before(async () => {
  if (skip) return;
  dir = scratch_dir('ovra-layout-e2e-');
  fs.mkdirSync(shots, { recursive: true });
  files = ['first.bin', 'second.bin'].map((name) => {
    const file = path.join(dir, 'out', name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    write_random_file(file, SIZE);
    return file;
  });
  relay = await Relay.start(dir);
  host = await start_desktop(binary, dir, relay, 'host');
  server = await serve_page(page_dir);
  browser = await launch_chromium();
});

after(() => stop_call_test({ browser, server, host, relay, dir }));

async function viewer(width, height) {
  const page = await open_viewer(browser, server.url, relay, null, { viewport: { width, height } });
  await page.evaluate(probes.connect(host.id, PASSWORD));
  await page.waitForFunction(probes.label + " === 'Connected (P2P)'", null, { timeout: LONG });
  return page;
}

async function choose_language(page, code) {
  const wanted = texts(code).connect_title;
  await page.evaluate((c) => {
    const select = document.getElementById('language-select');
    select.value = c;
    select.dispatchEvent(new Event('change'));
  }, code);
  await page.waitForFunction((text) => document.getElementById('txt-connect-title').textContent === text, wanted);
}

// Every shown box of a kind: its rectangle, its track's width and the children that stick out.
const BOXES = (selector) => `(() => Array.from(document.querySelectorAll(${JSON.stringify(selector)}))
  .filter((box) => box.getClientRects().length > 0)
  .map((box) => {
    const r = box.getBoundingClientRect();
    const out = [];
    for (const child of box.querySelectorAll('*')) {
      if (child.getClientRects().length === 0) continue;
      const c = child.getBoundingClientRect();
      if (c.width === 0 && c.height === 0) continue;
      if (c.left < r.left - 0.5 || c.right > r.right + 0.5 || c.top < r.top - 0.5 || c.bottom > r.bottom + 0.5) {
        out.push((child.getAttribute('class') || child.tagName) + ' ' + JSON.stringify([c.left, c.top, c.right, c.bottom]));
      }
      // A text wrapped one character per line stands taller than it is wide.
      if (child.tagName === 'BUTTON' && child.textContent.trim().length > 2 && c.height > c.width) out.push('narrow button ' + child.textContent);
    }
    const track = box.querySelector('.transfer-bar-track')?.getBoundingClientRect();
    const bar = box.querySelector('[data-transfer-bar]')?.getBoundingClientRect();
    const list = box.querySelector('[data-transfer-queue-list]')?.getBoundingClientRect();
    return { id: box.id, width: r.width, track: track?.width ?? 0, bar: bar?.width ?? 0, list: list?.height ?? 0,
      status: box.getAttribute('data-transfer-status'), out };
  }))()`;

async function drop_two(page) {
  await page.evaluate(() => {
    const input = document.createElement('input');
    input.type = 'file';
    input.multiple = true;
    input.id = 'e2e-drop-source';
    input.style.display = 'none';
    document.body.append(input);
  });
  await page.setInputFiles('#e2e-drop-source', files);
  await page.evaluate(() => {
    const input = document.getElementById('e2e-drop-source');
    const data = new DataTransfer();
    for (const file of input.files) data.items.add(file);
    input.remove();
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  });
}

function received(name) {
  return path.join(dir, 'host', 'home', 'Downloads', 'ovra-transfers', name);
}

test('transfer boxes keep their parts inside, with a wide moving bar, in en, ja and de, desktop and phone', { skip }, async (t) => {
  assert.equal((await host.invoke('set_static_password', { password: PASSWORD })).ok, true);
  for (const [width, height] of [[1280, 720], [390, 844]]) {
    const page = await viewer(width, height);
    try {
      for (const code of ['en', 'ja', 'de']) {
        await t.test(`${code} at ${width}x${height}`, async () => {
          await choose_language(page, code);
          await drop_two(page);
          const [queue] = await page.evaluate(BOXES('[data-transfer-queue]'));
          assert.ok(queue, 'the queue box is shown');
          assert.deepEqual(queue.out, [], `queue box parts outside it: ${JSON.stringify(queue)}`);
          assert.ok(queue.list > 0, 'the file list shows');

          await page.evaluate(() => document.querySelector('[data-transfer-queue-send]').click());
          // What each look at a box found wrong (waitFor retries what throws, so nothing throws here).
          const bars = [];
          const wrong = [];
          let shot = false;
          await waitFor('both files sent', async () => {
            const boxes = await page.evaluate(BOXES('[data-transfer-progress]'));
            for (const box of boxes) {
              if (box.status === 'failed') wrong.push(`the transfer failed: ${JSON.stringify(box)}`);
              if (box.status !== 'transferring') continue;
              if (box.track <= box.width / 2) wrong.push(`the track is narrow: ${JSON.stringify(box)}`);
              if (box.out.length > 0) wrong.push(`progress box parts outside it: ${JSON.stringify(box)}`);
              bars.push(box.bar);
              if (!shot && box.bar > box.track / 4) {
                shot = true;
                await page.screenshot({ path: path.join(shots, `transfer-box-${code}-${width}x${height}.png`) });
              }
            }
            const last = await page.evaluate(() => {
              const box = document.querySelector('[data-transfer-progress]');
              return [box.getAttribute('data-transfer-status'), box.querySelector('[data-transfer-filename]').textContent];
            });
            return wrong.length > 0 || (last[0] === 'complete' && last[1].endsWith(': second.bin'));
          }, FILE_WAIT);
          assert.deepEqual(wrong.slice(0, 3), []);
          assert.ok(bars.some((w) => w > 0) && new Set(bars).size > 1, `the bar did not move: ${bars.slice(0, 20)}`);
          for (const name of ['first.bin', 'second.bin']) fs.rmSync(received(name), { force: true });
        });
      }
      if (width === 1280) await t.test('after ja -> de every keyed text is German', () => relabelled(page));
    } finally {
      await page.close_all();
    }
  }
});

// The relabel table's rows, read from the page's source: the element id and its key, the last row
// of an id winning.
function table_rows() {
  const source = fs.readFileSync(new URL('../../web/src/relabel.ts', import.meta.url), 'utf8');
  const rows = new Map();
  for (const m of source.matchAll(/\['([a-z0-9-]+)', '([a-z0-9_.]+)'(?:, '(placeholder|html)')?\]/g)) rows.set(m[1], [m[2], m[3] ?? 'text']);
  return [...rows].map(([id, [key, kind]]) => ({ id, key, kind }));
}

async function relabelled(page) {
  await choose_language(page, 'ja');
  await choose_language(page, 'de');
  const de = texts('de');
  const found = await page.evaluate((rows) => {
    const seen = [];
    for (const { id, key, kind } of rows) {
      const el = document.getElementById(id);
      // A cancel label follows the box's status, not its row.
      if (!el || kind === 'html' || el.closest('[hidden]') || el.hasAttribute('data-transfer-cancel-label')) continue;
      seen.push({ what: `#${id}`, key, shown: kind === 'placeholder' ? el.placeholder : el.textContent });
    }
    for (const el of document.querySelectorAll('[data-i18n]')) {
      const field = el instanceof HTMLInputElement && el.type !== 'button' && el.type !== 'submit';
      seen.push({ what: el.id || el.className, key: el.getAttribute('data-i18n'), shown: field ? el.placeholder : el.textContent });
    }
    for (const name of ['title', 'aria-label', 'placeholder']) {
      for (const el of document.querySelectorAll(`[data-i18n-${name}]`)) {
        seen.push({ what: `${el.id || el.className}[${name}]`, key: el.getAttribute(`data-i18n-${name}`), shown: el.getAttribute(name) });
      }
    }
    for (const el of document.querySelectorAll('[data-help-for]')) {
      const label = document.getElementById(el.getAttribute('data-help-for')).textContent.trim();
      seen.push({ what: `help ${el.getAttribute('data-help')}`, key: 'aria_help_about', shown: el.getAttribute('aria-label'), fill: label });
    }
    return { seen, cards: document.querySelectorAll('.device-card').length, quality: document.getElementById('quality-label').getAttribute('data-i18n') };
  }, table_rows());
  assert.ok(found.cards > 0, 'the device book holds the host called');
  assert.ok(found.quality, 'the quality label shows a rating');
  const wrong = found.seen.filter(({ key, shown, fill }) => shown !== (fill === undefined ? de[key] : de[key].replace('{0}', fill)));
  assert.deepEqual(wrong, []);
  // The cards and badges are among the texts checked.
  const keys = new Set(found.seen.map((s) => s.key));
  for (const key of ['device_book_connect', 'device_book_last_connected', 'health_web_client', 'btn_clear_logs', 'shortcut_win', 'aria_toolbar']) {
    assert.ok(keys.has(key), `${key} is shown by its key`);
  }
  const sound = await page.evaluate(() => document.getElementById('btn-audio-toggle').textContent);
  assert.ok([`🔊 ${de.ui_mute}`, `🔇 ${de.ui_unmute}`].includes(sound), sound);
}

// Counts, in the page, the key packets (press 5, release 6: the header's 13th byte) it sends on its
// input channels.
function count_key_packets() {
  window.__key_packets = 0;
  const send = RTCDataChannel.prototype.send;
  RTCDataChannel.prototype.send = function (data) {
    const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : ArrayBuffer.isView(data) ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength) : null;
    if (this.label.startsWith('input-') && bytes && (bytes[12] === 5 || bytes[12] === 6)) window.__key_packets += 1;
    return send.call(this, data);
  };
}

// Tab and Shift+Tab stay inside the dialog in front; Escape closes it. `moves`: every Tab also moves
// the focus (the dialog has more than one control).
async function check_dialog(page, id, open, moves = false) {
  await open();
  await page.waitForFunction((d) => document.getElementById(d).style.display !== 'none', id);
  await page.waitForFunction((d) => document.getElementById(d).contains(document.activeElement), id);
  const inside = () => page.evaluate((d) => document.getElementById(d).contains(document.activeElement), id);
  const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.outerHTML);
  for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
    const before = await focused();
    await page.keyboard.press(key);
    assert.ok(await inside(), `${key} left ${id}`);
    if (moves) assert.notEqual(await focused(), before, `${key} did not move the focus in ${id}`);
  }
  const role = await page.evaluate((d) => {
    const el = document.getElementById(d);
    return [el.getAttribute('role'), el.getAttribute('aria-modal'), document.getElementById(el.getAttribute('aria-labelledby'))?.textContent.trim()];
  }, id);
  assert.equal(role[0], 'dialog');
  assert.equal(role[1], 'true');
  assert.ok(role[2], `${id} is named by its title`);
  await page.keyboard.press('Escape');
  await page.waitForFunction((d) => document.getElementById(d).style.display === 'none', id);
}

test('each dialog takes the focus, keeps Tab inside and closes on Escape', { skip }, async (t) => {
  const page = await open_viewer(browser, server.url, relay);
  try {
    await t.test('help', () => check_dialog(page, 'help-modal', () => page.click('#btn-show-help')));
    // The relay button sits in the host section, which a browser hides; its click opens the guide.
    await t.test('relay guide', () => check_dialog(page, 'tailscale-guide-modal', () => page.evaluate(() => document.getElementById('btn-fix-network').click())));
    // These two open on a host's answer; the page shows them as their modules do.
    for (const id of ['remote-logs-modal', 'host-login-modal']) {
      await t.test(id, () => check_dialog(page, id, () => page.evaluate((d) => (document.getElementById(d).style.display = 'flex'), id)));
    }
  } finally {
    await page.close_all();
  }
  // Over a session the dialog has the keys as on the dashboard, and none of them goes to the host.
  await t.test('host login over a session', async () => {
    assert.equal((await host.invoke('set_static_password', { password: PASSWORD })).ok, true);
    const session = await open_viewer(browser, server.url, relay, count_key_packets);
    try {
      await session.evaluate(probes.connect(host.id, PASSWORD));
      await session.waitForFunction(`!(${probes.on_dashboard})`, null, { timeout: LONG });
      await waitFor('the input channel open', () => session.lines.some((l) => l.includes('[DataChannel] input-control 已開啟')), LONG);
      await session.keyboard.press('a');
      await session.waitForFunction(() => window.__key_packets === 2, null, { timeout: LONG });
      const login = () => session.evaluate(() => (document.getElementById('host-login-modal').style.display = 'flex'));
      await check_dialog(session, 'host-login-modal', login, true);
      // The release of Escape, whose press closed the dialog, comes after.
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.equal(await session.evaluate(() => window.__key_packets), 2);
    } finally {
      await session.close_all();
    }
  });
  await t.test('first run, in the desktop program', async () => {
    await host.invoke('delete_static_password');
    await host.cdp.eval(`(localStorage.removeItem('ovra_first_run_done'), window.__e2e_before_reload = true)`);
    await host.cdp.send('Page.reload');
    await waitFor('the first-run dialog', () => host.cdp.eval(`!window.__e2e_before_reload && document.getElementById('first-run-modal').style.display === 'flex'`), LONG);
    const inside = () => host.cdp.eval(`document.getElementById('first-run-modal').contains(document.activeElement)`);
    await waitFor('the focus in the dialog', inside);
    const key = (k, code, shift = false) =>
      ['keyDown', 'keyUp'].reduce((p, type) => p.then(() => host.cdp.send('Input.dispatchKeyEvent', {
        type, key: k, code: k, windowsVirtualKeyCode: code, modifiers: shift ? 8 : 0,
      })), Promise.resolve());
    for (let i = 0; i < 5; i++) {
      await key('Tab', 9, i >= 3);
      assert.ok(await inside(), 'Tab left the first-run dialog');
    }
    await key('Escape', 27);
    await waitFor('the dialog to close', () => host.cdp.eval(`document.getElementById('first-run-modal').style.display === 'none'`));
  });
});
