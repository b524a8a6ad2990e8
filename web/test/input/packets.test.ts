import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { brief, load_input_page, use_fake_clock, type InputPage } from '../fixtures/input_page';
import { restore_page_globals } from '../fixtures/helpers';

let page: InputPage;
let packets: typeof import('../../src/input/packets');
let send: typeof import('../../src/input/send');
let rebuild_request: typeof import('../../src/call/rebuild_request');

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

beforeEach(async () => {
  use_fake_clock();
  // 9:00:00.000 UTC on 1 January 2025: time high 404, time low 555212416.
  vi.setSystemTime(1_735_722_000_000);
  page = await load_input_page();
  packets = await import('../../src/input/packets');
  send = await import('../../src/input/send');
  rebuild_request = await import('../../src/call/rebuild_request');
});
afterEach(restore_page_globals);

describe('packet bytes', () => {
  const TIME = '000001942117de80';
  it.each([
    ['MouseMove', 1, () => packets.payload.point(0.25, 0.75), '01' + '3e800000' + '3f400000'],
    ['MouseDown, point clamped', 2, () => packets.payload.button(1, 0.5, 1.5), '02' + '01' + '3f000000' + '3f800000'],
    ['MouseUp right', 3, () => packets.payload.button(2, 0.5, 1), '03' + '02' + '3f000000' + '3f800000'],
    ['MouseScroll, held at the i16 ends', 4, () => packets.payload.scroll(-100, 40000), '04' + 'ff9c' + '7fff'],
    ['MouseScroll, far negative', 4, () => packets.payload.scroll(-1e6, 0.4), '04' + '8000' + '0000'],
    ['KeyDown', 5, () => packets.payload.key(65, 3), '05' + '0041' + '03'],
    ['KeyUp', 6, () => packets.payload.key(0x1234, 0), '06' + '1234' + '00'],
    ['MouseRelativeMove', 7, () => packets.payload.point(-0.125, 0.0625), '07' + 'be000000' + '3d800000'],
    ['TextInput as UTF-8', 8, () => packets.payload.text('é😀'), '08' + 'c3a9f09f9880'],
    ['PenMove, tilts clamped and rounded', 9, () => packets.payload.pen(0.5, 1, 0.5, -100, 45.6), '09' + '3f000000' + '3f800000' + '8000' + 'a6' + '2e'],
    ['ResetState', 255, () => new Uint8Array(0), 'ff'],
  ])('%s', (_name, type, body, event) => {
    const framed = packets.frame_input_packet(type, body());
    expect(hex(framed)).toBe('00000001' + TIME + event);
  });

  it('pen pressure spans 0..65535 and absent tilts are 0', () => {
    const bytes = packets.payload.pen(0, 0, 1, NaN, NaN);
    expect(hex(bytes.slice(8))).toBe('ffff0000');
  });
});

describe('sequence numbers', () => {
  it('count from 1 on each counter, and a transient packet falling back to input-control takes the reliable count', () => {
    send.send_key_down(65);
    send.send_event(1, packets.payload.point(0, 0));
    send.send_event(4, packets.payload.scroll(0, 1));
    send.send_key_up(65);
    page.unreliable.close();
    send.send_event(1, packets.payload.point(0, 0));
    send.send_key_down(66);
    expect(page.take().map((p) => [p.type, p.seq])).toEqual([[5, 1], [1, 1], [4, 2], [6, 2], [1, 3], [5, 4]]);
    expect(page.control.sent).toHaveLength(4);
  });

  it('restart at 1 on both counters after a reset', () => {
    send.send_key_down(65);
    send.send_event(1, packets.payload.point(0, 0));
    packets.reset_input_counters();
    send.send_event(1, packets.payload.point(0, 0));
    send.send_key_down(65);
    expect(page.take().map((p) => p.seq)).toEqual([1, 1, 1, 1]);
  });
});

describe('channel choice and back-pressure', () => {
  it('transient packets go unreliable, control packets reliable', () => {
    send.send_event(7, packets.payload.point(0.1, 0.1));
    send.tap_key(13);
    expect(page.unreliable.sent).toHaveLength(1);
    expect(page.control.sent).toHaveLength(2);
  });

  it.each([
    ['unreliable over 4 KiB drops transient', { unreliable: 4097 }, 1, 0, 0, '[Input] unreliable backlog 4097 bytes; dropping stale transient event 0x01'],
    ['unreliable at 4 KiB still sends', { unreliable: 4096 }, 1, 1, 0, null],
    ['reliable over 8 KiB drops transient fallback', { unreliable: -1, control: 8193 }, 4, 0, 0, '[Input] reliable backlog 8193 bytes; dropping transient event 0x04'],
    ['reliable over 8 KiB still takes control', { control: 8193 }, 5, 0, 1, null],
    ['reliable over 64 KiB drops control and rebuilds', { control: 65537 }, 255, 0, 0, '[Input] reliable backlog 65537 bytes; rebuilding the transport before control becomes unresponsive'],
  ])('%s', (_name, load, type, unreliable_sent, control_sent, warning) => {
    const rebuild = vi.fn();
    rebuild_request.on_rebuild_request(rebuild);
    if ((load as { unreliable?: number }).unreliable === -1) page.unreliable.close();
    else page.unreliable.bufferedAmount = (load as { unreliable?: number }).unreliable ?? 0;
    page.control.bufferedAmount = (load as { control?: number }).control ?? 0;
    const body = type === 5 ? packets.payload.key(65, 0) : type === 255 ? undefined : packets.payload.point(0, 0);
    send.send_event(type, body);
    expect(page.unreliable.sent).toHaveLength(unreliable_sent);
    expect(page.control.sent).toHaveLength(control_sent);
    if (warning) expect(console.warn).toHaveBeenCalledWith(warning);
    else expect(console.warn).not.toHaveBeenCalled();
    expect(rebuild.mock.calls).toEqual(type === 255 ? [['input-control queue exceeded 65536 bytes']] : []);
  });

  it('backlog warnings share one 2 s throttle; the packets are dropped either way', () => {
    page.unreliable.bufferedAmount = 5000;
    send.send_event(1, packets.payload.point(0, 0));
    vi.advanceTimersByTime(1999);
    page.unreliable.close();
    page.control.bufferedAmount = 9000;
    send.send_event(1, packets.payload.point(0, 0));
    expect(console.warn).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    send.send_event(1, packets.payload.point(0, 0));
    expect(console.warn).toHaveBeenCalledTimes(2);
    expect(page.take()).toEqual([]);
  });

  it('a closed input-control drops control packets with an unthrottled warning naming its state, transient ones silently', () => {
    page.unreliable.close();
    page.control.readyState = 'closing';
    send.send_key_down(65);
    send.send_key_up(65);
    send.send_event(1, packets.payload.point(0, 0));
    page.call.channels.input_control = null;
    send.send_event(255);
    expect(vi.mocked(console.warn).mock.calls.map((c) => c[0])).toEqual([
      '[Input] 可靠通道未開啟，丟棄事件 0x05 (state=closing)',
      '[Input] 可靠通道未開啟，丟棄事件 0x06 (state=closing)',
      '[Input] 可靠通道未開啟，丟棄事件 0xff (state=null)',
    ]);
  });

  it('a send that throws loses the packet and reaches no handler', () => {
    page.control.send = () => {
      throw new Error('closing');
    };
    expect(() => send.send_key_down(65)).not.toThrow();
  });

  it('key sequences press at once and release after their delay', () => {
    send.send_chord(17, 2, 37);
    expect(page.take().map(brief)).toEqual([[5, 17, 2], [5, 37, 2]]);
    vi.advanceTimersByTime(49);
    expect(page.take()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(page.take().map(brief)).toEqual([[6, 37, 2], [6, 17, 0]]);
  });
});

