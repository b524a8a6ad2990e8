// The ICE servers of every peer connection the page makes: the built-in entries (a build setting)
// followed by the user's own relays from local storage. Computed once when the script loads; a
// changed relay list takes effect after a reload.

export const CUSTOM_TURN_KEY = 'custom_turn_servers';

declare const __OVRA_ICE_SERVERS__: RTCIceServer[];

export function default_ice_servers(): RTCIceServer[] {
  return typeof __OVRA_ICE_SERVERS__ !== 'undefined' && Array.isArray(__OVRA_ICE_SERVERS__)
    ? __OVRA_ICE_SERVERS__.map((s) => ({ ...s }))
    : [];
}

function usable(entry: unknown): entry is RTCIceServer {
  if (entry === null || typeof entry !== 'object') return false;
  const urls = (entry as { urls?: unknown }).urls;
  return (typeof urls === 'string' && urls !== '') || Array.isArray(urls);
}

// The stored relays, as stored, keeping only entries whose "urls" is a non-empty text or a list.
export function load_custom_turn_servers(): RTCIceServer[] {
  const raw = localStorage.getItem(CUSTOM_TURN_KEY);
  if (raw === null) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed.filter(usable) : [];
  } catch (err) {
    console.error('Failed to parse custom TURN servers', err);
    return [];
  }
}

export function apply_ice_servers(): RTCIceServer[] {
  const custom = load_custom_turn_servers();
  if (custom.length > 0) console.log(`[ICE] Loaded ${custom.length} custom TURN server(s)`);
  return [...default_ice_servers(), ...custom];
}

let loaded: RTCIceServer[] | null = null;

export function ice_servers(): RTCIceServer[] {
  if (loaded === null) loaded = apply_ice_servers();
  return loaded;
}
