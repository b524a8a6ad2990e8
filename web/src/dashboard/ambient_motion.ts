// The page's ambient animations: the circles drifting behind the dashboard and the pulsing dot of
// the automatic quality switch. Played by the compositor they cost a whole frame at the display's
// rate for as long as the page is open (most of a core with software GL); they change slowly, so the
// style sheet holds them paused and they are stepped here a few times a second instead, on the same
// paths, easing and cycles. Each step is still a frame the web engine draws (the circles' is most of
// the window, some 20 ms of CPU in software), so the motion rests while nobody can be watching it:
// the page hidden or not the focused window, the dashboard put away by the session view or covered
// by a dialog (whose backdrop blur would be drawn again with every step), or no input on the page
// for a minute (a host left running with its window open). It resumes where it rested, without a
// jump.
export const AMBIENT_SELECTOR = '.orb, .pulse-dot';
export const AMBIENT_STEP_MS = 125;
export const AWAY_AFTER_MS = 60_000;
const DIALOGS = '.modal-overlay, .modal-inline';
const INPUT_EVENTS = ['pointermove', 'pointerdown', 'keydown', 'wheel', 'touchstart'] as const;

const shown = (el: Element) => el.getClientRects().length > 0;

// Whether the motion can be seen now, `away_ms` after the page's last input.
export function motion_watched(doc: Document, away_ms: number): boolean {
  if (doc.hidden || !doc.hasFocus() || away_ms > AWAY_AFTER_MS) return false;
  const dashboard = doc.querySelector('.glass-container');
  if (dashboard && !shown(dashboard)) return false;
  return ![...doc.querySelectorAll(DIALOGS)].some(shown);
}

// The motion's own clock: it runs with the document's timeline while the motion is watched and
// stands still while it rests.
export class AmbientMotion {
  private motion_time: number | null = null;
  private last_step: number | null = null; // the previous tick's time, when that tick moved them
  private last_input: number;

  constructor(private readonly doc: Document, now: number) {
    this.last_input = now;
  }

  input(now: number): void {
    this.last_input = now;
  }

  // Moves every ambient animation to the motion's time at `now`; false when they rest.
  step(now: number): boolean {
    if (!motion_watched(this.doc, now - this.last_input)) {
      this.last_step = null;
      return false;
    }
    const from = this.motion_time ?? now;
    const time = this.last_step === null ? from : from + (now - this.last_step);
    this.last_step = now;
    if (time === this.motion_time) return true;
    this.motion_time = time;
    for (const el of this.doc.querySelectorAll(AMBIENT_SELECTOR)) {
      if (typeof el.getAnimations !== 'function') continue;
      for (const animation of el.getAnimations()) animation.currentTime = time;
    }
    return true;
  }
}

export function start_ambient_motion(doc: Document = document): () => void {
  // performance.now() runs on whether or not the page draws frames.
  const view = doc.defaultView;
  if (!view) return () => {};
  const motion = new AmbientMotion(doc, view.performance.now());
  const on_input = () => motion.input(view.performance.now());
  for (const type of INPUT_EVENTS) view.addEventListener(type, on_input, { capture: true, passive: true });
  const tick = () => motion.step(view.performance.now());
  tick();
  const timer = setInterval(tick, AMBIENT_STEP_MS);
  return () => {
    clearInterval(timer);
    for (const type of INPUT_EVENTS) view.removeEventListener(type, on_input, { capture: true });
  };
}
