// The device book in local storage under `ovra_device_book`: a compact JSON array of entries in
// display order. Passwords are stored sealed (password_sealer.ts) in the entry's own `password`
// field; a plain text found there (a book saved before sealing) is sealed at the next load.
// Changes run one at a time (load, change, save), so two edits never overwrite each other. A sealed
// password that cannot be opened (the key could not be loaded, or is gone) reads as "" and is
// stored back exactly as it was, unless a new password was given for that entry.
import { is_sealed, seal, unseal, type Sealed } from './password_sealer';
import { valid_entry, type DeviceBookEntry } from './device_book_file';

export const DEVICE_BOOK_KEY = 'ovra_device_book';

// Saving failed (for instance the storage quota is full); the stored book is unchanged.
export class BookSaveError extends Error {}

function read_stored(): unknown[] {
  const raw = localStorage.getItem(DEVICE_BOOK_KEY);
  if (raw === null) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

interface Loaded {
  entries: DeviceBookEntry[];
  plain_passwords: boolean;
}

// Sealed passwords of the last load that could not be opened, by entry id.
const unopened = new Map<string, Sealed>();

// True when the last load met saved passwords it could not open.
export function has_unopened_passwords(): boolean {
  return unopened.size > 0;
}

async function load(): Promise<Loaded> {
  let plain_passwords = false;
  const entries: DeviceBookEntry[] = [];
  unopened.clear();
  for (const element of read_stored()) {
    if (element === null || typeof element !== 'object' || Array.isArray(element)) continue;
    const stored = element as Record<string, unknown>;
    const password = stored.password;
    let entry: Record<string, unknown> = stored;
    if (is_sealed(password)) {
      let opened = '';
      try {
        opened = await unseal(password);
      } catch (err) {
        console.warn('[DeviceBook] A saved password could not be decrypted and is kept as it is:', err);
        if (typeof stored.id === 'string') unopened.set(stored.id, password);
      }
      entry = { ...stored, password: opened };
    } else if (typeof password === 'string' && password !== '') {
      plain_passwords = true;
    }
    if (valid_entry(entry)) entries.push(entry);
  }
  return { entries, plain_passwords };
}

let warned_unsealable = false;

async function sealed_form(entry: DeviceBookEntry): Promise<Record<string, unknown>> {
  const kept = unopened.get(entry.id);
  if (kept && !entry.password) return { ...entry, password: kept };
  if (typeof entry.password !== 'string' || entry.password === '') return entry;
  try {
    return { ...entry, password: await seal(entry.password) };
  } catch (err) {
    // Never stored in clear: without WebCrypto or IndexedDB the password is not remembered.
    if (!warned_unsealable) console.warn('[DeviceBook] Passwords cannot be stored securely here and are not saved:', err);
    warned_unsealable = true;
    return { ...entry, password: '' };
  }
}

async function save(entries: readonly DeviceBookEntry[]): Promise<void> {
  const stored = await Promise.all(entries.map(sealed_form));
  try {
    localStorage.setItem(DEVICE_BOOK_KEY, JSON.stringify(stored));
  } catch (err) {
    throw new BookSaveError(err instanceof Error ? err.message : String(err));
  }
}

let chain: Promise<unknown> = Promise.resolve();

function one_at_a_time<T>(work: () => Promise<T>): Promise<T> {
  const run = chain.then(work, work);
  chain = run.catch(() => undefined);
  return run;
}

// The book with its passwords opened; a missing or unreadable value is an empty book.
export function load_device_book(): Promise<DeviceBookEntry[]> {
  return one_at_a_time(async () => {
    const { entries, plain_passwords } = await load();
    if (plain_passwords) await save(entries).catch((err) => console.warn('[DeviceBook] Sealing saved passwords failed:', err));
    return entries;
  });
}

export function save_device_book(entries: readonly DeviceBookEntry[]): Promise<void> {
  return one_at_a_time(() => save(entries));
}

// Loads the book, lets `change` edit it (answering false leaves it unsaved) and saves it.
// Rejects with BookSaveError when the save fails.
export function update_device_book(change: (entries: DeviceBookEntry[]) => boolean | void): Promise<DeviceBookEntry[]> {
  return one_at_a_time(async () => {
    const { entries } = await load();
    if (change(entries) === false) return entries;
    await save(entries);
    return entries;
  });
}
