// Sealing of saved passwords: AES-GCM (256-bit, a fresh 12-byte IV per seal) under one key that the
// page makes on first use and keeps in IndexedDB as a non-extractable WebCrypto key, so the key's
// bytes can never be read back by a script, and a copy of local storage alone reveals no password.
// A sealed text is {"iv": base64, "data": base64}.

export interface Sealed {
  iv: string;
  data: string;
}

const DB_NAME = 'ovra_secrets';
const STORE = 'keys';
const KEY_ID = 'device_book_passwords';

let key_promise: Promise<CryptoKey> | null = null;

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error('IndexedDB request failed'));
  });
}

function open_db(): Promise<IDBDatabase> {
  if (typeof indexedDB === 'undefined') return Promise.reject(new Error('IndexedDB is not available'));
  const req = indexedDB.open(DB_NAME, 1);
  req.onupgradeneeded = () => {
    if (!req.result.objectStoreNames.contains(STORE)) req.result.createObjectStore(STORE);
  };
  return request(req);
}

// The stored key, or the given one stored now: one transaction reads and writes, so two pages that
// make a key at the same time end with the same one.
function keep_or_store(db: IDBDatabase, fresh: CryptoKey): Promise<CryptoKey> {
  return new Promise((resolve, reject) => {
    const tx = db.transaction(STORE, 'readwrite');
    const store = tx.objectStore(STORE);
    let result: CryptoKey = fresh;
    const got = store.get(KEY_ID);
    got.onsuccess = () => {
      if (got.result instanceof CryptoKey) result = got.result;
      else store.put(fresh, KEY_ID);
    };
    tx.oncomplete = () => resolve(result);
    tx.onerror = () => reject(tx.error ?? new Error('IndexedDB transaction failed'));
    tx.onabort = () => reject(tx.error ?? new Error('IndexedDB transaction aborted'));
  });
}

async function load_key(): Promise<CryptoKey> {
  if (typeof crypto === 'undefined' || !crypto.subtle) throw new Error('WebCrypto is not available');
  const db = await open_db();
  try {
    const stored = await request(db.transaction(STORE, 'readonly').objectStore(STORE).get(KEY_ID));
    if (stored instanceof CryptoKey) return stored;
    const fresh = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
    return await keep_or_store(db, fresh);
  } finally {
    db.close();
  }
}

function key(): Promise<CryptoKey> {
  if (!key_promise) {
    key_promise = load_key();
    // A failure is not kept: the next use tries again.
    key_promise.catch(() => (key_promise = null));
  }
  return key_promise;
}

function to_base64(bytes: Uint8Array): string {
  let text = '';
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text);
}

function from_base64(text: string): Uint8Array {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

export function is_sealed(value: unknown): value is Sealed {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const v = value as Record<string, unknown>;
  return typeof v.iv === 'string' && typeof v.data === 'string';
}

export async function seal(text: string): Promise<Sealed> {
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const data = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, await key(), new TextEncoder().encode(text));
  return { iv: to_base64(iv), data: to_base64(new Uint8Array(data)) };
}

// Rejects when the key is gone or the sealed text was altered.
export async function unseal(sealed: Sealed): Promise<string> {
  const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: from_base64(sealed.iv) }, await key(), from_base64(sealed.data));
  return new TextDecoder().decode(plain);
}
