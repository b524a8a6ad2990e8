import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { File as NodeFile } from 'node:buffer';
import { page_markup, restore_page_globals, silence_console } from '../fixtures/helpers';

type Book = typeof import('../../src/panels/device_book');
type Entry = Record<string, unknown>;

let book: Book;
let store: typeof import('../../src/panels/device_book_store');

const el = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const stored_text = () => localStorage.getItem('ovra_device_book') ?? '';
const cards = () => Array.from(document.querySelectorAll<HTMLElement>('.device-card'));
const card_ids = () => cards().map((c) => c.dataset.deviceId);

async function load_book_page(): Promise<void> {
  vi.resetModules();
  book = await import('../../src/panels/device_book');
  store = await import('../../src/panels/device_book_store');
}

// Plain entries as the page made them before passwords were sealed (or as a file holds them).
function entry(id: string, password = '', extra: Entry = {}): Entry {
  return { id, name: `host ${id}`, password, lastConnected: '2025-03-01T08:15:30.123Z', ...extra };
}

async function import_text(text: string): Promise<HTMLInputElement> {
  const input = el<HTMLInputElement>('input-import-device-book');
  const file = new File([text], 'book.json', { type: 'application/json' });
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  Object.defineProperty(input, 'value', { value: 'C:\\fakepath\\book.json', writable: true, configurable: true });
  await book.import_device_book(input);
  return input;
}

// The file an export would download.
async function exported(include_passwords: boolean): Promise<{ name: string; text: string }> {
  let blob: Blob | null = null;
  vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: (b: Blob) => ((blob = b), 'blob:x'), revokeObjectURL: () => undefined }));
  vi.stubGlobal('confirm', vi.fn(() => include_passwords));
  let name = '';
  const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    name = this.download;
  });
  await book.export_device_book();
  click.mockRestore();
  return { name, text: blob ? await (blob as Blob).text() : '' };
}

beforeEach(async () => {
  localStorage.clear();
  document.body.innerHTML = page_markup();
  silence_console();
  vi.stubGlobal('alert', vi.fn());
  // jsdom's files cannot be read back; Node's can, as a browser's.
  vi.stubGlobal('File', NodeFile);
  await load_book_page();
});
afterEach(() => restore_page_globals());

describe('stored book', () => {
  it('keeps passwords sealed in local storage and opens them after a reload', async () => {
    await book.upsert_device('111222333', '  s3cret-pw ');
    const raw = stored_text();
    expect(raw).not.toContain('s3cret-pw');
    const [saved] = JSON.parse(raw);
    expect(Object.keys(saved)).toEqual(['id', 'name', 'password', 'lastConnected']);
    expect(saved.password).toEqual({ iv: expect.any(String), data: expect.any(String) });
    expect(saved.lastConnected).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

    // A new page load: the key comes back from IndexedDB, not from memory.
    await load_book_page();
    expect((await store.load_device_book())[0].password).toBe('s3cret-pw');
  });

  it('seals a password stored in clear by an earlier version at the first load', async () => {
    localStorage.setItem('ovra_device_book', JSON.stringify([entry('111222333', 'old-clear')]));
    const [loaded] = await store.load_device_book();
    expect(loaded.password).toBe('old-clear');
    expect(stored_text()).not.toContain('old-clear');
    expect(JSON.parse(stored_text())[0].name).toBe('host 111222333');
  });

  it('reads a password it cannot open (key gone, text altered) as empty and keeps the entry', async () => {
    await book.upsert_device('111222333', 'pw-1');
    const [saved] = JSON.parse(stored_text());
    saved.password.data = saved.password.data.replace(/^./, (c: string) => (c === 'A' ? 'B' : 'A'));
    localStorage.setItem('ovra_device_book', JSON.stringify([saved]));
    expect(await store.load_device_book()).toMatchObject([{ id: '111222333', password: '' }]);
  });

  it.each([
    ['the key is gone', () => indexedDB.deleteDatabase('ovra_secrets')],
    ['IndexedDB fails', () => vi.spyOn(indexedDB, 'open').mockImplementation(() => {
      throw new DOMException('blocked', 'UnknownError');
    })],
  ])('keeps sealed passwords untouched through later saves when %s, and says so once', async (_what, break_key) => {
    await book.upsert_device('111222333', 'pw-1');
    await book.upsert_device('444555666', 'pw-2');
    const sealed = JSON.parse(stored_text()).map((e: Entry) => e.password);
    await load_book_page();
    await new Promise((r) => {
      const done = break_key();
      if (done && 'onsuccess' in done) done.onsuccess = r;
      else r(null);
    });
    await book.render_device_book();
    // Passwords read as empty; a new connection to one host, a new password for the other.
    await book.upsert_device('777888999');
    await book.upsert_device('444555666', 'pw-new');
    const after = Object.fromEntries(JSON.parse(stored_text()).map((e: Entry) => [e.id, e.password]));
    expect(after['111222333']).toEqual(sealed[1]);
    expect(after['444555666']).not.toEqual(sealed[0]);
    expect(after['777888999']).toBe('');
    const toasts = Array.from(document.querySelectorAll('.toast-msg'), (t) => t.textContent);
    expect(toasts).toEqual([expect.stringMatching(/could not be unlocked/)]);
  });

  it.each([
    ['missing', null],
    ['not JSON', '{x'],
    ['not an array', '{"id":"1"}'],
  ])('reads a %s value as an empty book and shows the empty message', async (_what, raw) => {
    if (raw !== null) localStorage.setItem('ovra_device_book', raw);
    await book.render_device_book();
    expect(cards()).toHaveLength(0);
    expect(el('device-book-empty-msg').style.display).toBe('block');
  });

  it('keeps the old book and says so when local storage refuses the save', async () => {
    await book.upsert_device('111222333', 'pw-1');
    const before = stored_text();
    const set = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError');
    });
    expect(await book.upsert_device('444555666', 'pw-2')).toBe(false);
    set.mockRestore();
    expect(alert).toHaveBeenCalledWith(expect.stringMatching(/could not be saved/));
    expect(stored_text()).toBe(before);
    expect(card_ids()).toEqual(['111222333']);
  });
});

describe('recording connections', () => {
  it('adds a new host at the top and updates a known one in place', async () => {
    await book.upsert_device('111222333', 'pw-a');
    await book.upsert_device('444555666', 'pw-b');
    expect(card_ids()).toEqual(['444555666', '111222333']);
    const first_time = (await store.load_device_book())[1].lastConnected;

    await new Promise((r) => setTimeout(r, 5));
    await book.upsert_device('111222333', '');
    const [, known] = await store.load_device_book();
    expect(card_ids()).toEqual(['444555666', '111222333']);
    expect(known.password).toBe('pw-a'); // an empty password keeps the stored one
    expect(known.lastConnected! > first_time!).toBe(true);

    await book.upsert_device('111222333', 'pw-new');
    expect((await store.load_device_book())[1].password).toBe('pw-new');
  });

  it('records through the session hook, which the call uses once connected', async () => {
    book.init_device_book_import_export();
    const { hooks } = await import('../../src/call/hooks');
    hooks.upsert_device('777888999', 'pw-h');
    await vi.waitFor(() => expect(card_ids()).toEqual(['777888999']));
  });
});

describe('cards', () => {
  it('shows every stored value as text and edits names and passwords in place', async () => {
    localStorage.setItem('ovra_device_book', JSON.stringify([entry('111222333', 'pw', { name: '<img src=x onerror=alert(1)>' })]));
    await book.render_device_book();
    const [card] = cards();
    const name = card.querySelector<HTMLElement>('.device-card-name')!;
    expect(name.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(card.querySelector('img')).toBeNull();
    expect(card.querySelector<HTMLInputElement>('.device-password-input')!.value).toBe('pw');

    name.textContent = '   ';
    name.dispatchEvent(new Event('blur'));
    const field = card.querySelector<HTMLInputElement>('.device-password-input')!;
    field.value = '  ';
    field.dispatchEvent(new Event('blur'));
    await vi.waitFor(async () => expect(await store.load_device_book()).toMatchObject([{ name: '111222333', password: '' }]));
  });

  it('Connect fills the form from the card, records the connection and presses Connect', async () => {
    localStorage.setItem('ovra_device_book', JSON.stringify([entry('111222333', 'pw-card')]));
    await book.render_device_book();
    const pressed = vi.fn();
    el('btn-connect').addEventListener('click', pressed);
    await book.deviceBookConnect('111222333');
    expect(el<HTMLInputElement>('remote-id-input').value).toBe('111222333');
    expect(el<HTMLInputElement>('access-pin-input').value).toBe('pw-card');
    expect(pressed).toHaveBeenCalledOnce();
    await vi.waitFor(async () => expect((await store.load_device_book())[0].lastConnected).not.toBe(entry('x').lastConnected));
  });

  it('Remove drops the entry without asking; the header folds the list', async () => {
    localStorage.setItem('ovra_device_book', JSON.stringify([entry('111222333'), entry('444555666')]));
    book.init_device_book_import_export();
    await vi.waitFor(() => expect(cards()).toHaveLength(2));
    cards()[0].querySelector<HTMLButtonElement>('.device-card-btn.danger')!.click();
    await vi.waitFor(() => expect(card_ids()).toEqual(['444555666']));

    el('device-book-header').click();
    expect(el('device-book-content').style.display).toBe('block');
    el('device-book-header').click();
    expect(el('device-book-content').style.display).toBe('none');
  });
});

describe('last connected time', () => {
  // The engine tells the page which cards came into view.
  class SeenCards {
    static last: SeenCards;
    watched = new Set<Element>();
    constructor(private readonly report: (entries: { target: Element; isIntersecting: boolean }[], observer: SeenCards) => void) {
      SeenCards.last = this;
    }
    observe(target: Element): void {
      this.watched.add(target);
    }
    unobserve(target: Element): void {
      this.watched.delete(target);
    }
    disconnect(): void {
      this.watched.clear();
    }
    show_all(): void {
      this.report([...this.watched].map((target) => ({ target, isIntersecting: true })), this);
    }
  }
  const times = () => cards().map((c) => c.querySelector('.device-card-meta')!.lastElementChild!.textContent);

  it('is written in the local format when the card comes into view, and not before', async () => {
    vi.stubGlobal('IntersectionObserver', SeenCards);
    const format = vi.spyOn(Date.prototype, 'toLocaleString');
    localStorage.setItem('ovra_device_book', JSON.stringify([entry('111222333'), entry('444555666', '', { lastConnected: '' })]));
    await book.render_device_book();
    await book.upsert_device('777888999', 'pw');
    // Recorded during a call, out of sight: no date was formatted.
    expect(format).not.toHaveBeenCalled();
    expect(times()).toEqual(['', '', 'Never']);
    // Only the cards shown now are watched, not those of the render before.
    expect(SeenCards.last.watched.size).toBe(2);

    SeenCards.last.show_all();
    format.mockRestore();
    const [recorded] = await store.load_device_book();
    expect(times()).toEqual([
      new Date(recorded.lastConnected!).toLocaleString(),
      new Date('2025-03-01T08:15:30.123Z').toLocaleString(),
      'Never',
    ]);
  });
});

describe('import and export', () => {
  const three = [entry('100000001', 'a1'), entry('100000002', 'a2'), entry('100000003', 'a3')];

  it.each([
    ['two new hosts are appended', [entry('200000001'), entry('200000002')], ['100000001', '100000002', '100000003', '200000001', '200000002']],
    ['a known id is replaced whole, in place', [{ id: '100000002', name: 'renamed', extra: 1 }], ['100000001', '100000002', '100000003']],
    ['a later duplicate in the file wins', [entry('200000001', 'x'), { id: '200000001', name: 'second' }], ['100000001', '100000002', '100000003', '200000001']],
    ['entries without an id, or with non-text fields, are skipped',
      [{ name: 'no id' }, { id: '' }, { id: 5 }, { id: '200000001', name: { x: 1 } }, { id: '200000002', password: 7 }, entry('200000003')],
      ['100000001', '100000002', '100000003', '200000003']],
  ])('%s', async (_what, file, ids) => {
    localStorage.setItem('ovra_device_book', JSON.stringify(three));
    const input = await import_text(JSON.stringify(file));
    expect(card_ids()).toEqual(ids);
    expect(input.value).toBe('');
    const loaded = await store.load_device_book();
    if (_what.startsWith('a known')) expect(loaded[1]).toEqual({ id: '100000002', name: 'renamed', extra: 1 });
    if (_what.startsWith('a later')) expect(loaded[3]).toEqual({ id: '200000001', name: 'second' });
  });

  it.each([['an object', '{"id":"200000001"}'], ['broken JSON', '[{"id":']])('refuses %s and changes nothing', async (_what, text) => {
    localStorage.setItem('ovra_device_book', JSON.stringify(three));
    const before = stored_text();
    const input = await import_text(text);
    expect(alert).toHaveBeenCalledWith('Import Failed: Invalid JSON format');
    expect(stored_text()).toBe(before);
    expect(input.value).not.toBe('');
  });

  it('round-trips the book through its file with the passwords when the user includes them', async () => {
    localStorage.setItem('ovra_device_book', JSON.stringify([...three, { id: '100000004', custom: [1, 2] }]));
    const original = await store.load_device_book();
    const file = await exported(true);
    expect(file.name).toMatch(/^ovra_address_book_\d{4}-\d\d-\d\d\.json$/);
    expect(file.text).toBe(JSON.stringify(original, null, 2));

    localStorage.clear();
    await import_text(file.text);
    expect(await store.load_device_book()).toEqual(original);
  });

  it('writes every password as "" when the user leaves them out, and asks only when there are any', async () => {
    localStorage.setItem('ovra_device_book', JSON.stringify(three));
    const file = await exported(false);
    expect(confirm).toHaveBeenCalledWith(expect.stringMatching(/Include the saved passwords/));
    expect(JSON.parse(file.text)).toEqual(three.map((e) => ({ ...e, password: '' })));
    expect(file.text).not.toMatch(/a[123]"/);

    await import_text(file.text);
    expect((await store.load_device_book()).map((e) => e.password)).toEqual(['', '', '']);

    const again = await exported(true);
    expect(confirm).not.toHaveBeenCalled();
    expect(JSON.parse(again.text)).toHaveLength(3);
  });

  it('names the file by the UTC date and stops quietly when the share sheet is cancelled', async () => {
    const { export_file_name } = await import('../../src/panels/device_book_file');
    // 23:30 on 28 February in New York is already 1 March in UTC.
    expect(export_file_name(new Date('2025-03-01T04:30:00Z'))).toBe('ovra_address_book_2025-03-01.json');

    vi.stubGlobal('navigator', { ...navigator, canShare: () => true, share: vi.fn(async () => Promise.reject(new DOMException('x', 'AbortError'))) });
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click');
    await book.export_device_book();
    expect(navigator.share).toHaveBeenCalledWith(expect.objectContaining({ title: 'ovra Address Book' }));
    expect(click).not.toHaveBeenCalled();
    expect(alert).not.toHaveBeenCalled();
  });
});
