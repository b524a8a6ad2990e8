// The sender's arithmetic: the largest payload a channel takes, how the chunk shrinks and grows, and
// how the flight window decides when to wait for the receiver and grows or shrinks after the wait.
import { describe, expect, it } from 'vitest';
import { SendFlow, CHUNK_START, HIGH_WATER, WINDOW_STEP, WINDOW_FLOOR } from '../../src/transfer/flow';
import { chunk_ceiling, decode_transfer_frame, encode_transfer_frame, format_size, sanitize_transfer_name } from '../../src/transfer/wire';

const stamped = (size: unknown) => ({ __ovraMaxMessageSize: size }) as unknown as RTCDataChannel;

describe('chunk ceiling', () => {
  it.each([
    [undefined, 61_424],
    [Number.NaN, 61_424],
    [16, 61_424],
    [262_144, 61_424],
    [61_440, 61_424],
    [16_384, 16_368],
    // A channel below 1,040 bytes still gets frames it can carry.
    [1_000, 984],
    [17, 1],
  ])('maxMessageSize %s gives %i', (size, ceiling) => {
    expect(chunk_ceiling(stamped(size))).toBe(ceiling);
  });
});

describe('SendFlow', () => {
  it('never makes a frame larger than a small channel takes, whatever the pressure', () => {
    const flow = new SendFlow(chunk_ceiling(stamped(16_384)));
    expect(flow.chunk).toBe(16_368);
    expect(flow.after_send(HIGH_WATER + 1)).toBe(true); // halving floors at 32 KiB, clamped to the channel
    expect(flow.chunk).toBe(16_368);
    for (let i = 0; i < 40; i++) flow.after_send(0);
    expect(flow.chunk).toBe(16_368);
    flow.after_progress_wait(2_000);
    expect(flow.chunk + 16).toBeLessThanOrEqual(16_384);
  });

  it('halves the chunk above the high water mark and doubles it after 16 calm sends, up to the ceiling', () => {
    const flow = new SendFlow(61_424);
    expect(flow.chunk).toBe(CHUNK_START);
    for (let i = 0; i < 15; i++) expect(flow.after_send(HIGH_WATER)).toBe(false);
    expect(flow.chunk).toBe(CHUNK_START);
    flow.after_send(0);
    expect(flow.chunk).toBe(61_424); // 64 KiB would not fit
    expect(flow.after_send(HIGH_WATER + 1)).toBe(true);
    expect(flow.chunk).toBe(CHUNK_START);
    expect(flow.sent_since_drain).toBe(0);
  });

  it('waits once the bytes in flight reach the window, for half of it or one step, whichever is more', () => {
    const flow = new SendFlow(61_424);
    expect(flow.window).toBe(512 * 1024);
    expect(flow.progress_target(512 * 1024 - 1, 0)).toBeNull();
    expect(flow.progress_target(512 * 1024, 0)).toBe(256 * 1024);
    expect(flow.progress_target(2_097_152, 1_497_152)).toBe(1_835_008);
    // The window has grown past the bytes in flight: no wait.
    for (let i = 0; i < 4; i++) flow.after_progress_wait(0);
    expect(flow.window).toBe(512 * 1024 + 4 * WINDOW_STEP);
    expect(flow.progress_target(2_097_152, 1_497_152)).toBeNull();
  });

  it('grows the window after short waits up to its ceiling and halves it after long ones down to the floor', () => {
    const flow = new SendFlow(61_424);
    for (let i = 0; i < 100; i++) flow.after_progress_wait(10);
    expect(flow.window).toBe(2 * 1024 * 1024);
    flow.after_progress_wait(800); // between the two: unchanged
    expect(flow.window).toBe(2 * 1024 * 1024);
    flow.chunk = 61_424;
    flow.after_progress_wait(1_600);
    expect([flow.window, flow.chunk]).toEqual([1024 * 1024, CHUNK_START]);
    for (let i = 0; i < 10; i++) flow.after_progress_wait(5_000);
    expect(flow.window).toBe(WINDOW_FLOOR);
    const mobile = new SendFlow(61_424, true);
    expect(mobile.window).toBe(256 * 1024);
    for (let i = 0; i < 100; i++) mobile.after_progress_wait(0);
    expect(mobile.window).toBe(768 * 1024);
  });
});

describe('frames and texts', () => {
  it('writes the offset as two big-endian halves and reads back only whole frames', () => {
    const frame = new Uint8Array(encode_transfer_frame(2 ** 32 + 2, new Uint8Array([0x61, 0x62, 0x63])));
    expect(Array.from(frame)).toEqual([0x4f, 0x56, 0x52, 0x41, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0x61, 0x62, 0x63]);
    expect(decode_transfer_frame(frame)).toEqual({ offset: 2 ** 32 + 2, payload: new Uint8Array([0x61, 0x62, 0x63]) });
    expect(decode_transfer_frame(frame.subarray(0, 18))).toBeNull(); // declares more than it carries
    expect(decode_transfer_frame(frame.subarray(0, 15))).toBeNull();
    const longer = new Uint8Array([...frame, 9, 9]);
    expect(decode_transfer_frame(longer)?.payload).toEqual(new Uint8Array([0x61, 0x62, 0x63]));
  });

  it.each([
    ['C:\\temp\\a|b?.txt', 'a_b_.txt'],
    ['docs/', 'download.bin'],
    ['  ..  ', 'download.bin'],
    ['tab\there', 'tab_here'],
    ['<i>x:y', '_i_x_y'],
  ])('cleans %j', (raw, cleaned) => expect(sanitize_transfer_name(raw)).toBe(cleaned));

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [10240, '10 KB'],
    [200 * 1024 * 1024, '200 MB'],
  ])('sizes %i as %s', (bytes, text) => expect(format_size(bytes)).toBe(text));
});
