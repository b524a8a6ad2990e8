// The page's file transfer as tests and benchmarks drive it: random files and their hashes, a drop
// of a file on a viewer page (Playwright page or desktop page over the DevTools protocol), a real X
// drop on the desktop program's window, the queue's Transfer button and the progress box as the page
// shows it.
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { promisify } from 'node:util';
import { waitFor } from '../integration/shell_e2e/desktop_driver.mjs';

export const MiB = 1024 * 1024;

// A file of `size` random bytes.
export function write_random_file(file, size) {
  const fd = fs.openSync(file, 'w');
  for (let left = size; left > 0; left -= 8 * MiB) fs.writeSync(fd, crypto.randomBytes(Math.min(left, 8 * MiB)));
  fs.closeSync(fd);
}

// SHA-256 of a file, in hex.
export async function sha256(file) {
  const hash = crypto.createHash('sha256');
  for await (const block of fs.createReadStream(file, { highWaterMark: 4 * MiB })) hash.update(block);
  return hash.digest('hex');
}

// A drop of `file` on the page's window, as a user drags it there from a file manager: the page
// gets a disk-backed File through an input of the test's own, then a drop event carrying it.
const ADD_SOURCE_INPUT = `(() => {
  const input = document.createElement('input');
  input.type = 'file';
  input.id = 'e2e-drop-source';
  input.style.display = 'none';
  document.body.append(input);
  return true;
})()`;
const DROP_SOURCE = `(() => {
  const input = document.getElementById('e2e-drop-source');
  const data = new DataTransfer();
  for (const file of input.files) data.items.add(file);
  input.remove();
  window.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  return true;
})()`;
const SEND_QUEUE = `(() => { document.querySelector('[data-transfer-queue-send]').click(); return true; })()`;
export const BOX = `(() => {
  const box = document.querySelector('[data-transfer-progress]');
  return {
    status: box?.getAttribute('data-transfer-status') ?? '',
    title: box?.querySelector('[data-transfer-filename]')?.textContent ?? '',
    pct: parseFloat(box?.querySelector('[data-transfer-pct]')?.textContent ?? '0') || 0,
    detail: box?.querySelector('[data-transfer-detail]')?.textContent ?? '',
  };
})()`;

// Drops `file` on a browser page (Playwright) and presses the queue's Transfer.
export async function browser_drop(page, file) {
  await page.evaluate(ADD_SOURCE_INPUT);
  await page.setInputFiles('#e2e-drop-source', file);
  await page.evaluate(DROP_SOURCE);
  await page.evaluate(SEND_QUEUE);
}

// The same on a page of the desktop program (its DevTools connection).
export async function desktop_drop(desktop, file) {
  await desktop.cdp.eval(ADD_SOURCE_INPUT);
  const { result } = await desktop.cdp.send('Runtime.evaluate', { expression: `document.getElementById('e2e-drop-source')` });
  await desktop.cdp.send('DOM.setFileInputFiles', { files: [file], objectId: result.objectId });
  await desktop.cdp.eval(DROP_SOURCE);
  await desktop.cdp.eval(SEND_QUEUE);
}

// The same as a user drags `file` from a file manager onto the desktop program's window: an X drag
// and drop (tests/e2e/x_file_drop, named by OVRA_X_FILE_DROP), which the program's shell sees too.
export async function desktop_x_drop(desktop, file, helper = process.env.OVRA_X_FILE_DROP) {
  if (!helper) throw new Error('OVRA_X_FILE_DROP names no drop helper');
  await promisify(execFile)(helper, [String(desktop.pid), file]);
  await desktop.cdp.eval(SEND_QUEUE);
}

// Waits until the box of a page (read by `read_box`) shows `name` complete; a failure throws.
export async function box_completes(read_box, name, wait) {
  await waitFor(`${name} complete`, async () => {
    const box = await read_box();
    if (box.status === 'failed') throw new Error(`the transfer failed: ${JSON.stringify(box)}`);
    return box.status === 'complete' && box.title.endsWith(`: ${name}`);
  }, wait);
}
