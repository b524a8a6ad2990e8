// The page of the real ovra_desktop in every language, driven over the DevTools protocol on the test
// environment's X display: each language picked in the select relabels the whole page (no locale key
// left on screen) and is still the page's language after a restart; the log panel never shows a
// password typed into the page; screenshots of the dashboard, the help dialog and the log panel in
// two languages are written for a look (OVRA_SCREENSHOT_DIR; nothing compares them).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Desktop, forgetStoredPassword, scratchEnv, waitFor } from './desktop_driver.mjs';
import { startWindowManager } from './x_desktop.mjs';

const binary = process.env.OVRA_DESKTOP;
const skip = !process.env.DISPLAY ? 'no X display (run inside scripts/ci-env)' : !binary ? 'OVRA_DESKTOP not set' : false;

const here = path.dirname(fileURLToPath(import.meta.url));
const locales = path.resolve(here, '../../../web/public/locales');
const CODES = ['zh-TW', 'zh-CN', 'en', 'ja', 'ko', 'de', 'th', 'id', 'ms', 'ru', 'es'];
const texts = Object.fromEntries(CODES.map((c) => [c, JSON.parse(fs.readFileSync(path.join(locales, `${c}.json`), 'utf8'))]));
const KEYS = Object.keys(texts.en);
const shots = process.env.OVRA_SCREENSHOT_DIR || path.join(os.tmpdir(), 'ovra-screenshots');

let scratch, env, wm;

before(async () => {
  if (skip) return;
  ({ scratch, env } = scratchEnv('ovra-languages-e2e-'));
  // An unattended password in the keyring puts the first-run dialog off for good (the page marks the
  // first run done), so the program starts here as on a machine without one.
  forgetStoredPassword();
  wm = await startWindowManager(env);
});

after(async () => {
  await wm?.stop();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

// What of the page shows a locale key instead of a text: text nodes, placeholders, titles, labels.
const RAW_KEYS = `((keys) => {
  const key_like = /^(host\\.)?[a-z][a-z0-9]*(_[a-z0-9]+)+$/;
  const raw = (v) => !!v && (keys.has(v.trim()) || key_like.test(v.trim()));
  const found = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.parentElement?.closest('script, style')) continue;
    if (raw(n.textContent)) found.push(n.parentElement.id + ': ' + n.textContent.trim());
  }
  for (const el of document.querySelectorAll('*')) {
    for (const name of ['placeholder', 'title', 'aria-label']) {
      if (raw(el.getAttribute(name))) found.push(el.id + '[' + name + ']');
    }
  }
  return found;
})(new Set(${JSON.stringify(KEYS)}))`;

const title = (d) => d.cdp.eval(`document.getElementById('txt-connect-title').textContent`);

// The page has finished its start-up in `code` once the select shows it and the relabel has run.
async function shows(d, code) {
  await waitFor(`the page in ${code}`, async () =>
    (await d.cdp.eval(`document.getElementById('language-select').value`)) === code &&
    (await title(d)) === texts[code].connect_title);
  assert.equal(await d.cdp.eval(`document.getElementById('help-privacy').textContent`), texts[code].help_privacy);
  assert.deepEqual(await d.cdp.eval(RAW_KEYS), [], `raw keys on the page in ${code}`);
}

// Waits for the start-up's own language (the stored one, else English) before the test picks one.
async function started(d) {
  const stored = await d.cdp.eval(`localStorage.getItem('ovra_lang')`);
  await shows(d, CODES.includes(stored) ? stored : 'en');
}

function choose(d, code) {
  return d.cdp.eval(`(() => {
    const select = document.getElementById('language-select');
    select.value = ${JSON.stringify(code)};
    select.dispatchEvent(new Event('change'));
    return true;
  })()`);
}

async function screenshot(d, name) {
  await d.cdp.eval('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
  const { data } = await d.cdp.send('Page.captureScreenshot', { format: 'png' });
  fs.mkdirSync(shots, { recursive: true });
  fs.writeFileSync(path.join(shots, `${name}.png`), Buffer.from(data, 'base64'));
}

test('every language relabels the page and survives a restart', { skip }, async (t) => {
  let d = await Desktop.start(binary, env);
  try {
    await t.test('the first start is in English, whatever the system language', async () => {
      await shows(d, 'en');
      assert.equal(await d.cdp.eval(`localStorage.getItem('ovra_lang')`), null);
    });
    for (const code of CODES) {
      await t.test(code, async () => {
        await choose(d, code);
        await shows(d, code);
        assert.equal(await d.cdp.eval(`localStorage.getItem('ovra_lang')`), code);
        await d.stop();
        d = await Desktop.start(binary, env);
        await shows(d, code);
      });
    }
  } finally {
    await d.stop();
  }
});

test('no log line holds a password typed into the page', { skip }, async () => {
  const d = await Desktop.start(binary, env);
  const secrets = ['Pin-7391-xyz', 'Host-5528-pwd'];
  try {
    await started(d);
    // Typed as a user types: focus the field, then key input through the browser.
    for (const [id, secret] of [['access-pin-input', secrets[0]], ['input-static-pwd', secrets[1]]]) {
      await d.cdp.eval(`(document.getElementById(${JSON.stringify(id)}).focus(), true)`);
      await d.cdp.send('Input.insertText', { text: secret });
    }
    await d.cdp.eval(`(document.getElementById('remote-id-input').value = '305-172-648', true)`);
    await d.cdp.eval(`(document.getElementById('btn-connect').click(), true)`);
    await waitFor('the connect attempt in the log', () =>
      d.cdp.eval(`[...document.querySelectorAll('#debug-overlay > *')].some((l) => l.textContent.includes('305172648'))`));
    // The page puts no password into a log line: its own lines of the connect attempt hold neither.
    const panel = await d.cdp.eval(`[...document.querySelectorAll('#debug-overlay > *')]
      .map((l) => l.textContent + ' ' + l.getAttribute('data-original-msg')).join('\\n')`);
    for (const secret of secrets) assert.ok(!panel.includes(secret), `${secret} in the log panel:\n${panel}`);
  } finally {
    await d.stop();
  }
});

test('screenshots of the dashboard, the help dialog and the log panel in two languages', { skip }, async () => {
  const d = await Desktop.start(binary, env);
  try {
    await started(d);
    // A desktop-sized page, and the first-run dialog put off the way a user does.
    await d.cdp.send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 800, deviceScaleFactor: 1, mobile: false });
    assert.deepEqual(await d.invoke('check_has_static_password'), { ok: true, value: false },
      'a password in the keyring puts the first-run dialog off');
    assert.equal(await d.cdp.eval(`localStorage.getItem('ovra_first_run_done')`), null);
    await waitFor('the first-run dialog', () => d.cdp.eval(`document.getElementById('first-run-modal').style.display === 'flex'`));
    await d.cdp.eval(`(document.getElementById('btn-first-run-skip').click(), true)`);
    for (const code of ['ja', 'de']) {
      await choose(d, code);
      await shows(d, code);
      await screenshot(d, `dashboard-${code}`);
      await d.cdp.eval(`(document.getElementById('help-modal').style.display = 'flex', switchHelpTab('controls'), true)`);
      assert.equal(await d.cdp.eval(`document.getElementById('tab-btn-controls').textContent`),
        { ja: '操作ガイド', de: 'Anleitung' }[code]);
      await screenshot(d, `help-${code}`);
      await d.cdp.eval(`(document.getElementById('help-modal').style.display = 'none', true)`);
      await d.cdp.eval(`(() => {
        if (document.getElementById('logs-content-wrapper').style.display === 'none') toggleSystemLogs();
        console.log('[WebRTC] ICE Connection State: checking');
        console.warn('[WebRTC] Connection State: failed');
        document.getElementById('system-logs-panel').scrollIntoView();
        return true;
      })()`);
      // The panel writes its new lines at the next frame.
      await waitFor('the new lines in the panel', () => d.cdp.eval(`[...document.querySelectorAll('#debug-overlay > *')]
        .filter((l) => l.getAttribute('data-original-msg') === '[WebRTC] Connection State: failed').length === ${['ja', 'de'].indexOf(code) + 1}`));
      assert.equal(await d.cdp.eval(`[...document.querySelectorAll('#debug-overlay > *')]
        .findLast((l) => l.getAttribute('data-original-msg') === '[WebRTC] Connection State: failed')
        .textContent.replace(/^\\[[^\\]]+\\] /, '')`),
        texts[code].log_webrtc_conn_state.replace('{0}', texts[code].log_status_failed));
      await screenshot(d, `logs-${code}`);
    }
  } finally {
    await d.stop();
  }
});
