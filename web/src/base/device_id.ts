// The installation's nine-digit device ID: made once, kept in local storage under `ovra_my_id`,
// and never changed by the page afterwards. A stored value is used as it is.

export const MY_ID_KEY = 'ovra_my_id';

let my_id = '';

export function get_my_id(): string {
  return my_id;
}

export function set_my_id(id: string): void {
  my_id = id;
}

// A uniform integer in [low, high] from the system's random source (rejection sampling keeps
// every value equally likely).
export function random_int(low: number, high: number): number {
  const span = high - low + 1;
  const limit = Math.floor(0x100000000 / span) * span;
  const word = new Uint32Array(1);
  for (;;) {
    crypto.getRandomValues(word);
    if (word[0] < limit) return low + (word[0] % span);
  }
}

// Three groups of 100..999: nine digits, no group starting with 0.
export function make_device_id(): string {
  return [0, 1, 2].map(() => String(random_int(100, 999))).join('');
}

export function format_device_id(id: string): string {
  return `${id.slice(0, 3)}-${id.slice(3, 6)}-${id.slice(6)}`;
}

export function ensure_my_id(): string {
  let id = localStorage.getItem(MY_ID_KEY);
  if (!id) {
    id = make_device_id();
    localStorage.setItem(MY_ID_KEY, id);
  }
  const shown = document.getElementById('val-my-id');
  if (shown) shown.textContent = format_device_id(id);
  return id;
}
