// The remote pointer as the page tracks it (normalised 0..1 over the shown picture) and the motion
// waiting to be sent. Moves are coalesced to one MouseMove and one MouseRelativeMove per animation
// frame; while a button or a drag is held the caller flushes at once instead.
import { EventType, payload, type ButtonCode } from './packets';
import { send_event } from './send';

export interface Point {
  x: number;
  y: number;
}

export const pointer = {
  // Where clicks go when their event gives no point.
  last: { x: 0.5, y: 0.5 } as Point,
  // Moved by trackpad gestures and by the unlocked mouse.
  trackpad: { x: 0.5, y: 0.5 } as Point,
  // Moved by the mouse while it is locked to the video.
  lock: { x: 0.5, y: 0.5 } as Point,
  pending_move: null as Point | null,
  pending_relative: { x: 0, y: 0 } as Point,
  // Touch mode: off is trackpad mode.
  direct_touch: false,
};

let flush_scheduled = false;

export function flush_pointer_moves(): void {
  const rel = pointer.pending_relative;
  if (rel.x !== 0 || rel.y !== 0) {
    send_event(EventType.MouseRelativeMove, payload.point(rel.x, rel.y));
    pointer.pending_relative = { x: 0, y: 0 };
  }
  const move = pointer.pending_move;
  if (move) {
    pointer.pending_move = null;
    send_event(EventType.MouseMove, payload.point(move.x, move.y));
  }
}

export function schedule_pointer_flush(): void {
  if (flush_scheduled) return;
  flush_scheduled = true;
  requestAnimationFrame(() => {
    flush_scheduled = false;
    flush_pointer_moves();
  });
}

// The point becomes the pending move, sent now or with the next frame.
export function move_to(point: Point, now: boolean): void {
  pointer.pending_move = { ...point };
  if (now) flush_pointer_moves();
  else schedule_pointer_flush();
}

export function send_button(type: typeof EventType.MouseDown | typeof EventType.MouseUp, button: ButtonCode, at: Point): void {
  send_event(type, payload.button(button, at.x, at.y));
}

// A press now and its release after `release_after_ms`, both at the same point.
export function click(button: ButtonCode, at: Point, release_after_ms: number): void {
  const point = { ...at };
  send_button(EventType.MouseDown, button, point);
  setTimeout(() => send_button(EventType.MouseUp, button, point), release_after_ms);
}
