// The page's ambient animations: the circles drifting behind the dashboard and the pulsing dot of
// the automatic quality switch. Played by the compositor they cost a whole frame at the display's
// rate for as long as the page is open (most of a core with software GL); they change slowly, so the
// style sheet holds them paused and they are stepped here a few times a second instead, on the same
// timeline (same paths, easing and cycles), and not at all while nobody can see them: the page hidden
// or the dashboard put away by the session view.
export const AMBIENT_SELECTOR = '.orb, .pulse-dot';
export const AMBIENT_STEP_MS = 125;

function dashboard_shown(doc: Document): boolean {
  const dashboard = doc.querySelector('.glass-container');
  return !dashboard || dashboard.getClientRects().length > 0;
}

// Moves every ambient animation to the document's current time; false when nothing was stepped.
export function step_ambient_motion(doc: Document = document): boolean {
  if (doc.hidden || !dashboard_shown(doc)) return false;
  const now = doc.timeline?.currentTime;
  if (typeof now !== 'number') return false;
  for (const el of doc.querySelectorAll(AMBIENT_SELECTOR)) {
    if (typeof el.getAnimations !== 'function') continue;
    for (const animation of el.getAnimations()) animation.currentTime = now;
  }
  return true;
}

export function start_ambient_motion(doc: Document = document): () => void {
  step_ambient_motion(doc);
  const timer = setInterval(() => step_ambient_motion(doc), AMBIENT_STEP_MS);
  return () => clearInterval(timer);
}
