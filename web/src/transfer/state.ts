// The file-transfer client's shared state, one per page: the running flags, the attempt that is
// sending, the lanes bound so far, and what the receiver's replies told the sender (confirmed
// offsets, cancelled ids, and the waits that replies settle). Only the transfer modules use it.

export interface CompleteMessage {
  id?: unknown;
  name?: unknown;
  path?: unknown;
  size?: unknown;
}

export interface CurrentSend {
  abort: AbortController;
  channel: RTCDataChannel;
  lanes: RTCDataChannel[];
}

// Ids are looked up only by the running attempt; the sets keep the latest ids only.
const ID_MEMORY = 256;

export const transfer = {
  // A send or a receive is in progress (the progress record shown last is active).
  transfer_running: false,
  // The queue's Transfer action is running.
  queue_sending: false,
  // For 1.5 s after a user cancel a closing lane is no failure.
  cancel_grace: false,
  current_send: null as CurrentSend | null,
  // Lanes bound and not closed, in binding order.
  bound_lanes: new Set<RTCDataChannel>(),
  cancelled_ids: new Set<string>(),
  confirmed_offsets: new Map<string, number>(),
  resume_waiters: new Map<string, (offset: number) => void>(),
  save_waiters: new Map<string, (message: CompleteMessage | null) => void>(),
  queue_abort: null as AbortController | null,
};

export function remember_cancelled(id: string): void {
  transfer.cancelled_ids.delete(id);
  transfer.cancelled_ids.add(id);
  if (transfer.cancelled_ids.size > ID_MEMORY) {
    transfer.cancelled_ids.delete(transfer.cancelled_ids.values().next().value as string);
  }
}

export function set_confirmed(id: string, offset: number): void {
  transfer.confirmed_offsets.delete(id);
  transfer.confirmed_offsets.set(id, offset);
  if (transfer.confirmed_offsets.size > ID_MEMORY) {
    transfer.confirmed_offsets.delete(transfer.confirmed_offsets.keys().next().value as string);
  }
}

// The receiver's confirmed count for an id, within [0, size].
export function confirmed_offset(id: string, size: number): number {
  return Math.min(Math.max(transfer.confirmed_offsets.get(id) ?? 0, 0), size);
}

// Settles the waits of an id as a cancel does: its resume wait with 0, its save wait with nothing.
export function settle_waits_cancelled(id: string): void {
  const resume = transfer.resume_waiters.get(id);
  transfer.resume_waiters.delete(id);
  resume?.(0);
  const save = transfer.save_waiters.get(id);
  transfer.save_waiters.delete(id);
  save?.(null);
}

// Ends the running attempt (its abort fires) and forgets it.
export function abort_current_send(): void {
  transfer.current_send?.abort.abort();
  transfer.current_send = null;
}

// Forgets an attempt only while it is still the running one (a close or a cancel may have cleared
// it, and a later attempt taken its place).
export function clear_current_send(own: CurrentSend): void {
  if (transfer.current_send === own) transfer.current_send = null;
}
