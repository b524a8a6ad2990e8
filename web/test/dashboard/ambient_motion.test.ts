import { afterEach, describe, expect, it, vi } from 'vitest';
import { AWAY_AFTER_MS, AmbientMotion } from '../../src/dashboard/ambient_motion';

// A dashboard, a dialog, a circle and a plain element, each element with one animation that records
// where it was moved to. jsdom has no layout: whether the dashboard and the dialog are shown is given.
function fixture({ dashboard_shown = true, dialog_shown = false } = {}) {
  document.body.innerHTML = '<div class="glass-container"><span class="pulse-dot"></span><p class="other"></p></div>' +
    '<div class="orb orb-1"></div><div id="first-run-modal" class="modal-inline modal-first-run"></div>';
  const boxes = (selector: string, shown: boolean) => {
    (document.querySelector(selector) as Element).getClientRects = () => ({ length: shown ? 1 : 0 }) as DOMRectList;
  };
  boxes('.glass-container', dashboard_shown);
  boxes('#first-run-modal', dialog_shown);
  const moved = (selector: string) => {
    const animation = { currentTime: -1 as number | null };
    (document.querySelector(selector) as Element).getAnimations = () => [animation as unknown as Animation];
    return animation;
  };
  return { dot: moved('.pulse-dot'), orb: moved('.orb'), other: moved('.other') };
}

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

type Case = { hidden?: boolean; focused?: boolean; away?: number; dashboard_shown?: boolean; dialog_shown?: boolean };

describe('ambient motion', () => {
  it.each<[string, Case, boolean]>([
    ['watched', {}, true],
    ['page hidden', { hidden: true }, false],
    ['another window focused', { focused: false }, false],
    ['dashboard put away by the session view', { dashboard_shown: false }, false],
    ['a dialog over the dashboard', { dialog_shown: true }, false],
    ['no input for a minute', { away: AWAY_AFTER_MS + 1 }, false],
  ])('%s', (_, { hidden = false, focused = true, away = 0, ...boxes }, moves) => {
    vi.spyOn(document, 'hidden', 'get').mockReturnValue(hidden);
    vi.spyOn(document, 'hasFocus').mockReturnValue(focused);
    const { dot, orb, other } = fixture(boxes);
    const motion = new AmbientMotion(document, 1000);
    expect(motion.step(1000 + away)).toBe(moves);
    const at = moves ? 1000 + away : -1;
    expect([dot.currentTime, orb.currentTime]).toEqual([at, at]);
    expect(other.currentTime).toBe(-1);
  });

  it('rests while unwatched and resumes where it rested; input ends the rest of an idle minute', () => {
    vi.spyOn(document, 'hidden', 'get').mockReturnValue(false);
    const focus = vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    const { orb } = fixture();
    const motion = new AmbientMotion(document, 0);
    const at = (now: number) => (motion.step(now), orb.currentTime);
    expect([at(1000), at(1125)]).toEqual([1000, 1125]);
    focus.mockReturnValue(false);
    expect([at(1250), at(30_000)]).toEqual([1125, 1125]);
    focus.mockReturnValue(true);
    expect([at(30_125), at(30_250)]).toEqual([1125, 1250]);
    // A minute after the last input it rests, and the next input wakes it without a jump.
    expect(at(AWAY_AFTER_MS + 125)).toBe(1250);
    motion.input(AWAY_AFTER_MS + 5000);
    expect([at(AWAY_AFTER_MS + 5125), at(AWAY_AFTER_MS + 5250)]).toEqual([1250, 1375]);
  });
});
