// The receiver's bookkeeping: each byte is taken once, whatever frames it arrives in, and what
// follows the contiguous count comes out in file order.
import { describe, expect, it } from 'vitest';
import { ReceiveBuffer } from '../../src/transfer/receive_buffer';

// Bytes [from, to) of a file whose byte i is i mod 251.
function span(from: number, to: number): Uint8Array {
  return Uint8Array.from({ length: to - from }, (_, i) => (from + i) % 251);
}

function joined(pieces: Uint8Array[]): number[] {
  return pieces.flatMap((p) => Array.from(p));
}

describe('ReceiveBuffer', () => {
  it('holds frames that arrive ahead and hands out each run once the gap before it fills', () => {
    const buffer = new ReceiveBuffer(300);
    expect(buffer.take(200, span(200, 300))).toEqual([]);
    expect(buffer.take(100, span(100, 200))).toEqual([]);
    expect([buffer.received, buffer.ahead]).toEqual([0, 200]);
    const out = buffer.take(0, span(0, 100));
    expect(joined(out)).toEqual(Array.from(span(0, 300)));
    expect([buffer.received, buffer.ahead, buffer.complete]).toEqual([300, 0, true]);
  });

  it.each([
    // [stored first, then arriving, contiguous count after both]
    ['a longer chunk at a stored offset keeps its new bytes', [[50, 60], [50, 90], [0, 50]], 90],
    ['a chunk overlapping the count from below', [[0, 64], [32, 100]], 100],
    ['a chunk starting inside a range held ahead', [[0, 10], [50, 80], [60, 100], [10, 50]], 100],
    ['a chunk covering ranges held ahead on both sides', [[20, 30], [40, 50], [0, 60]], 60],
    ['the same frame twice', [[0, 40], [0, 40]], 40],
    ['a chunk reaching past the size is cut', [[90, 130]], 0],
    ['a chunk at or past the size changes nothing', [[100, 120], [0, 10]], 10],
  ])('%s', (_, arrivals, received) => {
    const buffer = new ReceiveBuffer(100);
    const out: Uint8Array[] = [];
    for (const [from, to] of arrivals as number[][]) out.push(...buffer.take(from, span(from, to)));
    expect(buffer.received).toBe(received);
    // What came out is exactly the file's bytes below the count, each once, in order.
    expect(joined(out)).toEqual(Array.from(span(0, received)));
  });

  it('resumes from bytes a previous attempt held, with chunks cut at other boundaries', () => {
    const buffer = new ReceiveBuffer(1000);
    const out: Uint8Array[] = [];
    for (let at = 0; at < 400; at += 32) out.push(...buffer.take(at, span(at, Math.min(at + 32, 400))));
    out.push(...buffer.take(450, span(450, 500))); // held ahead when the channel closed
    expect(buffer.received).toBe(400);
    // The next attempt starts at the count with 61-byte chunks.
    for (let at = 400; at < 1000; at += 61) out.push(...buffer.take(at, span(at, Math.min(at + 61, 1000))));
    expect(buffer.complete).toBe(true);
    expect(joined(out)).toEqual(Array.from(span(0, 1000)));
  });

  it('finishes an empty file at once and ignores its data', () => {
    const buffer = new ReceiveBuffer(0);
    expect(buffer.complete).toBe(true);
    expect(buffer.take(0, span(0, 5))).toEqual([]);
  });
});
