// The file transfer's wire pieces shared by the sender and the receiver: binary frames ("OVRA",
// offset as two big-endian 32-bit halves, payload length, payload), the largest payload a channel
// takes, transfer ids, and the small text helpers of the transfer boxes (cleaned names, sizes,
// translations with an English fallback).
import { t } from '../i18n/locale';

export const FRAME_HEADER = 16;
export const MESSAGE_CEILING = 61_440;
export const FRAME_MAGIC = [0x4f, 0x56, 0x52, 0x41] as const;

const TWO_32 = 2 ** 32;

export type MaxSizedChannel = RTCDataChannel & { __ovraMaxMessageSize?: unknown };

export function encode_transfer_frame(offset: number, payload: Uint8Array): ArrayBuffer {
  const buffer = new ArrayBuffer(FRAME_HEADER + payload.byteLength);
  const bytes = new Uint8Array(buffer);
  bytes.set(FRAME_MAGIC, 0);
  const view = new DataView(buffer);
  view.setUint32(4, Math.floor(offset / TWO_32));
  view.setUint32(8, offset % TWO_32);
  view.setUint32(12, payload.byteLength);
  bytes.set(payload, FRAME_HEADER);
  return buffer;
}

export interface DecodedFrame {
  offset: number;
  payload: Uint8Array;
}

// A message that is too short, lacks the magic or declares more payload than it carries is no frame.
export function decode_transfer_frame(data: Uint8Array): DecodedFrame | null {
  if (data.byteLength < FRAME_HEADER) return null;
  for (let i = 0; i < FRAME_MAGIC.length; i++) if (data[i] !== FRAME_MAGIC[i]) return null;
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  const offset = view.getUint32(4) * TWO_32 + view.getUint32(8);
  const length = view.getUint32(12);
  if (length > data.byteLength - FRAME_HEADER) return null;
  return { offset, payload: data.subarray(FRAME_HEADER, FRAME_HEADER + length) };
}

// The largest payload for a channel: its stamped maxMessageSize (at most 61,440) less the header, so
// no frame is ever larger than the channel takes or than 61,440 bytes. Even a channel that takes less
// than 1,040 bytes gets frames it can carry (no floor lifts the payload above its limit).
export function chunk_ceiling(channel: RTCDataChannel | null | undefined): number {
  const m = Number((channel as MaxSizedChannel | null | undefined)?.__ovraMaxMessageSize);
  const frame_limit = Number.isFinite(m) && m > FRAME_HEADER ? Math.min(Math.floor(m), MESSAGE_CEILING) : MESSAGE_CEILING;
  return frame_limit - FRAME_HEADER;
}

export function new_transfer_id(): string {
  const c = typeof crypto === 'undefined' ? undefined : crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `${Date.now()}-${Math.random()}`;
}

// Besides the characters a Windows name cannot hold, the bidirectional controls, as the host's own
// cleaner does: a name "photo\u202egpj.exe" would show as "photoexe.jpg".
const RESERVED = /[<>:"/\\|?*\u0000-\u001f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
const FALLBACK_NAME = 'download.bin';

export function sanitize_transfer_name(text: unknown): string {
  const raw = typeof text === 'string' ? text : String(text ?? '');
  const last = raw.split(/[/\\]/).pop() ?? '';
  if (last === '') return FALLBACK_NAME;
  const cleaned = last.replace(RESERVED, '_').trim();
  return cleaned === '' || cleaned === '.' || cleaned === '..' ? FALLBACK_NAME : cleaned;
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function format_size(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const text = value >= 10 || unit === 0 ? String(Math.round(value)) : (Math.round(value * 10) / 10).toFixed(1);
  return `${text} ${UNITS[unit]}`;
}

export function translate_or(key: string, fallback: string): string {
  const text = t(key);
  return text && text !== key ? text : fallback;
}

// A locale text with its "{0}" filled.
export function text_with(key: string, fallback: string, value: string): string {
  return translate_or(key, fallback).replace('{0}', value);
}

// Sends a control message; false when the channel is not open or the send throws.
export function send_control_message(channel: RTCDataChannel | null | undefined, message: object): boolean {
  if (!channel || channel.readyState !== 'open') return false;
  try {
    channel.send(JSON.stringify(message));
    return true;
  } catch (err) {
    console.error('[file-transfer] Failed to send control message:', err);
    return false;
  }
}
