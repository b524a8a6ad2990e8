// The session view's geometry as plain arithmetic: the letterboxed picture inside the video box,
// viewport points to normalised points and back, the pinch zoom, the pan bounds, the edge pan's
// step and the lift above the on-screen keyboard. Lengths are CSS pixels.
import type { Point } from '../input/pointer';

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export const ZOOM_MIN = 1;
export const ZOOM_MAX = 5;
// The edge pan: margins as fractions of the window, speed in px/s, the longest step in seconds.
export const EDGE_MARGIN = 0.08;
export const EDGE_SPEED = 700;
export const EDGE_MAX_DT = 0.05;
export const EDGE_FIRST_DT = 1 / 60;
// The keyboard bar keeps the pointer's row this far above its top.
export const BAR_CLEARANCE = 24;

// The picture inside a box laid out with "contain"; the whole box while the video's size is unknown.
export function content_rect(box: Rect, video_width: number, video_height: number): Rect {
  if (!(video_width > 0) || !(video_height > 0) || !(box.height > 0)) return { ...box };
  const video_aspect = video_width / video_height;
  if (box.width / box.height > video_aspect) {
    const width = box.height * video_aspect;
    return { left: box.left + (box.width - width) / 2, top: box.top, width, height: box.height };
  }
  const height = box.width / video_aspect;
  return { left: box.left, top: box.top + (box.height - height) / 2, width: box.width, height };
}

function fraction(value: number): number {
  return Number.isNaN(value) ? 0 : Math.min(1, Math.max(0, value));
}

// A viewport point as a point of the picture, each coordinate clamped to 0..1.
export function normalise(x: number, y: number, content: Rect): Point {
  return { x: fraction((x - content.left) / content.width), y: fraction((y - content.top) / content.height) };
}

export function to_viewport(point: Point, content: Rect): Point {
  return { x: content.left + point.x * content.width, y: content.top + point.y * content.height };
}

export function pinch_zoom(start_zoom: number, start_distance: number, distance: number): number {
  const zoom = start_zoom * (distance / start_distance);
  return Number.isFinite(zoom) ? Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom)) : start_zoom;
}

// How far the picture may be panned each way at a zoom: half of what the scaled picture (fitted
// into the container by aspect) overhangs the container; 0 where it does not overhang.
export function pan_bounds(container_width: number, container_height: number, video_aspect: number, zoom: number): Point {
  const aspect = video_aspect > 0 && Number.isFinite(video_aspect) ? video_aspect : container_width / container_height;
  let w = container_width;
  let h = container_width / aspect;
  if (container_width / container_height > aspect) {
    h = container_height;
    w = h * aspect;
  }
  const bound = (size: number, room: number) => (size * zoom >= room ? (size * zoom - room) / 2 : 0);
  return { x: bound(w, container_width), y: bound(h, container_height) };
}

export function clamp_pan(pan: Point, bounds: Point): Point {
  const clamp = (v: number, b: number) => Math.min(b, Math.max(-b, v));
  return { x: clamp(pan.x, bounds.x), y: clamp(pan.y, bounds.y) };
}

// The edge pan's step for a point near the window's edges over dt seconds (negative toward the
// left and the top).
export function edge_step(point: Point, window_width: number, window_height: number, dt: number): Point {
  const step = (v: number, size: number) => {
    const margin = size * EDGE_MARGIN;
    if (v < margin) return -EDGE_SPEED * dt;
    if (v > size - margin) return EDGE_SPEED * dt;
    return 0;
  };
  return { x: step(point.x, window_width), y: step(point.y, window_height) };
}

// The video's lift (0 or negative) that keeps row `row` BAR_CLEARANCE px above a bar whose top is
// at `bar_top`, never more than the height the keyboard covers plus the bar's own height.
export function keyboard_lift(row: number, bar_top: number, window_height: number, viewport_height: number, bar_height: number): number {
  const wanted = row > bar_top - BAR_CLEARANCE ? row - (bar_top - BAR_CLEARANCE) : 0;
  return 0 - Math.max(0, Math.min(wanted, window_height - viewport_height + bar_height));
}
