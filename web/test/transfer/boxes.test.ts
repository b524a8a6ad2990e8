// The queue boxes and the progress boxes of the page: queue keys, what each box shows for each state
// of a transfer, notices, the hide timers and the priority event. Names from peers stay text.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeXhr, page_markup, restore_page_globals } from '../fixtures/helpers';
import ja from '../../public/locales/ja.json';

type Progress = typeof import('../../src/transfer/progress');
type Queue = typeof import('../../src/transfer/queue');
let progress: Progress;
let queue: Queue;

beforeEach(async () => {
  vi.resetModules();
  document.body.innerHTML = page_markup();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  progress = await import('../../src/transfer/progress');
  queue = await import('../../src/transfer/queue');
});
afterEach(restore_page_globals);

const boxes = () => Array.from(document.querySelectorAll<HTMLElement>('[data-transfer-progress]'));
const part = (box: HTMLElement, attr: string) => box.querySelector<HTMLElement>(`[${attr}]`)!;

function file(name: string, size: number, lastModified = 1): File {
  const f = new File([new Uint8Array(size)], name, { lastModified });
  return f;
}

describe('progress view by state', () => {
  const base = { id: 'x', name: 'a.bin', transferred: 512, total: 2048 };
  it.each([
    ['preparing', 'send', 'Sending: a.bin', 25, 'Cancel Transfer'],
    ['transferring', 'receive', 'Receiving: a.bin', 25, 'Cancel Transfer'],
    ['complete', 'send', 'Sent: a.bin', 25, 'Close'],
    ['complete', 'receive', 'Received: a.bin', 25, 'Close'],
    ['cancelled', 'send', 'Transfer cancelled: a.bin', 25, 'Dismiss'],
    ['failed', 'receive', 'Transfer failed: a.bin', 25, 'Dismiss'],
  ] as const)('%s %s', (status, direction, title, percent, button) => {
    const view = progress.progress_view({ ...base, status, direction }, 1_000, 3_000);
    expect([view.title, view.percent, view.button]).toEqual([title, percent, button]);
  });

  it('details: the record own, else the speed while active, else the status text', () => {
    const active = { ...base, direction: 'send' as const, status: 'transferring' as const };
    expect(progress.progress_view(active, 1_000, 3_000).detail).toBe('512 B / 2.0 KB · 256 B/s');
    expect(progress.progress_view({ ...active, transferred: 0 }, 1_000, 3_000).detail).toBe('0 B / 2.0 KB');
    expect(progress.progress_view({ ...active, detail: 'own' }, 0, 0).detail).toBe('own');
    expect(progress.progress_view({ ...active, status: 'complete' }, 0, 0).detail).toBe('Transfer complete');
    expect(progress.progress_view({ ...active, status: 'failed' }, 0, 0).detail).toBe('Transfer failed');
    // No total: 0%; more than the total: 100%.
    expect(progress.progress_view({ ...active, total: 0 }, 0, 0).percent).toBe(0);
    expect(progress.progress_view({ ...active, transferred: 5000 }, 0, 0).percent).toBe(100);
  });
});

describe('progress boxes', () => {
  it('both boxes show the record as text, with its status, and hide again without one', () => {
    const record = { id: 'r', name: '<img src=x onerror=alert(1)>.txt', direction: 'receive' as const, transferred: 1, total: 4, status: 'transferring' as const };
    progress.update_transfer_progress(record);
    expect(boxes()).toHaveLength(2);
    for (const box of boxes()) {
      expect(box.style.display).toBe('flex');
      expect(box.getAttribute('data-transfer-status')).toBe('transferring');
      expect(part(box, 'data-transfer-filename').textContent).toBe('Receiving: <img src=x onerror=alert(1)>.txt');
      expect(box.querySelector('img')).toBeNull();
      expect(part(box, 'data-transfer-pct').textContent).toBe('25%');
      expect(part(box, 'data-transfer-bar').style.width).toBe('25%');
    }
    progress.update_transfer_progress(null);
    for (const box of boxes()) {
      expect(box.style.display).toBe('none');
      expect(box.hasAttribute('data-transfer-status')).toBe(false);
    }
  });

  it('a complete record hides after 30 s unless another record replaced it', () => {
    vi.useFakeTimers();
    const done = { id: 'a', name: 'a', direction: 'send' as const, transferred: 1, total: 1, status: 'complete' as const };
    progress.update_transfer_progress(done);
    vi.advanceTimersByTime(29_999);
    expect(boxes()[0].style.display).toBe('flex');
    vi.advanceTimersByTime(1);
    expect(boxes()[0].style.display).toBe('none');
    progress.update_transfer_progress(done);
    progress.update_transfer_progress({ ...done, id: 'b', status: 'failed' });
    vi.advanceTimersByTime(60_000);
    expect(boxes()[0].style.display).toBe('flex');
  });

  it('a notice becomes the running record detail, else shows alone for 2.5 s', () => {
    vi.useFakeTimers();
    progress.show_transfer_notice('Connect to a device first');
    expect(part(boxes()[0], 'data-transfer-filename').textContent).toBe('Connect to a device first');
    expect(part(boxes()[1], 'data-transfer-pct').textContent).toBe('0%');
    vi.advanceTimersByTime(2_500);
    expect(boxes()[0].style.display).toBe('none');

    const running = { id: 'r', name: 'f', direction: 'send' as const, transferred: 0, total: 9, status: 'transferring' as const };
    progress.update_transfer_progress(running);
    progress.show_transfer_notice('busy');
    expect(part(boxes()[0], 'data-transfer-filename').textContent).toBe('Sending: f');
    expect(part(boxes()[0], 'data-transfer-detail').textContent).toBe('busy');
    vi.advanceTimersByTime(10_000);
    expect(boxes()[0].style.display).toBe('flex');
  });

  it('asks for transfer priority only when the shown record turns active or idle', () => {
    const seen: boolean[] = [];
    window.addEventListener('file-transfer-priority-change', (e) => seen.push((e as CustomEvent).detail.active));
    const record = { id: 'r', name: 'f', direction: 'send' as const, transferred: 0, total: 9, status: 'preparing' as const };
    progress.update_transfer_progress(record);
    progress.update_transfer_progress({ ...record, status: 'transferring' });
    progress.update_transfer_progress({ ...record, status: 'complete' });
    progress.update_transfer_progress(null);
    expect(seen).toEqual([true, false]);
  });
});

describe('queue', () => {
  it('keys files by kind, name or path, size and time: the same file twice is queued once', () => {
    const a = file('a.txt', 3, 7);
    queue.add_to_queue([queue.browser_item(a), queue.browser_item(file('a.txt', 3, 7))]);
    queue.add_to_queue([{ kind: 'native', name: 'a.txt', path: '/home/u/a.txt', size: 3, lastModified: 7 }]);
    queue.add_to_queue([queue.browser_item(file('a.txt', 3, 8))]);
    expect(queue.queued_items().map(queue.queue_key)).toEqual([
      'browser:a.txt:3:7',
      'native:/home/u/a.txt:3:7',
      'browser:a.txt:3:8',
    ]);
  });

  it('shows six names, the rest as a count, the total size, and the names as text', () => {
    const names = ['<b>1</b>', '2', '3', '4', '5', '6', '7'];
    queue.add_to_queue(names.map((n, i) => queue.browser_item(file(n, 1024, i))));
    for (const box of document.querySelectorAll<HTMLElement>('[data-transfer-queue]')) {
      expect(box.style.display).toBe('flex');
      expect(part(box, 'data-transfer-queue-title').textContent).toBe('7 file(s) selected');
      expect(part(box, 'data-transfer-queue-size').textContent).toBe('7.0 KB');
      const rows = Array.from(part(box, 'data-transfer-queue-list').children, (li) => li.textContent);
      expect(rows).toEqual(['<b>1</b>1.0 KB', '21.0 KB', '31.0 KB', '41.0 KB', '51.0 KB', '61.0 KB', '+ 1 more']);
      expect(box.querySelector('b')).toBeNull();
      const send = box.querySelector<HTMLButtonElement>('[data-transfer-queue-send]')!;
      expect([send.textContent, send.disabled]).toEqual(['Transfer', false]);
    }
    queue.remove_sent(queue.queued_items().slice(0, 6));
    expect(queue.queued_items().map((i) => i.name)).toEqual(['7']);
    queue.clear_queue();
    const box = document.querySelector<HTMLElement>('[data-transfer-queue]')!;
    expect(box.style.display).toBe('none');
    expect(part(box, 'data-transfer-queue-title').textContent).toBe('No files selected');
    expect(box.querySelector<HTMLButtonElement>('[data-transfer-queue-send]')!.disabled).toBe(true);
  });

  it('follows a change of language, and a second relabel in it changes nothing', async () => {
    vi.stubGlobal('XMLHttpRequest', FakeXhr);
    await import('../../src/relabel');
    const locale = await import('../../src/i18n/locale');
    (await import('../../src/transfer/setup')).init_file_transfer();
    queue.add_to_queue(['1', '2', '3', '4', '5', '6', '7', '8'].map((n, i) => queue.browser_item(file(n, 1, i))));
    await locale.load_locale('ja');
    const box = document.querySelector<HTMLElement>('[data-transfer-queue]')!;
    const more = part(box, 'data-transfer-queue-list').lastElementChild!;
    expect([part(box, 'data-transfer-queue-title').textContent, more.textContent]).toEqual([
      ja.file_transfer_queue_count.replace('{0}', '8'),
      ja.file_transfer_queue_more.replace('{0}', '2'),
    ]);
    expect([part(box, 'data-transfer-queue-send').textContent, part(box, 'data-transfer-queue-clear').textContent]).toEqual([
      ja.file_transfer_send_selected,
      ja.file_transfer_cancel_selected,
    ]);
    const seen: MutationRecord[] = [];
    const watch = new MutationObserver((records) => seen.push(...records));
    watch.observe(box, { subtree: true, childList: true, characterData: true, attributes: true });
    locale.apply_translations();
    await Promise.resolve();
    watch.disconnect();
    expect(seen).toEqual([]);
  });
});
