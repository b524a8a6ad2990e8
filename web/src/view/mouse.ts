// Mouse, wheel and pen on the session view's video. The unlocked mouse sends absolute positions on
// the picture; once the pointer is locked to the video (asked for at the first press, never again
// after a refusal) only relative moves carry motion. Pen events send PenMove packets and press the
// left button while the pen touches.
import { draw_cursor_indicator } from './cursor_indicator';
import { presence } from './edge_pan';
import { Button, clamp01, EventType, frame_input_packet, payload, type ButtonCode } from '../input/packets';
import { send_event, send_input_packet } from '../input/send';
import { flush_pointer_moves, move_to, pointer, schedule_pointer_flush, send_button } from '../input/pointer';
import { current_call, is_open } from '../call/attempt';
import { normalise_to_video, pointer_locked_to_video, shown_content_rect, view_container } from './video';

let lock_refused = false;
let skip_next_locked_move = false;
let pen_down = false;

// DOM button numbers to the host's: 0 left, 1 middle, 2 right.
function host_button(dom_button: number): ButtonCode | null {
  if (dom_button === 0) return Button.Left;
  if (dom_button === 2) return Button.Right;
  if (dom_button === 1) return Button.Middle;
  return null;
}

type LockingElement = HTMLElement & { requestPointerLock?: () => Promise<void> | void };

function request_lock(video: HTMLVideoElement): void {
  const target = video as LockingElement;
  if (typeof target.requestPointerLock !== 'function') {
    lock_refused = true;
    return;
  }
  try {
    const asked = target.requestPointerLock();
    if (asked && typeof asked.catch === 'function') asked.catch(() => (lock_refused = true));
  } catch {
    lock_refused = true;
  }
}

function note_point(event: PointerEvent): void {
  const point = normalise_to_video(event.clientX, event.clientY);
  pointer.last = point;
  pointer.lock = point;
}

function on_mouse_down(video: HTMLVideoElement, event: PointerEvent): void {
  event.preventDefault();
  view_container()?.focus();
  try {
    video.setPointerCapture(event.pointerId);
  } catch {
    // A pointer that is already gone: nothing to capture.
  }
  if (!pointer.direct_touch && !lock_refused && !pointer_locked_to_video()) request_lock(video);
  const button = host_button(event.button);
  if (button === null) return;
  if (!pointer_locked_to_video()) note_point(event);
  send_button(EventType.MouseDown, button, pointer.last);
}

function release_capture(video: HTMLVideoElement, event: PointerEvent): void {
  try {
    if (video.hasPointerCapture?.(event.pointerId)) video.releasePointerCapture(event.pointerId);
  } catch {
    // Already released.
  }
}

function on_mouse_up(video: HTMLVideoElement, event: PointerEvent): void {
  event.preventDefault();
  release_capture(video, event);
  const button = host_button(event.button);
  if (button === null) return;
  if (!pointer_locked_to_video()) note_point(event);
  send_button(EventType.MouseUp, button, pointer.last);
}

function on_mouse_move(event: PointerEvent): void {
  presence.inside = true;
  presence.moved = true;
  presence.raw = { x: event.clientX, y: event.clientY };
  const held = event.buttons !== 0;
  if (!pointer_locked_to_video()) {
    const point = normalise_to_video(event.clientX, event.clientY);
    if (!pointer.direct_touch) pointer.trackpad = point;
    pointer.last = point;
    pointer.lock = point;
    move_to(point, held);
    if (lock_refused) draw_cursor_indicator(point);
    return;
  }
  if (skip_next_locked_move) {
    skip_next_locked_move = false;
    return;
  }
  const rect = shown_content_rect();
  if (!rect || !(rect.width > 0) || !(rect.height > 0)) return;
  const from = pointer.lock;
  const to = { x: clamp01(from.x + event.movementX / rect.width), y: clamp01(from.y + event.movementY / rect.height) };
  pointer.pending_relative = {
    x: pointer.pending_relative.x + (to.x - from.x),
    y: pointer.pending_relative.y + (to.y - from.y),
  };
  pointer.lock = to;
  if (held) flush_pointer_moves();
  else schedule_pointer_flush();
  pointer.last = to;
  draw_cursor_indicator(to);
}

// The host scrolls one step for each 120 wheel units, the classic amount of one notch. Browsers
// measure a notch in pixels of their own (60 in the desktop program's web engine, 100 or 120 in
// others) or in lines; where the event tells its notches (wheelDelta, 120 a notch), those count.
const WHEEL_UNITS_PER_LINE = 40; // a notch scrolls three lines
const WHEEL_UNITS_PER_PAGE = 120;

type NotchedWheelEvent = WheelEvent & { wheelDeltaX?: number; wheelDeltaY?: number };

// The event's amounts in wheel units, positive to the left and away from the user.
function wheel_units(event: NotchedWheelEvent): [number, number] {
  const { wheelDeltaX: x, wheelDeltaY: y } = event;
  if (typeof x === 'number' && typeof y === 'number' && (x !== 0 || y !== 0)) return [x, y];
  const per_delta =
    event.deltaMode === WheelEvent.DOM_DELTA_LINE ? WHEEL_UNITS_PER_LINE
    : event.deltaMode === WheelEvent.DOM_DELTA_PAGE ? WHEEL_UNITS_PER_PAGE
    : 1;
  return [-event.deltaX * per_delta, -event.deltaY * per_delta];
}

function on_wheel(event: WheelEvent): void {
  event.preventDefault();
  send_event(EventType.MouseScroll, payload.scroll(...wheel_units(event)));
}

function pen_event(event: PointerEvent): void {
  const point = normalise_to_video(event.clientX, event.clientY);
  if (is_open(current_call()?.channels.input_unreliable)) {
    const tilt = (deg: number | undefined) => deg ?? 0;
    send_input_packet(
      frame_input_packet(EventType.PenMove, payload.pen(point.x, point.y, event.pressure, tilt(event.tiltX), tilt(event.tiltY))),
    );
  }
  pointer.last = point;
  draw_cursor_indicator(point);
}

function attach_pen(video: HTMLVideoElement): void {
  const pen = (handler: (event: PointerEvent) => void) => (event: PointerEvent) => {
    if (event.pointerType !== 'pen') return;
    event.preventDefault();
    handler(event);
  };
  const options = { passive: false };
  video.addEventListener('pointerdown', pen((e) => {
    pen_down = true;
    pen_event(e);
    send_button(EventType.MouseDown, Button.Left, pointer.last);
  }), options);
  video.addEventListener('pointermove', pen(pen_event), options);
  video.addEventListener('pointerup', pen((e) => {
    pen_down = false;
    pen_event(e);
    send_button(EventType.MouseUp, Button.Left, pointer.last);
  }), options);
  video.addEventListener('pointercancel', pen(() => {
    if (!pen_down) return;
    pen_down = false;
    send_button(EventType.MouseUp, Button.Left, pointer.last);
  }), options);
}

export function attach_mouse_input(video: HTMLVideoElement): void {
  const mouse = (handler: (event: PointerEvent) => void) => (event: PointerEvent) => {
    if (event.pointerType === 'touch' || event.pointerType === 'pen') return;
    handler(event);
  };
  video.addEventListener('pointerdown', mouse((e) => on_mouse_down(video, e)));
  video.addEventListener('pointerup', mouse((e) => on_mouse_up(video, e)));
  video.addEventListener('pointercancel', mouse((e) => {
    release_capture(video, e);
    send_button(EventType.MouseUp, Button.Left, pointer.last);
  }));
  video.addEventListener('pointermove', mouse(on_mouse_move));
  video.addEventListener('pointerleave', mouse(() => (presence.inside = false)));
  video.addEventListener('pointerenter', mouse(() => (presence.inside = true)));
  video.addEventListener('wheel', on_wheel, { passive: false });
  video.addEventListener('contextmenu', (event) => event.preventDefault());
  attach_pen(video);
  document.addEventListener('pointerlockchange', () => {
    if (pointer_locked_to_video()) skip_next_locked_move = true;
  });
  document.addEventListener('pointerlockerror', () => (lock_refused = true));
}
