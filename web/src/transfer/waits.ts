// The sender's waits, each settling exactly once and clearing its own timers and listeners: the
// receiver's resume reply, its complete message, its progress up to a target, a lane's send buffer
// draining, and an open transfer channel.
import { confirmed_offset, transfer, type CompleteMessage } from './state';

export const RESUME_TIMEOUT_MS = 30_000;
export const SAVE_TIMEOUT_MS = 120_000;
export const PROGRESS_TIMEOUT_MS = 12_000;
export const PROGRESS_CHECK_MS = 100;
export const DRAIN_TIMEOUT_MS = 10_000;
export const DRAIN_CHECK_MS = 250;
export const REPORT_EVERY_MS = 1_000;
export const CHANNEL_WAIT_MS = 15_000;
export const CHANNEL_POLL_MS = 150;

export type ChannelGetter = () => RTCDataChannel | null;

// Called whenever the receiver's confirmed count of some id changed, so a progress wait settles at
// once rather than at its next check.
const progress_listeners = new Set<() => void>();

export function notify_progress(): void {
  for (const listener of [...progress_listeners]) listener();
}

function on_abort(abort: AbortSignal, settle: () => void): () => void {
  if (abort.aborted) {
    queueMicrotask(settle);
    return () => undefined;
  }
  abort.addEventListener('abort', settle, { once: true });
  return () => abort.removeEventListener('abort', settle);
}

export function await_resume_offset(id: string, abort: AbortSignal): Promise<number> {
  return new Promise((resolve) => {
    let done = false;
    const settle = (offset: number): void => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      stop_abort();
      if (transfer.resume_waiters.get(id) === waiter) transfer.resume_waiters.delete(id);
      resolve(offset);
    };
    const waiter = (offset: number): void => settle(offset);
    transfer.resume_waiters.set(id, waiter);
    const timer = setTimeout(() => settle(0), RESUME_TIMEOUT_MS);
    const stop_abort = on_abort(abort, () => settle(0));
  });
}

export function await_save_confirmation(id: string, abort: AbortSignal): Promise<CompleteMessage | null> {
  return new Promise((resolve) => {
    let done = false;
    const settle = (message: CompleteMessage | null): void => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      stop_abort();
      if (transfer.save_waiters.get(id) === waiter) transfer.save_waiters.delete(id);
      resolve(message);
    };
    const waiter = (message: CompleteMessage | null): void => settle(message);
    transfer.save_waiters.set(id, waiter);
    const timer = setTimeout(() => settle(null), SAVE_TIMEOUT_MS);
    const stop_abort = on_abort(abort, () => settle(null));
  });
}

// True once the receiver confirmed `target` bytes (or the whole size); false when aborted,
// cancelled, or when its count has not moved for PROGRESS_TIMEOUT_MS (a slow lossy link that still
// confirms bytes is not stalled). report(confirmed) at most once a second.
export function await_remote_progress(
  id: string,
  target: number,
  abort: AbortSignal,
  size: number,
  report: (confirmed: number) => void,
): Promise<boolean> {
  return new Promise((resolve) => {
    let moved_at = Date.now();
    let last_confirmed = -1;
    let last_report = 0;
    let done = false;
    const settle = (ok: boolean): void => {
      if (done) return;
      done = true;
      clearInterval(timer);
      stop_abort();
      progress_listeners.delete(check);
      resolve(ok);
    };
    const check = (): void => {
      if (done) return;
      if (abort.aborted || transfer.cancelled_ids.has(id)) return settle(false);
      const confirmed = confirmed_offset(id, size);
      if (confirmed >= target || confirmed >= size) return settle(true);
      const now = Date.now();
      if (confirmed > last_confirmed) {
        last_confirmed = confirmed;
        moved_at = now;
      }
      if (now - moved_at > PROGRESS_TIMEOUT_MS) {
        console.warn(`[file-transfer] Remote progress timeout: ${confirmed}/${target} bytes confirmed`);
        return settle(false);
      }
      if (last_report === 0 || now - last_report >= REPORT_EVERY_MS) {
        last_report = now;
        report(confirmed);
      }
    };
    progress_listeners.add(check);
    const timer = setInterval(check, PROGRESS_CHECK_MS);
    const stop_abort = on_abort(abort, () => settle(false));
    check();
  });
}

// True once the lane's buffer is below `low`; false when aborted, the lane closed, or when the
// buffer has not gone down for DRAIN_TIMEOUT_MS (on a slow lossy link a lane drains steadily but
// can take longer than that). report(buffered) at most once a second.
export function await_buffer_drain(
  lane: RTCDataChannel,
  low: number,
  abort: AbortSignal,
  report: (buffered: number) => void,
): Promise<boolean> {
  return new Promise((resolve) => {
    let moved_at = Date.now();
    let lowest = Infinity;
    let last_report = 0;
    let done = false;
    const previous = lane.onbufferedamountlow;
    const settle = (ok: boolean): void => {
      if (done) return;
      done = true;
      clearInterval(timer);
      if (lane.onbufferedamountlow === handler) lane.onbufferedamountlow = previous;
      resolve(ok);
    };
    const check = (): void => {
      if (done) return;
      const open = lane.readyState === 'open';
      if (abort.aborted || !open || lane.bufferedAmount < low) return settle(!abort.aborted && open);
      const now = Date.now();
      if (lane.bufferedAmount < lowest) {
        lowest = lane.bufferedAmount;
        moved_at = now;
      }
      if (now - moved_at > DRAIN_TIMEOUT_MS) {
        console.log(`[file-transfer] DataChannel backpressure timeout: ${lane.bufferedAmount} bytes buffered`);
        return settle(false);
      }
      if (last_report === 0 || now - last_report >= REPORT_EVERY_MS) {
        last_report = now;
        report(lane.bufferedAmount);
      }
    };
    const handler = function (this: RTCDataChannel, event: Event): void {
      previous?.call(this, event);
      if (lane.bufferedAmount < low) settle(lane.readyState === 'open' && !abort.aborted);
    };
    lane.bufferedAmountLowThreshold = low;
    lane.onbufferedamountlow = handler;
    const timer = setInterval(check, DRAIN_CHECK_MS);
    check();
  });
}

function sleep(ms: number, abort: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(done, ms);
    const stop = on_abort(abort, done);
    function done(): void {
      clearTimeout(timer);
      stop();
      resolve();
    }
  });
}

// The getter's channel once it is open; null when the abort fires or none opened in time.
export async function wait_open_channel(getter: ChannelGetter, abort: AbortSignal): Promise<RTCDataChannel | null> {
  const until = Date.now() + CHANNEL_WAIT_MS;
  while (!abort.aborted && Date.now() < until) {
    const channel = getter();
    if (channel && channel.readyState === 'open') return channel;
    await sleep(CHANNEL_POLL_MS, abort);
  }
  return null;
}
