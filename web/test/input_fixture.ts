// The page's input modules loaded afresh with the page markup, open fake input channels in the
// session's slots, a video element of a known size on screen, and a reader of the packets sent.
import { vi } from 'vitest';
import { FakeChannel } from './fake_rtc';
import { page_markup, silence_console } from './helpers';

export interface Packet {
  seq: number;
  time: number;
  type: number;
  // Decoded payload: [x, y] for moves, [button, x, y] for clicks, [dx, dy] for the wheel,
  // [code, modifiers] for keys, [text] for text, [x, y, pressure, tilt x, tilt y] for the pen.
  fields: Array<number | string>;
}

export function decode(data: unknown): Packet {
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(data as ArrayBuffer);
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const type = v.getUint8(12);
  const f32 = (at: number) => Math.round(v.getFloat32(13 + at) * 1e6) / 1e6;
  let fields: Array<number | string> = [];
  if (type === 1 || type === 7) fields = [f32(0), f32(4)];
  else if (type === 2 || type === 3) fields = [v.getUint8(13), f32(1), f32(5)];
  else if (type === 4) fields = [v.getInt16(13), v.getInt16(15)];
  else if (type === 5 || type === 6) fields = [v.getUint16(13), v.getUint8(15)];
  else if (type === 8) fields = [new TextDecoder().decode(bytes.slice(13))];
  else if (type === 9) fields = [f32(0), f32(4), v.getUint16(21), v.getInt8(23), v.getInt8(24)];
  return { seq: v.getUint32(0), time: v.getUint32(4) * 4294967296 + v.getUint32(8), type, fields };
}

// A packet as [type, ...fields], the form the tables compare.
export function brief(p: Packet): Array<number | string> {
  return [p.type, ...p.fields];
}

export interface InputPage {
  control: FakeChannel;
  unreliable: FakeChannel;
  video: HTMLVideoElement;
  state: typeof import('../src/session_state');
  // Everything sent on both channels since the last call, in sending order.
  take(): Packet[];
}

// The video box is 1000 x 500 at the viewport's origin showing a 1000 x 500 picture, unless given.
export async function load_input_page(
  box = { left: 0, top: 0, width: 1000, height: 500 },
  picture = { width: 1000, height: 500 },
): Promise<InputPage> {
  vi.resetModules();
  document.body.innerHTML = page_markup();
  silence_console();
  const state = await import('../src/session_state');
  const control = new FakeChannel('input-control');
  const unreliable = new FakeChannel('input-unreliable');
  control.open();
  unreliable.open();
  state.session.input_control_channel = control as unknown as RTCDataChannel;
  state.session.input_unreliable_channel = unreliable as unknown as RTCDataChannel;
  const video = document.getElementById('remote-video') as HTMLVideoElement;
  Object.defineProperty(video, 'videoWidth', { value: picture.width, configurable: true });
  Object.defineProperty(video, 'videoHeight', { value: picture.height, configurable: true });
  video.getBoundingClientRect = () => ({ ...box, right: box.left + box.width, bottom: box.top + box.height, x: box.left, y: box.top, toJSON: () => box }) as DOMRect;
  const order: Array<[FakeChannel, unknown]> = [];
  for (const channel of [control, unreliable]) {
    const send = channel.send.bind(channel);
    channel.send = (data: unknown) => {
      send(data);
      order.push([channel, data]);
    };
  }
  let taken = 0;
  return {
    control,
    unreliable,
    video,
    state,
    take: () => {
      const out = order.slice(taken).map(([, data]) => decode(data));
      taken = order.length;
      return out;
    },
  };
}

// Fake timers that also drive animation frames (every 16 ms) and the monotonic clock.
export function use_fake_clock(): void {
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance', 'requestAnimationFrame', 'cancelAnimationFrame'],
  });
}
