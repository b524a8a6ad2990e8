// The page's ambient animations: the circles drifting behind the dashboard and the pulsing dot of
// the automatic quality switch. Played by the compositor they cost a whole frame at the display's
// rate for as long as the page is open (most of a core with software GL); they change slowly, so they
// are stepped here a few times a second instead. Each step is still a frame the web engine draws
// (about 8 ms of CPU through the whole pipeline in software), so the motion rests while nobody can be
// watching it (dashboard/page_watch.ts) and resumes where it rested, without a jump.
//
// The dot's pulse is its style sheet's animation, moved to the motion's time on the steps' grid.
// The circles are placed here, on their paths, at whole pixels: a layer at a fractional pixel is
// filtered when the compositor draws it, and in software that made the compositor's share of a step
// of the circles almost three times what it is at whole pixels; a circle moves only when its pixel
// changes.
import { page_watch, type PageWatch } from './page_watch';

// 2.5 steps a second, 4 in each 1.6 s pulse of the dot (full, half, dim, half): every step is a frame
// of about 9 ms of CPU in software, and 4 a second or more take a window in use above 5% of a core.
export const AMBIENT_STEP_MS = 400;
const DOT = '.pulse-dot';

// Each circle drifts from where the style sheet puts it to `to` (px) and back, easing in and out, in
// `ms` each way.
interface Drift {
  selector: string;
  to: readonly [number, number];
  ms: number;
}
export const DRIFTS: readonly Drift[] = [
  { selector: '.orb-1', to: [80, 60], ms: 22_000 },
  { selector: '.orb-2', to: [-90, -50], ms: 28_000 },
  { selector: '.orb-3', to: [-60, 70], ms: 25_000 },
];

// The style sheets' ease-in-out, cubic-bezier(0.42, 0, 0.58, 1), at `x` in [0, 1].
export function ease_in_out(x: number): number {
  const along = (s: number, a: number, b: number) => 3 * (1 - s) * (1 - s) * s * a + 3 * (1 - s) * s * s * b + s * s * s;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 24; i++) {
    const mid = (lo + hi) / 2;
    if (along(mid, 0.42, 0.58) < x) lo = mid;
    else hi = mid;
  }
  return along((lo + hi) / 2, 0, 1);
}

// A circle's offset at `time` (ms on its cycle), to the nearest pixel.
export function drift_at({ to, ms }: Drift, time: number): string {
  const leg = Math.floor(time / ms);
  const part = (time - leg * ms) / ms;
  const eased = ease_in_out(leg % 2 === 0 ? part : 1 - part);
  const px = (d: number) => `${Math.round(d * eased) || 0}px`;
  return `translate(${px(to[0])}, ${px(to[1])})`;
}

// A circle's offset is held by a paused animation of its own: the compositor then moves the drawn
// layer, where a change of the inline style would have it painted again. It is endless, like the
// drift it holds: it never finishes, and nothing waiting for the page's animations to end waits on it.
const placed = new WeakMap<Element, { transform: string; animation: Animation }>();

function place(el: Element, transform: string): void {
  const held = placed.get(el);
  if (held?.transform === transform) return;
  const keyframes = [{ transform }, { transform }];
  if (held) {
    (held.animation.effect as KeyframeEffect).setKeyframes(keyframes);
    held.transform = transform;
  } else if (typeof el.animate === 'function') {
    const animation = el.animate(keyframes, { duration: 1, iterations: Infinity, fill: 'both' });
    animation.pause();
    placed.set(el, { transform, animation });
  }
}

// The motion's own clock: it runs with the document's timeline while the motion is watched and
// stands still while it rests.
export class AmbientMotion {
  private motion_time: number | null = null;
  private last_step: number | null = null; // the previous tick's time, when that tick moved them

  constructor(private readonly doc: Document, private readonly watch: PageWatch) {}

  // Moves the dot and the circles to the motion's time at `now`; false when they rest.
  step(now: number): boolean {
    if (!this.watch.watched(now)) {
      this.last_step = null;
      return false;
    }
    // On the steps' grid, so the dot's pulse is shown at the same four points of its cycle.
    const from = this.motion_time ?? Math.round(now / AMBIENT_STEP_MS) * AMBIENT_STEP_MS;
    const time = this.last_step === null ? from : from + (now - this.last_step);
    this.last_step = now;
    if (time === this.motion_time) return true;
    this.motion_time = time;
    for (const el of this.doc.querySelectorAll(DOT)) {
      if (typeof el.getAnimations !== 'function') continue;
      const on_grid = Math.round(time / AMBIENT_STEP_MS) * AMBIENT_STEP_MS;
      for (const animation of el.getAnimations()) animation.currentTime = on_grid;
    }
    for (const drift of DRIFTS) {
      const el = this.doc.querySelector(drift.selector);
      if (el) place(el, drift_at(drift, time));
    }
    return true;
  }
}

export function start_ambient_motion(doc: Document = document): () => void {
  const view = doc.defaultView;
  if (!view) return () => {};
  const motion = new AmbientMotion(doc, page_watch(doc));
  const tick = () => motion.step(view.performance.now());
  tick();
  const timer = setInterval(tick, AMBIENT_STEP_MS);
  return () => clearInterval(timer);
}
