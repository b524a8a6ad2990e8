// The video in the session view: its zoom, pan and keyboard lift, applied only through its transform
// (the picture is never moved by layout), and the mapping between viewport points and points of the
// picture as it is shown now (zoom and pan included, since both come from the element's box).
import type { Point } from '../input/pointer';
import { clamp_pan, content_rect, normalise, pan_bounds, pinch_zoom, to_viewport, ZOOM_MIN, type Rect } from './geometry';

export const view = {
  zoom: 1,
  pan: { x: 0, y: 0 } as Point,
  // 0 or negative: keeps the remote pointer above the on-screen keyboard bar.
  lift: 0,
};

export function video_element(): HTMLVideoElement | null {
  return document.getElementById('remote-video') as HTMLVideoElement | null;
}

export function view_container(): HTMLElement | null {
  return document.getElementById('remote-video-container');
}

export function apply_video_transform(): void {
  const video = video_element();
  if (!video) return;
  video.style.transform = `translate3d(${view.pan.x}px, ${view.pan.y + view.lift}px, 0) scale(${view.zoom})`;
}

export function fit_video(): void {
  const video = video_element();
  if (video) {
    video.style.objectFit = 'contain';
    video.style.width = '100%';
    video.style.height = '100%';
  }
  const container = view_container();
  if (container) container.style.overflow = 'hidden';
  view.zoom = 1;
  view.pan = { x: 0, y: 0 };
  view.lift = 0;
  apply_video_transform();
}

// The picture's rectangle in the viewport; null without the video element.
export function shown_content_rect(): Rect | null {
  const video = video_element();
  if (!video) return null;
  const box = video.getBoundingClientRect();
  return content_rect(box, video.videoWidth, video.videoHeight);
}

export function normalise_to_video(x: number, y: number): Point {
  const rect = shown_content_rect();
  return rect ? normalise(x, y, rect) : { x: 0.5, y: 0.5 };
}

export function viewport_point(point: Point): Point | null {
  const rect = shown_content_rect();
  return rect ? to_viewport(point, rect) : null;
}

// Measured on the box the picture is fitted into: the video element's own, which is the view's
// content box (the view less the toolbar's room where the toolbar lies across the top).
function current_pan_bounds(): Point {
  const video = video_element();
  if (!video) return { x: 0, y: 0 };
  return pan_bounds(video.clientWidth, video.clientHeight, video.videoWidth / video.videoHeight, view.zoom);
}

// Sets the pan within its bounds at the current zoom (no pan at zoom 1) and applies it.
export function set_pan(pan: Point): void {
  view.pan = view.zoom === ZOOM_MIN ? { x: 0, y: 0 } : clamp_pan(pan, current_pan_bounds());
  apply_video_transform();
}

// A pinch measured from its start: the zoom and pan noted then, the two fingers' centre and
// distance then and now.
export interface PinchStart {
  zoom: number;
  pan: Point;
  centre: Point;
  distance: number;
}

export function pinch_start(centre: Point, distance: number): PinchStart {
  return { zoom: view.zoom, pan: { ...view.pan }, centre: { ...centre }, distance };
}

export function apply_pinch(start: PinchStart, centre: Point, distance: number): void {
  view.zoom = pinch_zoom(start.zoom, start.distance, distance);
  set_pan({ x: start.pan.x + centre.x - start.centre.x, y: start.pan.y + centre.y - start.centre.y });
}

export function pointer_locked_to_video(): boolean {
  const video = video_element();
  return !!video && document.pointerLockElement === video;
}
