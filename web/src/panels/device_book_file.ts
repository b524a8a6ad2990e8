// The device book's entries and its export file: a JSON array of entries, indented by two spaces,
// named ovra_address_book_<UTC date>.json. Imports merge by `id`.

export interface DeviceBookEntry {
  id: string;
  // Entries the page makes carry all four, in this order; an imported one may lack the last three.
  name?: string;
  password?: string;
  lastConnected?: string;
  // Fields of an imported entry beyond the four are kept as they came.
  [field: string]: unknown;
}

const TEXT_FIELDS = ['id', 'name', 'password', 'lastConnected'] as const;

// An entry the page can show: an object with a non-empty text `id` and, for each of the other
// three fields that it has, a text. Anything else is skipped by an import.
export function valid_entry(value: unknown): value is DeviceBookEntry {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== 'string' || v.id === '') return false;
  return TEXT_FIELDS.every((field) => !(field in v) || typeof v[field] === 'string');
}

export function new_entry(id: string, password: string, now: Date): DeviceBookEntry {
  return { id, name: id, password, lastConnected: now.toISOString() };
}

// Stored entries keyed by `id` in their order; each valid element of the file replaces the entry
// with its `id` in place (whole) or is appended; a later element with the same `id` wins.
export function merge_import(stored: readonly DeviceBookEntry[], imported: unknown): DeviceBookEntry[] {
  if (!Array.isArray(imported)) throw new Error('the file does not hold a JSON array');
  const merged = new Map<string, DeviceBookEntry>();
  for (const entry of stored) merged.set(entry.id, entry);
  for (const element of imported) {
    if (valid_entry(element)) merged.set(element.id, element);
  }
  return [...merged.values()];
}

export function export_file_name(now: Date): string {
  return `ovra_address_book_${now.toISOString().slice(0, 10)}.json`;
}

// The file's text; without passwords every entry that has one carries "" in its place.
export function export_text(entries: readonly DeviceBookEntry[], with_passwords: boolean): string {
  const written = with_passwords
    ? entries
    : entries.map((entry) => ('password' in entry ? { ...entry, password: '' } : entry));
  return JSON.stringify(written, null, 2);
}
