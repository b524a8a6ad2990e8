// Touch gesture recognition on the session view: raw touch points in, abstract gestures out (taps,
// double taps, long presses, drags, two-finger scrolls, pinches and taps, three-finger swipes and
// taps). It sends nothing itself; touch.ts turns the gestures into input packets. The touch
// mode matters only for what counts as a tap or a double tap at the lift.
//
// A gesture begins at the first touchstart after all fingers were up and ends when the last finger
// lifts or the touch is cancelled; two- and three-finger gestures end at their first lifted finger.
import type { Point } from './pointer';

export const LONG_PRESS_MS = 350;
// A finger that moves further than this before the long press arms cancels it.
export const LONG_PRESS_SLOP_PX = 8;
// After a long press (or the touch that follows a tap), moving further than this starts a drag.
export const DRAG_START_PX = 6;
// A touch that starts this close to the last tap, in time and space, may become a double-tap drag.
export const DOUBLE_TAP_DRAG_MS = 350;
export const DOUBLE_TAP_DRAG_PX = 40;
// A tap: a single finger, lifted within this time and this close to where it touched.
export const TAP_MAX_MS = 450;
export const TAP_SLOP_PX = 35;
// A lift this close to the last tap, in time and space, completes a double tap.
export const DOUBLE_TAP_MS = 350;
export const DOUBLE_TAP_PX = 35;
// Two fingers: moved once the centre or the spread changes by more than TWO_MOVE_PX; a pinch (for
// the rest of the gesture) once the spread changes by more than PINCH_PX; a tap when shorter than
// TWO_TAP_MS and never moved.
export const TWO_MOVE_PX = 10;
export const PINCH_PX = 30;
export const TWO_TAP_MS = 350;
// Scroll amount per pixel the two fingers' centre moves.
export const SCROLL_FACTOR = 1.5;
// Three fingers: a swipe once the centroid moves sideways more than SWIPE_PX (and more sideways
// than up or down); a tap when lifted within THREE_TAP_MS without a swipe.
export const SWIPE_PX = 50;
export const THREE_TAP_MS = 350;

export type Gesture =
  // Any finger touched down (glides stop).
  | { kind: 'touch'; fingers: number }
  // A finger held still for LONG_PRESS_MS.
  | { kind: 'long_press' }
  // One finger moves without a drag. `awaiting_drag`: the touch followed a tap closely and may
  // still become a drag; direct touch holds the pointer back until it knows.
  | { kind: 'move'; point: Point; delta: Point; awaiting_drag: boolean }
  | { kind: 'drag_start'; via: 'long_press' | 'double_tap'; start: Point; point: Point; delta: Point }
  | { kind: 'drag_move'; point: Point; delta: Point }
  // The drag's finger lifted.
  | { kind: 'drag_end' }
  // A second or third finger came down during a drag.
  | { kind: 'drag_abandoned' }
  // The last finger lifted; what it completed (if anything) follows.
  | { kind: 'lift'; point: Point }
  | { kind: 'tap'; point: Point }
  | { kind: 'double_tap' }
  | { kind: 'long_press_release'; start: Point }
  // The last finger lifted without a drag or a long press (a flick may glide on).
  | { kind: 'flick_end' }
  | { kind: 'two_start'; centre: Point; distance: number }
  | { kind: 'scroll'; dx: number; dy: number }
  | { kind: 'pinch'; centre: Point; distance: number }
  | { kind: 'two_tap' }
  | { kind: 'two_end'; moved: boolean; pinched: boolean; centre: Point }
  | { kind: 'three_swipe'; direction: 'left' | 'right' }
  | { kind: 'three_tap' }
  | { kind: 'cancel' };

function distance(a: Point, b: Point): number {
  return Math.hypot(a.x - b.x, a.y - b.y);
}

function centre(points: readonly Point[]): Point {
  const n = points.length;
  return { x: points.reduce((s, p) => s + p.x, 0) / n, y: points.reduce((s, p) => s + p.y, 0) / n };
}

interface TwoFingers {
  started_at: number;
  start_distance: number;
  start_centre: Point;
  last_centre: Point;
  scroll_ref: Point;
  moved: boolean;
  pinching: boolean;
}

interface ThreeFingers {
  started_at: number;
  start_centroid: Point;
  swiped: boolean;
}

export class TouchGestures {
  private most_fingers = 0;
  private started_at = 0;
  private start_point: Point = { x: 0, y: 0 };
  private ref_point: Point = { x: 0, y: 0 };
  private long_press_timer: ReturnType<typeof setTimeout> | null = null;
  private long_press_armed = false;
  private dragging = false;
  private double_tap_drag = false;
  private last_tap_at = 0;
  private last_tap_point: Point = { x: 0, y: 0 };
  private two: TwoFingers | null = null;
  private three: ThreeFingers | null = null;

  constructor(
    private readonly emit: (gesture: Gesture) => void,
    private readonly direct_touch: () => boolean,
  ) {}

  // The last single tap, for placing the keyboard bar (time 0 before the first, or after a double).
  last_tap(): { at: number; point: Point } {
    return { at: this.last_tap_at, point: { ...this.last_tap_point } };
  }

  attach(element: HTMLElement): void {
    const points = (list: TouchList): Point[] => Array.from(list, (t) => ({ x: t.clientX, y: t.clientY }));
    const options = { passive: false };
    element.addEventListener('touchstart', (e) => {
      e.preventDefault();
      this.start(points(e.touches));
    }, options);
    element.addEventListener('touchmove', (e) => {
      e.preventDefault();
      this.move(points(e.touches));
    }, options);
    element.addEventListener('touchend', (e) => {
      e.preventDefault();
      const lifted = e.changedTouches[0];
      this.end(points(e.touches), lifted ? { x: lifted.clientX, y: lifted.clientY } : this.ref_point);
    }, options);
    element.addEventListener('touchcancel', (e) => {
      e.preventDefault();
      this.cancel();
    }, options);
  }

  start(touches: readonly Point[]): void {
    const n = touches.length;
    const now = Date.now();
    this.emit({ kind: 'touch', fingers: n });
    this.most_fingers = Math.max(this.most_fingers, n);
    if (n === 3) {
      this.release_single_finger();
      this.two = null;
      this.three = { started_at: now, start_centroid: centre(touches), swiped: false };
    } else if (n === 2) {
      this.release_single_finger();
      const c = centre(touches);
      const d = distance(touches[0], touches[1]);
      this.two = { started_at: now, start_distance: d, start_centre: c, last_centre: c, scroll_ref: c, moved: false, pinching: false };
      this.emit({ kind: 'two_start', centre: c, distance: d });
    } else if (n === 1) {
      this.start_point = { ...touches[0] };
      this.ref_point = { ...touches[0] };
      this.started_at = now;
      this.cancel_long_press();
      this.long_press_armed = false;
      this.long_press_timer = setTimeout(() => {
        this.long_press_timer = null;
        this.long_press_armed = true;
        this.emit({ kind: 'long_press' });
      }, LONG_PRESS_MS);
      this.double_tap_drag = now - this.last_tap_at <= DOUBLE_TAP_DRAG_MS && distance(touches[0], this.last_tap_point) <= DOUBLE_TAP_DRAG_PX;
    }
  }

  move(touches: readonly Point[]): void {
    const n = touches.length;
    if (n === 3 && this.three) this.move_three(touches);
    else if (n === 2 && this.two) this.move_two(touches);
    else if (n === 1) this.move_one(touches[0]);
  }

  end(remaining: readonly Point[], lifted: Point): void {
    const now = Date.now();
    this.cancel_long_press();
    if (this.three) {
      if (!this.three.swiped && now - this.three.started_at < THREE_TAP_MS) this.emit({ kind: 'three_tap' });
      this.three = null;
    }
    if (this.two) {
      const two = this.two;
      if (now - two.started_at < TWO_TAP_MS && !two.moved && !two.pinching) this.emit({ kind: 'two_tap' });
      this.emit({ kind: 'two_end', moved: two.moved, pinched: two.pinching, centre: two.last_centre });
      this.two = null;
    }
    if (remaining.length === 0) this.last_finger_lifted(lifted, now);
    else if (remaining.length === 1) this.ref_point = { ...remaining[0] };
  }

  cancel(): void {
    this.cancel_long_press();
    this.emit({ kind: 'cancel' });
    this.dragging = false;
    this.double_tap_drag = false;
    this.clear_gesture();
  }

  private move_three(touches: readonly Point[]): void {
    const three = this.three as ThreeFingers;
    if (three.swiped) return;
    const c = centre(touches);
    const dx = c.x - three.start_centroid.x;
    const dy = c.y - three.start_centroid.y;
    if (Math.abs(dx) > SWIPE_PX && Math.abs(dx) > Math.abs(dy)) {
      three.swiped = true;
      this.emit({ kind: 'three_swipe', direction: dx > 0 ? 'right' : 'left' });
    }
  }

  private move_two(touches: readonly Point[]): void {
    const two = this.two as TwoFingers;
    this.cancel_long_press();
    const c = centre(touches);
    const spread = Math.abs(distance(touches[0], touches[1]) - two.start_distance);
    if (distance(c, two.start_centre) > TWO_MOVE_PX || spread > TWO_MOVE_PX) two.moved = true;
    if (spread > PINCH_PX) two.pinching = true;
    two.last_centre = c;
    if (two.pinching) {
      this.emit({ kind: 'pinch', centre: c, distance: distance(touches[0], touches[1]) });
      return;
    }
    const h = Math.round((c.x - two.scroll_ref.x) * SCROLL_FACTOR);
    const v = Math.round((c.y - two.scroll_ref.y) * SCROLL_FACTOR);
    if (h === 0 && v === 0) return;
    this.emit({ kind: 'scroll', dx: h, dy: v });
    two.scroll_ref = { x: two.scroll_ref.x + h / SCROLL_FACTOR, y: two.scroll_ref.y + v / SCROLL_FACTOR };
  }

  private move_one(point: Point): void {
    const d = distance(point, this.start_point);
    const delta = { x: point.x - this.ref_point.x, y: point.y - this.ref_point.y };
    this.ref_point = { ...point };
    if (d > LONG_PRESS_SLOP_PX && !this.dragging && !this.long_press_armed) this.cancel_long_press();
    if (this.dragging) {
      this.emit({ kind: 'drag_move', point, delta });
      return;
    }
    const via = this.long_press_armed ? 'long_press' : this.double_tap_drag ? 'double_tap' : null;
    if (via && d > DRAG_START_PX) {
      this.dragging = true;
      this.emit({ kind: 'drag_start', via, start: { ...this.start_point }, point, delta });
      return;
    }
    this.emit({ kind: 'move', point, delta, awaiting_drag: this.double_tap_drag });
  }

  private last_finger_lifted(point: Point, now: number): void {
    this.emit({ kind: 'lift', point });
    if (this.long_press_armed && !this.dragging) {
      this.emit({ kind: 'long_press_release', start: { ...this.start_point } });
    } else if (this.dragging) {
      this.emit({ kind: 'drag_end' });
    } else {
      const near_last_tap = now - this.last_tap_at <= DOUBLE_TAP_MS && distance(point, this.last_tap_point) <= DOUBLE_TAP_PX;
      const single_finger = this.most_fingers === 1;
      // Direct touch: the last finger of a two- or three-finger gesture does not click.
      const tapped = this.direct_touch()
        ? single_finger
        : single_finger && now - this.started_at < TAP_MAX_MS && distance(point, this.start_point) <= TAP_SLOP_PX;
      if (!this.direct_touch() && this.double_tap_drag) this.double_tap();
      else if (tapped && near_last_tap) this.double_tap();
      else if (tapped) {
        this.last_tap_at = now;
        this.last_tap_point = { ...point };
        this.emit({ kind: 'tap', point });
      }
      this.emit({ kind: 'flick_end' });
    }
    this.dragging = false;
    this.double_tap_drag = false;
    this.clear_gesture();
  }

  private double_tap(): void {
    this.last_tap_at = 0;
    this.emit({ kind: 'double_tap' });
  }

  // On the change to two or three fingers: a drag's button is let go, a long press and a double-tap
  // drag no longer apply.
  private release_single_finger(): void {
    if (this.dragging) this.emit({ kind: 'drag_abandoned' });
    this.cancel_long_press();
    this.dragging = false;
    this.long_press_armed = false;
    this.double_tap_drag = false;
  }

  private cancel_long_press(): void {
    if (this.long_press_timer !== null) clearTimeout(this.long_press_timer);
    this.long_press_timer = null;
  }

  private clear_gesture(): void {
    this.most_fingers = 0;
    this.long_press_armed = false;
    this.two = null;
    this.three = null;
  }
}
