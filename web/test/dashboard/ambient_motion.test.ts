import { afterEach, describe, expect, it, vi } from 'vitest';
import { step_ambient_motion } from '../../src/dashboard/ambient_motion';

// A dashboard (shown or put away: jsdom has no layout, so its boxes are given), a circle and a
// plain element, each with one animation that records where it was moved to.
function fixture(dashboard_shown: boolean) {
  document.body.innerHTML = '<div class="glass-container"><span class="pulse-dot"></span><p class="other"></p></div><div class="orb orb-1"></div>';
  const dashboard = document.querySelector('.glass-container')!;
  dashboard.getClientRects = () => ({ length: dashboard_shown ? 1 : 0 }) as DOMRectList;
  const moved = (selector: string) => {
    const animation = { currentTime: 0 as number | null };
    (document.querySelector(selector) as Element).getAnimations = () => [animation as unknown as Animation];
    return animation;
  };
  Object.defineProperty(document, 'timeline', { configurable: true, value: { currentTime: 4321 } });
  return { dot: moved('.pulse-dot'), orb: moved('.orb'), other: moved('.other') };
}

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

describe('ambient motion', () => {
  it.each([
    ['page shown, dashboard shown', false, true, 4321],
    ['page hidden', true, true, 0],
    ['dashboard put away by the session view', false, false, 0],
  ])('%s', (_, hidden, dashboard_shown, expected) => {
    vi.spyOn(document, 'hidden', 'get').mockReturnValue(hidden);
    const { dot, orb, other } = fixture(dashboard_shown);
    expect(step_ambient_motion()).toBe(expected !== 0);
    expect([dot.currentTime, orb.currentTime]).toEqual([expected, expected]);
    expect(other.currentTime).toBe(0);
  });
});
