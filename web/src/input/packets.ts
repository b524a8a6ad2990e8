// Input packets as the host reads them, big-endian throughout: a 13-byte header (u32 sequence, the
// send time in ms since the Unix epoch as a u64 written high word first, u8 event type), then the
// event's payload. Two counters number the packets: one for the reliable "input-control" channel and
// one for transient packets (pointer motion, wheel, pen), which normally go on "input-unreliable".
// Both restart at 0 for each new peer connection, so a call's first packet on each carries 1.

export const EventType = {
  MouseMove: 1,
  MouseDown: 2,
  MouseUp: 3,
  MouseScroll: 4,
  KeyDown: 5,
  KeyUp: 6,
  MouseRelativeMove: 7,
  TextInput: 8,
  PenMove: 9,
  ResetState: 255,
} as const;

export const Button = { Left: 1, Right: 2, Middle: 3 } as const;
export type ButtonCode = (typeof Button)[keyof typeof Button];

export const HEADER_BYTES = 13;
const TWO_POW_32 = 4294967296;
const I16_MIN = -32768;
const I16_MAX = 32767;

// Transient events may be dropped under back-pressure and travel on the unordered channel.
export function is_transient_input(type: number): boolean {
  return type === EventType.MouseMove || type === EventType.MouseScroll || type === EventType.MouseRelativeMove || type === EventType.PenMove;
}

const counters = { reliable: 0, transient: 0 };

export function reset_input_counters(): void {
  counters.reliable = 0;
  counters.transient = 0;
}

export function next_reliable_sequence(): number {
  counters.reliable = (counters.reliable + 1) % TWO_POW_32;
  return counters.reliable;
}

function next_transient_sequence(): number {
  counters.transient = (counters.transient + 1) % TWO_POW_32;
  return counters.transient;
}

export function frame_input_packet(type: number, payload: Uint8Array = new Uint8Array(0)): Uint8Array {
  const packet = new Uint8Array(HEADER_BYTES + payload.length);
  const view = new DataView(packet.buffer);
  const t = Date.now();
  view.setUint32(0, is_transient_input(type) ? next_transient_sequence() : next_reliable_sequence());
  view.setUint32(4, Math.floor(t / TWO_POW_32));
  view.setUint32(8, t % TWO_POW_32);
  view.setUint8(12, type);
  packet.set(payload, HEADER_BYTES);
  return packet;
}

// Writes a new sequence number over a framed packet's first four bytes.
export function restamp_sequence(packet: Uint8Array, sequence: number): void {
  new DataView(packet.buffer, packet.byteOffset).setUint32(0, sequence);
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

export function clamp01(value: number): number {
  return clamp(value, 0, 1);
}

function bytes(length: number, write: (view: DataView) => void): Uint8Array {
  const out = new Uint8Array(length);
  write(new DataView(out.buffer));
  return out;
}

// Payloads by event type.
export const payload = {
  // MouseMove (absolute, 0..1) and MouseRelativeMove (change of the normalised position).
  point: (x: number, y: number): Uint8Array =>
    bytes(8, (v) => {
      v.setFloat32(0, x);
      v.setFloat32(4, y);
    }),
  // MouseDown and MouseUp: the point is clamped to the picture.
  button: (button: ButtonCode, x: number, y: number): Uint8Array =>
    bytes(9, (v) => {
      v.setUint8(0, button);
      v.setFloat32(1, clamp01(x));
      v.setFloat32(5, clamp01(y));
    }),
  // MouseScroll: amounts beyond the i16 range are held at its ends (a wrap would turn the direction).
  scroll: (dx: number, dy: number): Uint8Array =>
    bytes(4, (v) => {
      v.setInt16(0, clamp(Math.round(dx), I16_MIN, I16_MAX));
      v.setInt16(2, clamp(Math.round(dy), I16_MIN, I16_MAX));
    }),
  key: (code: number, modifiers: number): Uint8Array =>
    bytes(3, (v) => {
      v.setUint16(0, code);
      v.setUint8(2, modifiers);
    }),
  text: (text: string): Uint8Array => new TextEncoder().encode(text),
  // PenMove: pressure 0..1 as 0..65535, tilts in whole degrees within -90..90 (0 when absent).
  pen: (x: number, y: number, pressure: number, tilt_x: number, tilt_y: number): Uint8Array =>
    bytes(12, (v) => {
      const tilt = (deg: number) => (Number.isFinite(deg) ? Math.round(clamp(deg, -90, 90)) : 0);
      v.setFloat32(0, x);
      v.setFloat32(4, y);
      v.setUint16(8, Number.isFinite(pressure) ? Math.round(clamp01(pressure) * 65535) : 0);
      v.setInt8(10, tilt(tilt_x));
      v.setInt8(11, tilt(tilt_y));
    }),
};
