// The edge pan: while the pointer (mouse, locked mouse, trackpad pointer or finger) rests near an
// edge of the window, a zoomed picture slides to show more of that side. Paced by presented video
// frames where the browser reports them, else by animation frames, for the page's whole life.
import { draw_cursor_indicator } from './cursor_indicator';
import { move_to, pointer, type Point } from '../input/pointer';
import { edge_step, EDGE_FIRST_DT, EDGE_MAX_DT } from './geometry';
import { normalise_to_video, pointer_locked_to_video, set_pan, view, view_container, viewport_point } from './video';

// The pointer's presence over the view: the raw viewport point (mouse, or finger in direct-touch
// mode), whether it is inside, and whether it moved since it came in.
export const presence = {
  raw: { x: 0, y: 0 } as Point,
  inside: false,
  moved: false,
};

export function pointer_left_view(): void {
  presence.inside = false;
  presence.moved = false;
}

let previous_frame_at: number | null = null;

function pointer_viewport_point(): Point | null {
  if (pointer_locked_to_video()) return viewport_point(pointer.lock);
  if (pointer.direct_touch) return presence.raw;
  return viewport_point(pointer.trackpad);
}

export function edge_pan_frame(now: number): void {
  if (!view_container() || !presence.inside || !presence.moved) {
    previous_frame_at = null;
    return;
  }
  const dt = previous_frame_at === null ? EDGE_FIRST_DT : Math.min(EDGE_MAX_DT, Math.max(0, (now - previous_frame_at) / 1000));
  previous_frame_at = now;
  const at = pointer_viewport_point();
  if (!at) return;
  const step = edge_step(at, window.innerWidth, window.innerHeight, dt);
  if (step.x === 0 && step.y === 0) return;
  if (view.zoom > 1) set_pan({ x: view.pan.x - step.x, y: view.pan.y - step.y });
  if (pointer_locked_to_video()) return;
  if (!pointer.direct_touch) {
    draw_cursor_indicator(pointer.trackpad);
    return;
  }
  const point = normalise_to_video(presence.raw.x, presence.raw.y);
  move_to(point, false);
  pointer.last = point;
}

type FrameVideo = HTMLVideoElement & { requestVideoFrameCallback?: (cb: (now: number) => void) => number };

export function start_edge_pan(video: HTMLVideoElement): void {
  const paced = video as FrameVideo;
  const next = (): void => {
    if (typeof paced.requestVideoFrameCallback === 'function') paced.requestVideoFrameCallback(tick);
    else requestAnimationFrame(tick);
  };
  const tick = (now: number): void => {
    edge_pan_frame(now);
    next();
  };
  next();
}
