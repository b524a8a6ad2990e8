// Input end to end, inside a network namespace of the test's own (run through in_netns.sh, inside
// scripts/ci-env): headless Chromium as the browser viewer drives the real ovra_desktop host through
// the page's input capture, and a test window over the host's whole display (x_event_log) records
// the X events the host injects: where the pointer and its buttons land, the keys and text typed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { Relay, forgetStoredPassword, launch_chromium, open_viewer, probes, scratch_dir, serve_page, start_desktop, waitFor } from './harness.mjs';
import { XEventLog, typed } from './x_event_log.mjs';
import { requireComponent } from '../support/components.mjs';

const binary = process.env.OVRA_DESKTOP;
const page_dir = process.env.OVRA_PAGE_DIR;
const recorder = process.env.OVRA_X_EVENT_LOG;
const why_not =
  !process.env.DISPLAY ? 'no X display (run inside scripts/ci-env)'
  : process.env.OVRA_E2E_NETNS !== '1' ? 'not inside the test network namespace (run through tests/e2e/in_netns.sh)'
  : !binary || !page_dir || !recorder ? 'OVRA_DESKTOP, OVRA_PAGE_DIR and OVRA_X_EVENT_LOG are not set'
  : false;
const skip = requireComponent(why_not);

const PASSWORD = 'host-pass-42';
const LONG = 60_000;
// The viewer's 1280 x 720 view shows the host's 1920 x 1080 screen exactly: 1.5 host pixels per
// viewport pixel, no letterbox.
const SCALE = 1.5;
const SHIFT_MASK = 1;
const CONTROL_MASK = 4;

let dir, relay, host, server, browser, xlog;

before(async () => {
  if (skip) return;
  dir = scratch_dir('ovra-input-e2e-');
  relay = await Relay.start(dir);
  host = await start_desktop(binary, dir, relay, 'host');
  const saved = await host.invoke('set_static_password', { password: PASSWORD });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  // Over everything the host shows, holding the keyboard focus.
  xlog = await XEventLog.start(recorder);
  server = await serve_page(page_dir);
  browser = await launch_chromium();
});

after(async () => {
  await browser?.close();
  server?.close();
  await xlog?.stop();
  await host?.stop();
  // The keyring is the test environment's: the password stored above does not outlive this file.
  if (host) forgetStoredPassword();
  await relay?.kill();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

function explain(err, page) {
  const tail = (text, n) => text.split('\n').slice(-n).join('\n');
  err.message += `\n--- viewer log:\n${tail((page?.lines ?? []).join('\n'), 60)}\n--- host output:\n${tail(host?.output ?? '', 60)}` +
    `\n--- X events:\n${JSON.stringify(xlog?.events.slice(-30))}`;
  return err;
}

// A browser viewer in a call with the host, its picture shown and the input channels open.
async function in_call(context_options = {}) {
  // Headless Chromium grants pointer lock, and its synthetic moves carry no movement while locked;
  // without the lock the page sends absolute positions, which the host pixels can be checked against.
  const no_pointer_lock = () => {
    Element.prototype.requestPointerLock = undefined;
  };
  const page = await open_viewer(browser, server.url, relay, no_pointer_lock, context_options);
  await page.evaluate(probes.connect(host.id, PASSWORD));
  await page.waitForFunction(probes.label + " === 'Connected (P2P)'", null, { timeout: LONG });
  await page.waitForFunction(`(${probes.frames}) > 5`, null, { timeout: LONG });
  await waitFor('the input channel open', () => page.lines.some((l) => l.includes('[DataChannel] input-control 已開啟')), LONG);
  return page;
}

async function with_call(context_options, body) {
  const page = await in_call(context_options);
  try {
    await body(page);
  } catch (err) {
    throw explain(err, page);
  } finally {
    await page.close_all();
  }
}

const host_point = (x, y) => [Math.round(x * SCALE), Math.round(y * SCALE)];

function near([x, y], e, tolerance = 2) {
  return Math.abs(e.x - x) <= tolerance && Math.abs(e.y - y) <= tolerance;
}

async function wait_for_button(from, kind, button, at) {
  const [event] = (await xlog.wait(`${kind} of button ${button}`, from, (got) => got.some((e) => e.ev === kind && e.button === button)))
    .filter((e) => e.ev === kind && e.button === button);
  assert.ok(near(at, event), `${kind} ${button} at ${event.x},${event.y}, wanted ${at}`);
  return event;
}

test('mouse moves and clicks on the session view land on the matching host pixels', { skip }, () =>
  with_call({}, async (page) => {
    const from = xlog.mark();
    await page.mouse.move(640, 360);
    await xlog.wait('the pointer at the centre', from, (got) => got.some((e) => e.ev === 'motion' && near(host_point(640, 360), e)));
    let mark = xlog.mark();
    await page.mouse.move(320, 180);
    await page.mouse.down();
    await page.mouse.up();
    await wait_for_button(mark, 'press', 1, host_point(320, 180));
    await wait_for_button(mark, 'release', 1, host_point(320, 180));
    mark = xlog.mark();
    await page.mouse.click(1100, 650, { button: 'right' });
    await wait_for_button(mark, 'press', 3, host_point(1100, 650));
    mark = xlog.mark();
    await page.mouse.click(10, 700, { button: 'middle' });
    await wait_for_button(mark, 'press', 2, host_point(10, 700));
    mark = xlog.mark();
    await page.mouse.move(700, 400);
    await page.mouse.wheel(0, -120);
    await xlog.wait('a wheel turn away from the user', mark, (got) => got.some((e) => e.ev === 'press' && e.button === 4));
  }));

test('typed keys, a Ctrl+C chord, and text with a non-ASCII character and an emoji reach the host', { skip }, () =>
  with_call({}, async (page) => {
    await page.mouse.click(640, 360);
    let mark = xlog.mark();
    // Keys go as the keys pressed: a capital needs its Shift, as on a real keyboard.
    await page.keyboard.press('Shift+KeyH');
    await page.keyboard.type('i5');
    let got = await xlog.wait('Hi5', mark, (events) => typed(events) === 'Hi5');
    assert.equal(got.find((e) => e.ev === 'key' && e.char === 'H').state & SHIFT_MASK, SHIFT_MASK);

    mark = xlog.mark();
    await page.keyboard.down('Control');
    await page.keyboard.press('c');
    await page.keyboard.up('Control');
    got = await xlog.wait('the Ctrl+C chord', mark, (events) => events.some((e) => e.ev === 'keyup' && e.keysym.startsWith('Control')));
    const c = got.find((e) => e.ev === 'key' && e.keysym === 'c');
    assert.ok(c, JSON.stringify(got));
    assert.equal(c.state & CONTROL_MASK, CONTROL_MASK, 'c is pressed with Control held');
    assert.ok(got.findIndex((e) => e.ev === 'key' && e.keysym.startsWith('Control')) < got.indexOf(c), 'Control goes down first');

    // Text through the keyboard bar's field, as a phone's keyboard types it.
    await page.click('#btn-toolbar-toggle');
    await page.click('#btn-toggle-keyboard-float');
    await page.waitForFunction(() => document.activeElement?.id === 'mobile-keyboard-input');
    mark = xlog.mark();
    await page.keyboard.insertText('é😀ü');
    await xlog.wait('é😀ü', mark, (events) => typed(events) === 'é😀ü');
  }));

test('a touch tap clicks: at the trackpad pointer, and under the finger in direct-touch mode', { skip }, () =>
  with_call({ hasTouch: true }, async (page) => {
    let mark = xlog.mark();
    await page.touchscreen.tap(300, 300);
    await wait_for_button(mark, 'press', 1, host_point(640, 360));
    await wait_for_button(mark, 'release', 1, host_point(640, 360));
    await page.click('#btn-toolbar-toggle');
    await page.click('#btn-touch-mode-float');
    assert.equal(await page.textContent('#btn-touch-mode-float'), '👆 Direct Touch');
    mark = xlog.mark();
    await page.touchscreen.tap(200, 500);
    await wait_for_button(mark, 'press', 1, host_point(200, 500));
  }));

test('a viewer that goes away holding Shift leaves Shift up on the host', { skip }, async () => {
  const page = await in_call();
  try {
    await page.mouse.click(640, 360);
    const mark = xlog.mark();
    await page.keyboard.down('Shift');
    await xlog.wait('Shift down', mark, (got) => got.some((e) => e.ev === 'key' && e.keysym.startsWith('Shift')));
  } catch (err) {
    await page.close_all();
    throw explain(err, page);
  }
  const mark = xlog.mark();
  await page.close_all();
  try {
    await xlog.wait('Shift up', mark, (got) => got.some((e) => e.ev === 'keyup' && e.keysym.startsWith('Shift')), LONG);
  } catch (err) {
    throw explain(err, page);
  }
});

test('the on-screen keyboard bar releases its latched Shift when the session ends', { skip }, () =>
  with_call({}, async (page) => {
    await page.click('#btn-toolbar-toggle');
    await page.click('#btn-toggle-keyboard-float');
    let mark = xlog.mark();
    await page.dispatchEvent('#mobile-modkey-row [data-mod="16"]', 'pointerdown');
    await xlog.wait('Shift latched', mark, (got) => got.some((e) => e.ev === 'key' && e.keysym.startsWith('Shift')));
    mark = xlog.mark();
    await page.click('#btn-session-disconnect');
    await xlog.wait('Shift up', mark, (got) => got.some((e) => e.ev === 'keyup' && e.keysym.startsWith('Shift')));
    await waitFor('the dashboard', () => page.evaluate(probes.on_dashboard));
  }));
