// Files and clipboard text through the page end to end, inside a network namespace of the test's own
// (in_netns.sh, inside scripts/ci-env): the real ovra_desktop as host, headless Chromium as the
// browser viewer and a second ovra_desktop as the desktop viewer. One host, one browser call and one
// desktop call serve every case; one 200 MiB file of random bytes is sent under several names (hard
// links), and every copy is removed once compared.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { BOX, box_completes, browser_drop, desktop_drop, desktop_x_drop, MiB, sha256, write_random_file } from './transfer_page.mjs';
import { call_test_environment, forgetStoredPassword, launch_chromium, open_viewer, probes, Relay, scratch_dir, serve_page, sleep, start_desktop, waitFor } from './harness.mjs';

const { binary, page_dir, skip } = call_test_environment();

const PASSWORD = 'files-pass-42';
const SIZE = 200 * MiB;
const LONG = 60_000;
// A whole 200 MiB file under a loaded CI machine: generous, only a guard against a hang.
const FILE_WAIT = 600_000;

let dir, relay, host, server, browser, page, source, source_hash;
const figures = {};

// Records every data channel the page opens, so a test can cut the file channels, and the offsets
// of the resume replies that come in on them.
function record_channels() {
  window.__channels = [];
  window.__resumes = [];
  const create = RTCPeerConnection.prototype.createDataChannel;
  RTCPeerConnection.prototype.createDataChannel = function (...args) {
    const channel = create.apply(this, args);
    window.__channels.push(channel);
    channel.addEventListener('message', (event) => {
      if (typeof event.data !== 'string' || !event.data.includes('"resume"')) return;
      const message = JSON.parse(event.data);
      if (message.action === 'resume') window.__resumes.push(message.offset);
    });
    return channel;
  };
}

before(async () => {
  if (skip) return;
  dir = scratch_dir('ovra-files-e2e-');
  source = path.join(dir, 'source.bin');
  write_random_file(source, SIZE);
  source_hash = await sha256(source);
  relay = await Relay.start(dir);
  host = await start_desktop(binary, dir, relay, 'host');
  const saved = await host.invoke('set_static_password', { password: PASSWORD });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  server = await serve_page(page_dir);
  browser = await launch_chromium();
  page = await open_viewer(browser, server.url, relay, record_channels);
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(server.url).origin });
  await page.evaluate(probes.connect(host.id, PASSWORD));
  await page.waitForFunction(probes.label + " === 'Connected (P2P)'", null, { timeout: LONG });
});

after(async () => {
  await page?.close_all();
  await browser?.close();
  server?.close();
  await host?.stop();
  // The keyring is the test environment's: the password stored above does not outlive this file.
  if (host) forgetStoredPassword();
  await relay?.kill();
  if (Object.keys(figures).length) console.log(`# file transfer figures: ${JSON.stringify(figures)}`);
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// The source under another name, as the file a case sends.
function named_copy(name) {
  const file = path.join(dir, 'out', name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.rmSync(file, { force: true });
  fs.linkSync(source, file);
  return file;
}

// Where the program started as `who` ('host', 'viewer') saves what it receives.
function received_by(who, name) {
  return path.join(dir, who, 'home', 'Downloads', 'ovra-transfers', name);
}

async function assert_identical(file) {
  assert.equal(fs.statSync(file).size, SIZE);
  assert.equal(await sha256(file), source_hash, `${file} differs from what was sent`);
  fs.rmSync(file);
}

function mib_per_s(bytes, ms) {
  return Math.round((bytes / MiB / (ms / 1000)) * 10) / 10;
}

// On a failure, the viewer's log and the host's output go with the error.
function explain(err, lines = page?.lines ?? []) {
  const tail = (text, n) => text.split('\n').slice(-n).join('\n');
  err.message += `\n--- viewer log:\n${tail(lines.join('\n'), 40)}\n--- host output:\n${tail(host?.output ?? '', 40)}`;
  return err;
}

// The peak VmRSS of processes (MiB), sampled every 100 ms until stopped.
function watch_memory(pids) {
  const rss = (pid) => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
  const peaks = pids.map(rss);
  const idle = [...peaks];
  const timer = setInterval(() => pids.forEach((pid, i) => (peaks[i] = Math.max(peaks[i], rss(pid)))), 100);
  return { idle, stop: () => (clearInterval(timer), peaks) };
}

test('a 200 MiB file dropped on the browser page reaches the host identical', { skip }, async () => {
  const name = 'dropped.bin';
  try {
    const began = Date.now();
    await browser_drop(page, named_copy(name));
    await box_completes(() => page.evaluate(BOX), name, FILE_WAIT);
    figures.browser_to_host_mib_s = mib_per_s(SIZE, Date.now() - began);
    await assert_identical(received_by('host', name));
  } catch (err) {
    throw explain(err);
  }
});

test('a send cut at 40% resumes where the host stopped and ends identical', { skip }, async () => {
  const name = 'cut.bin';
  try {
    await page.evaluate(() => (window.__resumes = []));
    await browser_drop(page, named_copy(name));
    await waitFor('40% sent', async () => {
      const box = await page.evaluate(BOX);
      return box.title.endsWith(`: ${name}`) && box.status === 'transferring' && box.pct >= 40;
    }, FILE_WAIT);
    const cut = await page.evaluate(() => {
      const open = window.__channels.filter((c) => c.label.startsWith('file-transfer') && c.readyState === 'open');
      open.forEach((c) => c.close());
      return open.length;
    });
    assert.ok(cut > 0, 'the file channels were open');
    await box_completes(() => page.evaluate(BOX), name, FILE_WAIT);
    // The second attempt started from the host's partial data, not from 0.
    const resumes = await page.evaluate(() => window.__resumes);
    assert.equal(resumes[0], 0);
    assert.ok(resumes.slice(1).some((offset) => offset >= 0.3 * SIZE), JSON.stringify(resumes));
    await assert_identical(received_by('host', name));
  } catch (err) {
    throw explain(err);
  }
});

test('a 200 MiB file the host sends arrives in the browser download folder identical', { skip }, async () => {
  const name = 'from-host.bin';
  try {
    const downloading = page.waitForEvent('download', { timeout: FILE_WAIT });
    const began = Date.now();
    const sent = await host.invoke('send_file_to_client', { path: named_copy(name) });
    assert.equal(sent.ok, true, JSON.stringify(sent));
    const download = await downloading;
    assert.equal(download.suggestedFilename(), name);
    const saved = path.join(dir, 'downloads', name);
    await download.saveAs(saved);
    figures.host_to_browser_mib_s = mib_per_s(SIZE, Date.now() - began);
    await download.delete();
    await assert_identical(saved);
  } catch (err) {
    throw explain(err);
  }
});

test('clipboard text goes from the host to the browser and back, and a 1 MiB text gives the notice', { skip }, async () => {
  try {
    const from_host = `host text ${Date.now()}`;
    let began = Date.now();
    assert.equal((await host.invoke('write_clipboard', { text: from_host })).ok, true);
    await waitFor('the host text in the browser clipboard', async () => (await page.evaluate(() => navigator.clipboard.readText())) === from_host, LONG);
    figures.clipboard_host_to_browser_ms = Date.now() - began;

    // The user copied text on this device and pastes it into the session.
    const from_viewer = `viewer text ${Date.now()}`;
    await page.evaluate((text) => navigator.clipboard.writeText(text), from_viewer);
    began = Date.now();
    await page.keyboard.press('Control+V');
    await waitFor('the browser text on the host', async () => (await host.invoke('read_clipboard')).value === from_viewer, LONG);
    figures.clipboard_browser_to_host_ms = Date.now() - began;

    await page.evaluate((text) => navigator.clipboard.writeText(text), 'x'.repeat(MiB));
    await page.keyboard.press('Control+V');
    await waitFor('the notice', async () =>
      (await page.evaluate(() => document.getElementById('toast-container')?.textContent ?? '')).includes('too large to send'), LONG);
    assert.ok(page.lines.some((l) => l.includes('Clipboard text too large to send')), 'the refusal is logged');
    assert.equal((await host.invoke('read_clipboard')).value, from_viewer);
  } catch (err) {
    throw explain(err);
  }
});

test('the desktop program sends 200 MiB files through its bridge and saves them through its loopback socket, with bounded memory', { skip }, async () => {
  const viewer = await start_desktop(binary, dir, relay, 'viewer');
  const viewer_lines = [];
  try {
    await viewer.cdp.eval(probes.connect(host.id, PASSWORD));
    await waitFor('connected', async () => (await viewer.cdp.eval(probes.label)) === 'Connected (P2P)', LONG);
    await waitFor('the file channels', () => host.invoke('has_active_file_transfer_channel').then((r) => r.value === true), LONG);
    // Let the call's start settle before taking the idle figures.
    await sleep(3_000);

    // Host to viewer: the host page sends a dropped file through the host in pieces; the viewer's
    // page saves what arrives through its own host process in pieces, as bytes over the program's
    // loopback socket (counted here as the page sends them).
    await viewer.cdp.eval(`(() => {
      const send = WebSocket.prototype.send;
      window.__socket_piece_bytes = 0;
      WebSocket.prototype.send = function (data) {
        if (this.protocol === 'ovra-receive') window.__socket_piece_bytes += data.byteLength ?? 0;
        return send.call(this, data);
      };
      return true;
    })()`);
    let name = 'desktop-out.bin';
    let memory = watch_memory([host.pid, viewer.pid]);
    let began = Date.now();
    await desktop_drop(host, named_copy(name));
    await waitFor(`${name} saved by the viewer`, async () => {
      const box = await viewer.cdp.eval(BOX);
      if (box.status === 'failed') throw new Error(`the receive failed: ${JSON.stringify(box)}`);
      return box.status === 'complete' && fs.existsSync(received_by('viewer', name));
    }, FILE_WAIT);
    figures.desktop_host_to_viewer_mib_s = mib_per_s(SIZE, Date.now() - began);
    let peaks = memory.stop();
    figures.desktop_host_to_viewer_growth_mib = peaks.map((p, i) => Math.round(p - memory.idle[i]));
    await assert_identical(received_by('viewer', name));
    const socket_bytes = await viewer.cdp.eval('window.__socket_piece_bytes');
    assert.ok(socket_bytes >= SIZE, `the viewer's page sent ${socket_bytes} of ${SIZE} bytes through its socket`);
    assert.ok(peaks[0] - memory.idle[0] < 300, `host grew ${peaks[0] - memory.idle[0]} MiB`);
    assert.ok(peaks[1] - memory.idle[1] < 300, `viewer grew ${peaks[1] - memory.idle[1]} MiB`);

    // Viewer to host: the viewer page sends a dropped file over its own channels.
    name = 'desktop-in.bin';
    memory = watch_memory([host.pid, viewer.pid]);
    began = Date.now();
    await desktop_drop(viewer, named_copy(name));
    await box_completes(() => viewer.cdp.eval(BOX), name, FILE_WAIT);
    figures.desktop_viewer_to_host_mib_s = mib_per_s(SIZE, Date.now() - began);
    peaks = memory.stop();
    figures.desktop_viewer_to_host_growth_mib = peaks.map((p, i) => Math.round(p - memory.idle[i]));
    await assert_identical(received_by('host', name));
    assert.ok(peaks[0] - memory.idle[0] < 300, `host grew ${peaks[0] - memory.idle[0]} MiB`);

    // Host to viewer, dragged from the host's disk onto its window: the host reads the file from
    // disk as it does a picked one, and the host's box ends as for a picked file.
    name = 'desktop-x-drop.bin';
    began = Date.now();
    await desktop_x_drop(host, named_copy(name));
    await box_completes(() => viewer.cdp.eval(BOX), name, FILE_WAIT);
    figures.desktop_host_to_viewer_dragged_mib_s = mib_per_s(SIZE, Date.now() - began);
    await waitFor('the host box', async () => (await host.cdp.eval(BOX)).status === 'complete', LONG);
    assert.equal((await host.cdp.eval(BOX)).detail, 'Remote saved the file', 'sent from disk, not through the page');
    await assert_identical(received_by('viewer', name));
  } catch (err) {
    throw explain(err, viewer_lines.concat((viewer.output ?? '').split('\n')));
  } finally {
    await viewer.stop();
  }
});
