// Sending input packets: the choice of channel and the back-pressure rules. Input never waits and
// never throws: a packet that cannot go now is dropped. Transient packets go on "input-unreliable"
// while it is open (renumbered from the reliable counter when they fall back to "input-control", so
// the numbers there stay increasing); control packets go on "input-control", which is rebuilt with
// the whole transport once 64 KiB are stuck in it.
import { EventType, frame_input_packet, is_transient_input, next_reliable_sequence, payload, restamp_sequence } from './packets';
import { chord, type KeySequence } from './key_codes';
import { current_call, is_open } from '../call/attempt';
import { request_rebuild } from '../call/rebuild_request';

export const UNRELIABLE_BACKLOG_BYTES = 4096;
export const RELIABLE_TRANSIENT_BACKLOG_BYTES = 8192;
export const RELIABLE_BACKLOG_BYTES = 65536;
export const WARNING_INTERVAL_MS = 2000;

let last_warning_at = 0;
let warned_once = false;

function hex(type: number): string {
  return type.toString(16).padStart(2, '0');
}

function warn_throttled(text: string): void {
  const now = performance.now();
  if (warned_once && now - last_warning_at < WARNING_INTERVAL_MS) return;
  warned_once = true;
  last_warning_at = now;
  console.warn(text);
}

function send_on(channel: RTCDataChannel, packet: Uint8Array): void {
  try {
    channel.send(packet);
  } catch {
    // A channel closing under us: the packet is lost like any other dropped input.
  }
}

export function send_input_packet(packet: Uint8Array): void {
  const type = packet[12];
  const transient = is_transient_input(type);
  const channels = current_call()?.channels;
  const unreliable = channels?.input_unreliable;
  if (transient && is_open(unreliable)) {
    const n = unreliable.bufferedAmount;
    if (n > UNRELIABLE_BACKLOG_BYTES) warn_throttled(`[Input] unreliable backlog ${n} bytes; dropping stale transient event 0x${hex(type)}`);
    else send_on(unreliable, packet);
    return;
  }
  if (transient) restamp_sequence(packet, next_reliable_sequence());
  const control = channels?.input_control;
  if (is_open(control)) {
    const n = control.bufferedAmount;
    if (transient && n > RELIABLE_TRANSIENT_BACKLOG_BYTES) {
      warn_throttled(`[Input] reliable backlog ${n} bytes; dropping transient event 0x${hex(type)}`);
    } else if (n > RELIABLE_BACKLOG_BYTES) {
      warn_throttled(`[Input] reliable backlog ${n} bytes; rebuilding the transport before control becomes unresponsive`);
      request_rebuild('input-control queue exceeded 65536 bytes');
    } else {
      send_on(control, packet);
    }
    return;
  }
  if (!transient) console.warn(`[Input] 可靠通道未開啟，丟棄事件 0x${hex(type)} (state=${channels?.input_control?.readyState ?? 'null'})`);
}

export function send_event(type: number, body?: Uint8Array): void {
  send_input_packet(frame_input_packet(type, body));
}

export function send_key_down(code: number, modifiers = 0): void {
  send_event(EventType.KeyDown, payload.key(code, modifiers));
}

export function send_key_up(code: number, modifiers = 0): void {
  send_event(EventType.KeyUp, payload.key(code, modifiers));
}

export function tap_key(code: number): void {
  send_key_down(code);
  send_key_up(code);
}

export function send_text(text: string): void {
  if (text) send_event(EventType.TextInput, payload.text(text));
}

// The presses at once, the releases after `release_after_ms` (not cancelled by a session's end:
// with the channels gone they are dropped like any other packet).
export function send_key_sequence(sequence: KeySequence, release_after_ms: number): void {
  for (const [code, modifiers] of sequence.presses) send_key_down(code, modifiers);
  setTimeout(() => {
    for (const [code, modifiers] of sequence.releases) send_key_up(code, modifiers);
  }, release_after_ms);
}

export const CHORD_RELEASE_MS = 50;

// A gesture's chord: the modifier and the key down, both released 50 ms later.
export function send_chord(modifier: number, bit: number, key: number): void {
  send_key_sequence(chord(modifier, bit, key), CHORD_RELEASE_MS);
}
