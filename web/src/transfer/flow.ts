// The sender's flow control of one attempt, as arithmetic only: the chunk size (starts at 32 KiB,
// halves when a lane's send buffer runs above the high water mark, doubles after 16 chunks sent
// without such a wait, never above the channel's ceiling) and the flight window of unconfirmed bytes
// (grows by 64 KiB after a short wait for the receiver's progress, halves after a long one). The
// sending loop (send.ts) asks it what to do and tells it what happened.

export const CHUNK_START = 32 * 1024;
export const HIGH_WATER = 256 * 1024;
export const LOW_WATER = 64 * 1024;
export const GROW_AFTER_SENDS = 16;
export const WINDOW_FLOOR = 256 * 1024;
export const WINDOW_STEP = 64 * 1024;
export const SHORT_WAIT_MS = 350;
export const LONG_WAIT_MS = 1_500;

export function window_start(mobile: boolean): number {
  return mobile ? 256 * 1024 : 512 * 1024;
}

export function window_ceiling(mobile: boolean): number {
  return mobile ? 768 * 1024 : 2 * 1024 * 1024;
}

export class SendFlow {
  chunk: number;
  window: number;
  sent_since_drain = 0;
  private readonly ceiling_window: number;

  // ceiling: the channel's largest payload (chunk_ceiling), which the chunk never exceeds.
  constructor(
    readonly ceiling: number,
    mobile = false,
  ) {
    this.chunk = Math.min(CHUNK_START, ceiling);
    this.window = window_start(mobile);
    this.ceiling_window = window_ceiling(mobile);
  }

  // A chunk went out; `buffered` is its lane's send buffer afterwards. True: wait for the lane to
  // drain below LOW_WATER before the next chunk (the chunk has halved).
  after_send(buffered: number): boolean {
    this.sent_since_drain += 1;
    if (buffered > HIGH_WATER) {
      this.chunk = this.clamp_chunk(Math.max(CHUNK_START, Math.floor(this.chunk / 2)));
      this.sent_since_drain = 0;
      return true;
    }
    if (this.sent_since_drain >= GROW_AFTER_SENDS && this.chunk < this.ceiling) {
      this.chunk = Math.min(this.ceiling, this.chunk * 2);
      this.sent_since_drain = 0;
    }
    return false;
  }

  // The confirmed count the sender must wait for before sending more, or null when the bytes in
  // flight (offset - confirmed) are still below the window.
  progress_target(offset: number, confirmed: number): number | null {
    if (offset - confirmed < this.window) return null;
    return Math.max(confirmed + WINDOW_STEP, offset - Math.floor(this.window / 2));
  }

  // A progress wait that succeeded after `waited_ms`.
  after_progress_wait(waited_ms: number): void {
    if (waited_ms < SHORT_WAIT_MS) {
      if (this.window < this.ceiling_window) this.window = Math.min(this.ceiling_window, this.window + WINDOW_STEP);
    } else if (waited_ms > LONG_WAIT_MS && this.window > WINDOW_FLOOR) {
      this.window = Math.max(WINDOW_FLOOR, Math.floor(this.window / 2));
      this.chunk = this.clamp_chunk(Math.max(CHUNK_START, Math.floor(this.chunk / 2)));
      this.sent_since_drain = 0;
    }
  }

  // The floor of 32 KiB never lifts a chunk above a channel that takes less.
  private clamp_chunk(size: number): number {
    return Math.min(size, this.ceiling);
  }
}
