// The sender's waits on a slow link: a lane's buffer that drains steadily, and a receiver whose
// count keeps growing, are waited for however long they take; only a wait where nothing moves for
// the time-out gives up (which fails the attempt and rebuilds the call).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { silence_console } from '../fixtures/helpers';
import { open_channel } from '../fixtures/transfer_page';
import { set_confirmed, transfer } from '../../src/transfer/state';
import {
  DRAIN_TIMEOUT_MS,
  PROGRESS_TIMEOUT_MS,
  await_buffer_drain,
  await_remote_progress,
} from '../../src/transfer/waits';

const KiB = 1024;
const LOW = 64 * KiB;
const ID = 'slow-link';
const SIZE = 8 * 1024 * KiB;

beforeEach(() => {
  silence_console();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  transfer.confirmed_offsets.clear();
});

// Settles `wait`, moving `step` once a second; the outcome and the seconds it took.
async function run(wait: Promise<boolean>, step: () => void, limit_s = 120): Promise<[boolean | 'pending', number]> {
  let outcome: boolean | 'pending' = 'pending';
  void wait.then((ok) => (outcome = ok));
  for (let s = 0; s < limit_s; s++) {
    await vi.advanceTimersByTimeAsync(1_000);
    if (outcome !== 'pending') return [outcome, s + 1];
    step();
  }
  return [outcome, limit_s];
}

describe('a lane draining its send buffer', () => {
  it.each([
    // 400 KiB going down 16 KiB a second is below 64 KiB after 22 s: longer than the time-out.
    ['drains slowly', 16 * KiB, true, 23],
    // Nothing leaves the buffer: given up once the time-out has passed without a byte sent.
    ['stuck', 0, false, DRAIN_TIMEOUT_MS / 1000 + 1],
  ])('%s', async (_name, per_second, ok, seconds) => {
    const lane = open_channel('file-transfer-data-0');
    lane.bufferedAmount = 400 * KiB;
    const [outcome, took] = await run(
      await_buffer_drain(lane, LOW, new AbortController().signal, () => undefined),
      () => (lane.bufferedAmount = Math.max(0, lane.bufferedAmount - per_second)),
    );
    expect(outcome).toBe(ok);
    expect(took).toBeLessThanOrEqual(seconds);
  });
});

describe("the receiver's progress", () => {
  it.each([
    // 1 MiB to confirm at 24 KiB a second takes about 43 s.
    ['grows slowly', 24 * KiB, true, 44],
    ['stops', 0, false, PROGRESS_TIMEOUT_MS / 1000 + 1],
  ])('%s', async (_name, per_second, ok, seconds) => {
    set_confirmed(ID, 0);
    let confirmed = 0;
    const [outcome, took] = await run(
      await_remote_progress(ID, 1024 * KiB, new AbortController().signal, SIZE, () => undefined),
      () => set_confirmed(ID, (confirmed += per_second)),
    );
    expect(outcome).toBe(ok);
    expect(took).toBeLessThanOrEqual(seconds);
  });
});
