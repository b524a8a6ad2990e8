// Whether anyone can be watching the dashboard: the page shown and its window the active one, the
// dashboard neither put away by the session view nor covered by a dialog, and input on the page in
// the last minute (a host left running for hours with its window open). Every change on the page is a
// frame the web engine draws, in software on a display without a GPU, and under a dialog's backdrop
// blur a frame is that whole blur drawn again; so what only decorates the dashboard or refreshes its
// figures rests while nobody can be watching and catches up when someone can again.
export const AWAY_AFTER_MS = 60_000;
const DIALOGS = '.modal-overlay, .modal-inline';
// A click or a field's input counts too: they also come from the keyboard, or from a script that acts
// for the user (an assistive tool, an automated test).
const INPUT_EVENTS = ['pointermove', 'pointerdown', 'keydown', 'wheel', 'touchstart', 'click', 'input'] as const;

const shown = (el: Element) => el.getClientRects().length > 0;

// Whether the dashboard can be seen now, `away_ms` after the page's last input.
export function dashboard_watched(doc: Document, away_ms: number): boolean {
  if (doc.hidden || !doc.hasFocus() || away_ms > AWAY_AFTER_MS) return false;
  const dashboard = doc.querySelector('.glass-container');
  if (dashboard && !shown(dashboard)) return false;
  return ![...doc.querySelectorAll(DIALOGS)].some(shown);
}

export class PageWatch {
  private last_input: number;
  private readonly returned = new Set<() => void>();

  constructor(private readonly doc: Document, now: number) {
    this.last_input = now;
  }

  watched(now: number): boolean {
    return dashboard_watched(this.doc, now - this.last_input);
  }

  input(now: number): void {
    const was_away = now - this.last_input > AWAY_AFTER_MS;
    this.last_input = now;
    if (was_away) this.maybe_returned(now);
  }

  // Runs `f` whenever someone may have come back to the page (it took focus, was shown again or had
  // input after an idle minute) and the dashboard is watched; returns its removal.
  on_return(f: () => void): () => void {
    this.returned.add(f);
    return () => this.returned.delete(f);
  }

  maybe_returned(now: number): void {
    if (!this.watched(now)) return;
    for (const f of this.returned) f();
  }
}

const watches = new WeakMap<Document, PageWatch>();

// The document's one watch, fed by the page's input, focus and visibility.
export function page_watch(doc: Document = document): PageWatch {
  const known = watches.get(doc);
  if (known) return known;
  const view = doc.defaultView;
  // performance.now() runs on whether or not the page draws frames.
  const now = () => view?.performance.now() ?? 0;
  const watch = new PageWatch(doc, now());
  watches.set(doc, watch);
  if (view) {
    for (const type of INPUT_EVENTS) view.addEventListener(type, () => watch.input(now()), { capture: true, passive: true });
    view.addEventListener('focus', () => watch.maybe_returned(now()));
  }
  doc.addEventListener('visibilitychange', () => watch.maybe_returned(now()));
  return watch;
}
