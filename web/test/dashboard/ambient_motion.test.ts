import { afterEach, describe, expect, it, vi } from 'vitest';
import { AmbientMotion, DRIFTS, drift_at } from '../../src/dashboard/ambient_motion';
import { AWAY_AFTER_MS, PageWatch } from '../../src/dashboard/page_watch';

// The dashboard with the dot, a plain element and the three circles; the dot and the plain element
// each have one animation that records where it was moved to, and each circle records the offsets it
// was given.
function fixture() {
  document.body.innerHTML = '<div class="glass-container"><span class="pulse-dot"></span><p class="other"></p></div>' +
    '<div class="orb orb-1"></div><div class="orb orb-2"></div><div class="orb orb-3"></div>';
  (document.querySelector('.glass-container') as Element).getClientRects = () => ({ length: 1 }) as DOMRectList;
  const moved = (selector: string) => {
    const animation = { currentTime: -1 as number | null };
    (document.querySelector(selector) as Element).getAnimations = () => [animation as unknown as Animation];
    return animation;
  };
  const placed = (selector: string) => {
    const offsets: string[] = [];
    const keep = (frames: Keyframe[]) => offsets.push(String(frames[0].transform));
    (document.querySelector(selector) as Element).animate = (frames) => {
      keep(frames as Keyframe[]);
      return { pause: () => {}, effect: { setKeyframes: keep } } as unknown as Animation;
    };
    return offsets;
  };
  return { dot: moved('.pulse-dot'), other: moved('.other'), circles: ['.orb-1', '.orb-2', '.orb-3'].map(placed) };
}

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

const whole = /^translate\(-?\d+px, -?\d+px\)$/;

describe('ambient motion', () => {
  it('follows each path there and back, easing in and out, at whole pixels', () => {
    const [first] = DRIFTS;
    const at = (part: number) => drift_at(first, part * first.ms);
    expect([at(0), at(0.5), at(1), at(1.5), at(2), at(3)]).toEqual([
      'translate(0px, 0px)', 'translate(40px, 30px)', 'translate(80px, 60px)', 'translate(40px, 30px)', 'translate(0px, 0px)', 'translate(80px, 60px)',
    ]);
    // Slow at the ends, fast in the middle.
    const x = (part: number) => Number(/\((-?\d+)px/.exec(at(part))?.[1]);
    expect(x(0.1)).toBeLessThan(x(0.55) - x(0.45));
    for (const drift of DRIFTS) for (let t = 0; t < 2 * drift.ms; t += 97.3) expect(drift_at(drift, t)).toMatch(whole);
  });

  it('moves the dot each step and a circle only when its pixel changes', () => {
    vi.spyOn(document, 'hidden', 'get').mockReturnValue(false);
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    const { dot, other, circles } = fixture();
    const motion = new AmbientMotion(document, new PageWatch(document, 11_200));
    // Mid-way along their paths, stepped far more often than they cross a pixel.
    const steps = Array.from({ length: 20 }, (_, i) => 11_200 + 50 * i);
    for (const now of steps) motion.step(now);
    expect(dot.currentTime).toBe(12_000); // on the steps' grid

    expect(other.currentTime).toBe(-1);
    DRIFTS.forEach((drift, i) => {
      const changes = [...new Set(steps.map((t) => drift_at(drift, t)))];
      expect(changes.length).toBeGreaterThan(2);
      expect(changes.length).toBeLessThan(steps.length);
      expect(circles[i]).toEqual(changes);
    });
  });

  it('rests while unwatched and resumes where it rested; input ends the rest of an idle minute', () => {
    vi.spyOn(document, 'hidden', 'get').mockReturnValue(false);
    const focus = vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    const { dot } = fixture();
    const watch = new PageWatch(document, 0);
    const motion = new AmbientMotion(document, watch);
    const at = (now: number) => (motion.step(now), dot.currentTime);
    // The dot is shown on the steps' grid, wherever the ticks fall.
    expect([at(1010), at(1390), at(1790)]).toEqual([1200, 1600, 2000]);
    focus.mockReturnValue(false);
    expect([at(2190), at(30_000)]).toEqual([2000, 2000]);
    focus.mockReturnValue(true);
    expect([at(30_400), at(30_800)]).toEqual([2000, 2400]);
    // A minute after the last input it rests, and the next input wakes it without a jump.
    expect(at(AWAY_AFTER_MS + 400)).toBe(2400);
    watch.input(AWAY_AFTER_MS + 5000);
    expect([at(AWAY_AFTER_MS + 5400), at(AWAY_AFTER_MS + 5800)]).toEqual([2400, 2800]);
  });
});
