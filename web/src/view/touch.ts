// Touch gestures on the session view as input packets, in the two touch modes. Trackpad mode (the
// default) moves the remote pointer relatively with acceleration and lets it glide on after a flick;
// a tap clicks where the pointer is. Direct touch puts the pointer under the finger and clicks where
// the finger lifts. Two fingers scroll (with a glide), pinch-zoom the view or right-click; three
// fingers send the desktop-switch chords.
import { draw_cursor_indicator } from './cursor_indicator';
import { pointer_left_view, presence } from './edge_pan';
import { haptic_feedback } from '../input/haptics';
import { Button, clamp01, EventType, payload } from '../input/packets';
import { send_chord, send_event } from '../input/send';
import { close_keyboard_bar_unless_typing, keyboard_bar_after_tap } from './keyboard_bar';
import { MOD, VK } from '../input/key_codes';
import { click, move_to, pointer, send_button, type Point } from '../input/pointer';
import { TouchGestures, type Gesture } from '../input/touch_gestures';
import { apply_pinch, normalise_to_video, pinch_start, shown_content_rect, type PinchStart } from './video';

export const TRACKPAD_TAP_RELEASE_MS = 20;
export const DIRECT_TAP_RELEASE_MS = 60;
export const DOUBLE_CLICK_RELEASE_MS = 60;
export const TWO_TAP_RELEASE_MS = 60;
export const LONG_PRESS_RELEASE_MS = 80;

// Trackpad acceleration per axis by the move's size in px: none below ACCEL_SLOW_PX, rising to
// 1 + ACCEL_RAMP_GAIN at ACCEL_FAST_PX, then ACCEL_FAST_SLOPE more per px up to ACCEL_MAX.
export const ACCEL_SLOW_PX = 3;
export const ACCEL_FAST_PX = 12;
export const ACCEL_RAMP_GAIN = 0.8;
export const ACCEL_FAST_SLOPE = 0.03;
export const ACCEL_MAX = 2.6;

// Velocities are sampled from events at most VELOCITY_WINDOW_MS apart and kept per FRAME_MS frame.
export const VELOCITY_WINDOW_MS = 100;
export const FRAME_MS = 16;
export const GLIDE_DECAY = 0.92;
export const GLIDE_MIN = 0.0005;
export const SCROLL_GLIDE_DECAY = 0.95;
export const SCROLL_GLIDE_MIN = 0.1;

export function accelerate(move: number): number {
  const size = Math.abs(move);
  let factor = 1;
  if (size >= ACCEL_FAST_PX) factor = Math.min(1 + ACCEL_RAMP_GAIN + (size - ACCEL_FAST_PX) * ACCEL_FAST_SLOPE, ACCEL_MAX);
  else if (size >= ACCEL_SLOW_PX) factor = 1 + ((size - ACCEL_SLOW_PX) / (ACCEL_FAST_PX - ACCEL_SLOW_PX)) * ACCEL_RAMP_GAIN;
  return move * factor;
}

// Velocity over a sampling interval, per frame; null when the interval is outside the window.
function per_frame(amount: Point, interval: number): Point | null {
  if (!(interval > 0) || interval > VELOCITY_WINDOW_MS) return null;
  return { x: (amount.x * FRAME_MS) / interval, y: (amount.y * FRAME_MS) / interval };
}

function above(v: Point, limit: number): boolean {
  return Math.abs(v.x) > limit || Math.abs(v.y) > limit;
}

const motion = {
  glide: { x: 0, y: 0 } as Point,
  last_move_at: 0,
  scroll: { x: 0, y: 0 } as Point,
  last_scroll_at: 0,
  pinch: null as PinchStart | null,
};
let glide_frame: number | null = null;
let scroll_frame: number | null = null;

function stop_glides(): void {
  if (glide_frame !== null) cancelAnimationFrame(glide_frame);
  if (scroll_frame !== null) cancelAnimationFrame(scroll_frame);
  glide_frame = null;
  scroll_frame = null;
  motion.glide = { x: 0, y: 0 };
  motion.scroll = { x: 0, y: 0 };
}

function set_trackpad(point: Point, now: boolean): void {
  pointer.trackpad = point;
  move_to(point, now);
  draw_cursor_indicator(point);
  pointer.last = { ...point };
}

function trackpad_glide_frame(): void {
  const v = motion.glide;
  set_trackpad({ x: clamp01(pointer.trackpad.x + v.x), y: clamp01(pointer.trackpad.y + v.y) }, false);
  motion.glide = { x: v.x * GLIDE_DECAY, y: v.y * GLIDE_DECAY };
  glide_frame = above(motion.glide, GLIDE_MIN) ? requestAnimationFrame(trackpad_glide_frame) : null;
}

function scroll_glide_frame(): void {
  const v = motion.scroll;
  const dx = Math.round(v.x);
  const dy = Math.round(v.y);
  if (dx !== 0 || dy !== 0) send_event(EventType.MouseScroll, payload.scroll(dx, dy));
  motion.scroll = { x: v.x * SCROLL_GLIDE_DECAY, y: v.y * SCROLL_GLIDE_DECAY };
  scroll_frame = above(motion.scroll, SCROLL_GLIDE_MIN) ? requestAnimationFrame(scroll_glide_frame) : null;
}

// Trackpad mode: the finger's move, accelerated, moves the remote pointer.
function trackpad_move(delta: Point, dragging: boolean): void {
  const rect = shown_content_rect();
  const width = rect ? rect.width : NaN;
  const height = rect ? rect.height : NaN;
  const step = { x: accelerate(delta.x) / width, y: accelerate(delta.y) / height };
  const axis = (from: number, by: number) => {
    const to = from + by;
    return Number.isNaN(to) ? 0.5 : clamp01(to);
  };
  set_trackpad({ x: axis(pointer.trackpad.x, step.x), y: axis(pointer.trackpad.y, step.y) }, dragging);
  const now = Date.now();
  const velocity = per_frame(step, now - motion.last_move_at);
  if (velocity && Number.isFinite(velocity.x) && Number.isFinite(velocity.y)) motion.glide = velocity;
  motion.last_move_at = now;
}

function note_finger(point: Point): void {
  presence.inside = true;
  presence.moved = true;
  if (pointer.direct_touch) presence.raw = { ...point };
}

// Direct touch: the finger's point on the picture, and the indicator drawn there.
function finger_point(point: Point): Point {
  const at = normalise_to_video(point.x, point.y);
  draw_cursor_indicator(at);
  return at;
}

function on_gesture(g: Gesture): void {
  const direct = pointer.direct_touch;
  switch (g.kind) {
    case 'touch':
      stop_glides();
      return;
    case 'long_press':
      haptic_feedback('medium');
      console.log('[Gesture] 單指長按激活 (原地抬起送出右鍵 / 繼續滑動進入框選拖曳)');
      return;
    case 'move':
      note_finger(g.point);
      if (!direct) trackpad_move(g.delta, false);
      else {
        const at = finger_point(g.point);
        if (!g.awaiting_drag) move_to(at, false);
      }
      return;
    case 'drag_start':
      note_finger(g.point);
      if (direct) {
        finger_point(g.point);
        const start = normalise_to_video(g.start.x, g.start.y);
        move_to(start, true);
        pointer.last = start;
        send_button(EventType.MouseDown, Button.Left, start);
        if (g.via === 'long_press') console.log('[Gesture] 直控長按後移動 -> 進入文字框選/拖曳模式 (MouseDown Left)');
      } else {
        send_button(EventType.MouseDown, Button.Left, pointer.last);
        console.log(g.via === 'long_press' ? '[Gesture] 軌跡板長按後移動 -> 進入拖曳/框選模式 (MouseDown Left)' : '[Gesture] 雙擊拖曳模式激活');
        trackpad_move(g.delta, true);
      }
      return;
    case 'drag_move':
      note_finger(g.point);
      if (direct) {
        const at = finger_point(g.point);
        move_to(at, true);
        pointer.last = at;
      } else {
        trackpad_move(g.delta, true);
      }
      return;
    case 'drag_end':
      send_button(EventType.MouseUp, Button.Left, pointer.last);
      return;
    case 'drag_abandoned':
      send_button(EventType.MouseUp, Button.Left, pointer.last);
      console.log('[Gesture] 多指轉換：釋放單指拖曳殘留的左鍵，避免誤判');
      return;
    case 'lift':
      close_keyboard_bar_unless_typing();
      pointer_left_view();
      return;
    case 'long_press_release':
      click(Button.Right, direct ? normalise_to_video(g.start.x, g.start.y) : pointer.last, LONG_PRESS_RELEASE_MS);
      haptic_feedback('heavy');
      console.log('[Gesture] 單指長按原地放開 -> 送出原生右鍵選單');
      return;
    case 'tap':
      if (direct) {
        const at = normalise_to_video(g.point.x, g.point.y);
        move_to(at, false);
        pointer.last = at;
        click(Button.Left, at, DIRECT_TAP_RELEASE_MS);
      } else {
        click(Button.Left, pointer.trackpad, TRACKPAD_TAP_RELEASE_MS);
      }
      haptic_feedback('light');
      keyboard_bar_after_tap(g.point.y);
      return;
    case 'double_tap':
      haptic_feedback('medium');
      click(Button.Left, pointer.last, DOUBLE_CLICK_RELEASE_MS);
      console.log('[Gesture] 雙擊第二擊發送完成');
      return;
    case 'flick_end':
      if (!direct && above(motion.glide, GLIDE_MIN) && glide_frame === null) glide_frame = requestAnimationFrame(trackpad_glide_frame);
      return;
    case 'two_start':
      motion.pinch = pinch_start(g.centre, g.distance);
      motion.scroll = { x: 0, y: 0 };
      motion.last_scroll_at = 0;
      return;
    case 'scroll': {
      send_event(EventType.MouseScroll, payload.scroll(g.dx, g.dy));
      const now = performance.now();
      const velocity = motion.last_scroll_at ? per_frame({ x: g.dx, y: g.dy }, now - motion.last_scroll_at) : null;
      if (velocity) motion.scroll = velocity;
      motion.last_scroll_at = now;
      return;
    }
    case 'pinch':
      if (motion.pinch) apply_pinch(motion.pinch, g.centre, g.distance);
      return;
    case 'two_tap':
      click(Button.Right, pointer.last, TWO_TAP_RELEASE_MS);
      console.log('[Gesture] 雙指輕點，發送右鍵釋送完成');
      haptic_feedback('heavy');
      return;
    case 'two_end':
      if (!g.pinched && above(motion.scroll, SCROLL_GLIDE_MIN) && scroll_frame === null) scroll_frame = requestAnimationFrame(scroll_glide_frame);
      if ((g.moved || g.pinched) && !direct) set_trackpad(normalise_to_video(g.centre.x, g.centre.y), false);
      motion.pinch = null;
      return;
    case 'three_swipe':
      if (g.direction === 'right') {
        send_chord(VK.Control, MOD.Ctrl, VK.Left);
        console.log('[Gesture] 三指向右滑動，觸發切換至左邊桌面');
      } else {
        send_chord(VK.Control, MOD.Ctrl, VK.Right);
        console.log('[Gesture] 三指向左滑動，觸發切換至右邊桌面');
      }
      haptic_feedback('medium');
      return;
    case 'three_tap':
      send_chord(VK.Control, MOD.Ctrl, VK.Up);
      console.log('[Gesture] 三指輕點，觸發 Mission Control');
      haptic_feedback('medium');
      return;
    case 'cancel':
      console.log('[Gesture] 觸控被取消，重置狀態，釋放滑鼠按鍵');
      pointer_left_view();
      send_button(EventType.MouseUp, Button.Left, pointer.last);
      send_button(EventType.MouseUp, Button.Right, pointer.last);
      return;
  }
}

export function attach_touch_input(video: HTMLVideoElement): TouchGestures {
  const gestures = new TouchGestures(on_gesture, () => pointer.direct_touch);
  gestures.attach(video);
  return gestures;
}
