// The page as a user sees it, end to end, inside a network namespace of the test's own (in_netns.sh):
// the real ovra_desktop as host and headless Chromium as the browser viewer. During real two-file
// transfers in English, Japanese and German, on a desktop and a phone-sized window, the progress
// and queue boxes keep their parts inside them with a bar track wider than half the box (a
// screenshot of each goes to OVRA_SCREENSHOTS); after a switch from Japanese to German every text
// that names its locale key shows the German text; and each dialog takes the focus, keeps Tab
// inside and closes on Escape, on the dashboard and over a session (where no key of the dialog's
// reaches the host). At phone size (390 x 844), in each of the 11 languages, the dashboard of the
// browser and of the desktop program and every dialog keep all they show inside the window, uncut
// and unsqueezed; in a session the host's picture is fitted below the toolbar, never under it.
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

// Phone size, and the languages in the order of the language list.
const PHONE = [390, 844];
const LANGUAGES = ['zh-TW', 'zh-CN', 'en', 'ja', 'ko', 'de', 'th', 'id', 'ms', 'ru', 'es'];
// A panel narrower than this no longer holds its figures (a squeezed one was 22 px).
const MIN_PANEL = 240;
// Narrow windows past the phone: one column in portrait, and the first width with two columns.
const NARROW = [[600, 900], [768, 900]];
const DIALOGS = ['help-modal', 'permission-modal', 'remote-logs-modal', 'host-login-modal', 'tailscale-guide-modal', 'first-run-modal'];

// Runs an expression in a browser page or in the desktop program's page.
const run = (target, expression) => (target.cdp ? target.cdp.eval(expression) : target.evaluate(expression));
// Waits for the page's transitions to end (an arrow half turned stands out of its row); the
// background's endless drift is no transition.
const SETTLED = `Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity)
  .map((a) => a.finished.catch(() => undefined))).then(() => true)`;

async function use_language(target, code) {
  await run(target, `(() => {
    const select = document.getElementById('language-select');
    select.value = ${JSON.stringify(code)};
    select.dispatchEvent(new Event('change'));
    return true;
  })()`);
  const title = `document.getElementById('txt-connect-title').textContent === ${JSON.stringify(texts(code).connect_title)}`;
  await waitFor(`the page in ${code}`, () => run(target, title));
}

// What a window of the page's size cuts off or crowds among the shown elements under `scope`: an
// element past the left or right edge; a box whose content sticks out sideways (unless it scrolls
// or ends in an ellipsis); a placeholder cut short without an ellipsis; the language list narrower
// than its longest language; a button wrapped into a column taller than wide; a panel squeezed.
const LAYOUT_FAULTS = (scope) => `(() => {
  const faults = [];
  const name = (el) => el.id ? '#' + el.id : el.tagName.toLowerCase() + (el.classList.length ? '.' + el.classList[0] : '');
  const text_width = document.createElement('canvas').getContext('2d');
  // The lines an element's text is laid out in (a short word alone may stand taller than wide).
  const lines = (el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    let count = 0;
    let line = null;
    for (const q of [...range.getClientRects()].sort((a, b) => a.top - b.top)) {
      if (line && q.top < line.top + line.height / 2) continue;
      line = q;
      count += 1;
    }
    return count;
  };
  for (const el of document.querySelectorAll(${JSON.stringify(scope)})) {
    if (el.getClientRects().length === 0) continue;
    const r = el.getBoundingClientRect();
    const css = getComputedStyle(el);
    if ((r.width === 0 && r.height === 0) || css.visibility === 'hidden') continue;
    const at = name(el);
    if (r.left < -0.5 || r.right > innerWidth + 0.5) faults.push(at + ' runs from x=' + Math.round(r.left) + ' to x=' + Math.round(r.right));
    // A field scrolls the text typed into it; what matters there is its placeholder (below).
    const scrolls = ['auto', 'scroll'].includes(css.overflowX) || ['INPUT', 'TEXTAREA'].includes(el.tagName);
    if (el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1 && !scrolls && css.textOverflow !== 'ellipsis') {
      faults.push(at + ' holds ' + el.scrollWidth + ' px in ' + el.clientWidth + ' px');
    }
    if (el.tagName === 'INPUT' && el.placeholder && !el.value && css.textOverflow !== 'ellipsis') {
      text_width.font = css.font;
      const room = el.clientWidth - parseFloat(css.paddingLeft) - parseFloat(css.paddingRight);
      const need = text_width.measureText(el.placeholder).width;
      if (need > room + 1) faults.push(at + ' cuts its placeholder of ' + Math.round(need) + ' px to ' + Math.round(room) + ' px');
    }
    if (el.tagName === 'SELECT') {
      // The list as wide as it wants to be: its longest entry.
      const free = el.cloneNode(true);
      free.style.cssText = 'position: absolute; visibility: hidden; width: auto; max-width: none; min-width: 0';
      el.after(free);
      const need = free.getBoundingClientRect().width;
      free.remove();
      if (r.width < need - 0.5) faults.push(at + ' shows ' + Math.round(r.width) + ' px of the ' + Math.round(need) + ' px its entries take');
    }
    if (el.tagName === 'BUTTON' && r.height > r.width && lines(el) > 1) faults.push(at + ' is wrapped into a narrow column: ' + el.textContent.trim());
    if (el.matches('.glass-panel, .control-panel, .monitor-panel') && r.width < ${MIN_PANEL}) faults.push(at + ' is squeezed to ' + Math.round(r.width) + ' px');
  }
  return faults;
})()`;

// The folded parts of the dashboard opened as a user opens them (device book, offline pairing, the
// simulator behind smart optimisation, the log box); a second call folds them again.
const TOGGLE_FOLDED = `(() => {
  document.getElementById('device-book-header').click();
  document.getElementById('chk-offline-sdp-mode').click();
  document.getElementById('chk-smart-auto').click();
  toggleSystemLogs();
  return true;
})()`;

// Every fault of the dashboard and of each dialog shown over it, in each language.
async function phone_dashboard_faults(target, shot) {
  const found = {};
  for (const code of LANGUAGES) {
    await use_language(target, code);
    await run(target, SETTLED);
    const faults = await run(target, LAYOUT_FAULTS('.glass-container *'));
    for (const id of DIALOGS) {
      await run(target, `(document.getElementById(${JSON.stringify(id)}).style.display = 'flex', true)`);
      await run(target, SETTLED);
      faults.push(...(await run(target, LAYOUT_FAULTS(`#${id} *`))));
      await run(target, `(document.getElementById(${JSON.stringify(id)}).style.display = 'none', true)`);
    }
    await shot(code);
    if (faults.length > 0) found[code] = faults;
  }
  return found;
}

test('at phone size every language keeps the dashboard and its dialogs inside the window, uncut and unsqueezed', { skip }, async (t) => {
  await t.test('in the browser, and in narrow and desktop windows', async () => {
    for (const [width, height] of [PHONE, ...NARROW, [1280, 800]]) {
      const page = await open_viewer(browser, server.url, relay, null, { viewport: { width, height } });
      try {
        await run(page, TOGGLE_FOLDED);
        const shot = (code) => (width === PHONE[0] ? page.screenshot({ path: path.join(shots, `phone-dashboard-${code}.png`) }) : undefined);
        assert.deepEqual(await phone_dashboard_faults(page, shot), {}, `at ${width}x${height}`);
      } finally {
        await page.close_all();
      }
    }
  });

  await t.test('in the desktop program, and in narrow windows', async () => {
    const language = await host.cdp.eval(`document.getElementById('language-select').value`);
    await host.cdp.eval(TOGGLE_FOLDED);
    try {
      for (const [width, height] of [PHONE, ...NARROW]) {
        await host.cdp.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
        const shot = async (code) => {
          if (code !== 'ru') return;
          await host.cdp.eval('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
          const { data } = await host.cdp.send('Page.captureScreenshot', { format: 'png' });
          fs.writeFileSync(path.join(shots, `desktop-program-${width}x${height}-${code}.png`), Buffer.from(data, 'base64'));
        };
        assert.deepEqual(await phone_dashboard_faults(host, shot), {}, `at ${width}x${height}`);
      }
    } finally {
      await host.cdp.eval(TOGGLE_FOLDED);
      await host.cdp.send('Emulation.clearDeviceMetricsOverride');
      await use_language(host, language);
    }
  });
});

// The session view as it is shown: the picture (the video's box fitted by the picture's aspect),
// and what covers it, is cut off or is crowded among the toolbar and its buttons.
const SESSION_FAULTS = `(() => {
  const faults = [];
  const video = document.getElementById('remote-video');
  const box = video.getBoundingClientRect();
  const aspect = video.videoWidth / video.videoHeight;
  let width = box.width;
  let height = box.width / aspect;
  if (box.width / box.height > aspect) {
    height = box.height;
    width = height * aspect;
  }
  const picture = { left: box.left + (box.width - width) / 2, top: box.top + (box.height - height) / 2, width, height };
  picture.right = picture.left + width;
  picture.bottom = picture.top + height;
  const fit = getComputedStyle(video).objectFit;
  if (fit !== 'contain') faults.push('the picture is fitted by ' + fit + ', not by its aspect');
  if (width < innerWidth - 32) faults.push('the picture is ' + Math.round(width) + ' px wide in a ' + innerWidth + ' px window');
  if (picture.top < -0.5 || picture.bottom > innerHeight + 0.5) faults.push('the picture runs from y=' + Math.round(picture.top) + ' to y=' + Math.round(picture.bottom));
  const name = (el) => el.id || el.textContent.trim();
  for (const el of [document.getElementById('session-toolbar'), ...document.querySelectorAll('#session-toolbar button')]) {
    if (el.getClientRects().length === 0) continue;
    const r = el.getBoundingClientRect();
    if (r.left < picture.right && r.right > picture.left && r.top < picture.bottom && r.bottom > picture.top) {
      faults.push(name(el) + ' covers the picture: ' + JSON.stringify([r.left, r.top, r.right, r.bottom].map(Math.round)) + ' over ' +
        JSON.stringify([picture.left, picture.top, picture.right, picture.bottom].map(Math.round)));
    }
    if (r.left < -0.5 || r.right > innerWidth + 0.5 || r.top < -0.5 || r.bottom > innerHeight + 0.5) faults.push(name(el) + ' is cut off');
    if (el.tagName === 'BUTTON' && el.textContent.trim().length > 2 && r.height > r.width) faults.push(name(el) + ' stands taller than wide');
  }
  return faults;
})()`;

test('at phone size the picture is fitted below the session toolbar, open or closed, in every language; the device book card fits after it', { skip }, async () => {
  assert.equal((await host.invoke('set_static_password', { password: PASSWORD })).ok, true);
  const page = await viewer(...PHONE);
  try {
    await page.waitForFunction(() => document.getElementById('remote-video').videoWidth > 0, null, { timeout: LONG });
    const found = {};
    for (const code of LANGUAGES) {
      await choose_language(page, code);
      const faults = [];
      for (const state of ['closed', 'open']) {
        if (state === 'open') await page.click('#btn-toolbar-toggle');
        await page.waitForFunction((open) => (document.getElementById('toolbar-actions').style.display === 'flex') === open, state === 'open');
        // The picture follows the toolbar's size in the next frames.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        faults.push(...(await page.evaluate(SESSION_FAULTS)).map((f) => `${state}: ${f}`));
        if (state === 'open' && ['en', 'ru'].includes(code)) await page.screenshot({ path: path.join(shots, `phone-session-${code}.png`) });
      }
      await page.click('#btn-toolbar-toggle');
      if (faults.length > 0) found[code] = faults;
    }
    // Back on the dashboard, the host called is a card of the device book.
    await page.click('#btn-toolbar-toggle');
    await page.click('#btn-session-disconnect');
    await page.waitForFunction(probes.on_dashboard);
    await page.click('#device-book-header');
    await page.waitForSelector('.device-card');
    for (const code of LANGUAGES) {
      await choose_language(page, code);
      await page.evaluate(SETTLED);
      const faults = await page.evaluate(LAYOUT_FAULTS('#device-book-section *'));
      if (faults.length > 0) found[`${code} device book`] = faults;
    }
    assert.deepEqual(found, {});
  } finally {
    await page.close_all();
  }
});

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
