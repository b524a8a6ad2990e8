import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TouchGestures, type Gesture } from '../../src/input/touch_gestures';

// Synthetic touch sequences with fake timers; gestures are recorded in a short text form.
let seen: string[];
let direct: boolean;
let g: TouchGestures;

function text(gesture: Gesture): string {
  switch (gesture.kind) {
    case 'touch':
      return `touch${gesture.fingers}`;
    case 'move':
      return gesture.awaiting_drag ? 'move?' : 'move';
    case 'drag_start':
      return `drag_start:${gesture.via}`;
    case 'tap':
      return `tap@${gesture.point.x},${gesture.point.y}`;
    case 'scroll':
      return `scroll ${gesture.dx},${gesture.dy}`;
    case 'three_swipe':
      return `swipe ${gesture.direction}`;
    case 'two_end':
      return `two_end${gesture.moved ? ' moved' : ''}${gesture.pinched ? ' pinched' : ''}`;
    default:
      return gesture.kind;
  }
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
  seen = [];
  direct = false;
  g = new TouchGestures((gesture) => seen.push(text(gesture)), () => direct);
});
afterEach(() => vi.useRealTimers());

type XY = [number, number];
const pts = (...points: XY[]) => points.map(([x, y]) => ({ x, y }));
const wait = (ms: number) => vi.advanceTimersByTime(ms);

// One finger down at `at`, moved through `path`, lifted at the last point after `hold` ms in all.
function one_finger(at: XY, path: XY[] = [], hold = 100): void {
  g.start(pts(at));
  const step = path.length ? Math.floor(hold / (path.length + 1)) : 0;
  for (const p of path) {
    wait(step);
    g.move(pts(p));
  }
  wait(hold - step * path.length);
  g.end([], pts(path.length ? path[path.length - 1] : at)[0]);
}

function take(): string[] {
  const out = seen;
  seen = [];
  return out.filter((s) => !s.startsWith('touch'));
}

describe('one finger', () => {
  it('a short touch is a tap at its lift point; a second within 350 ms and 35 px is a double tap; a third starts afresh', () => {
    one_finger([100, 100], [[104, 103]]);
    expect(take()).toEqual(['move', 'lift', 'tap@104,103', 'flick_end']);
    wait(150);
    one_finger([110, 100]);
    expect(take()).toEqual(['lift', 'double_tap', 'flick_end']);
    wait(100);
    one_finger([110, 100]);
    expect(take()).toEqual(['lift', 'tap@110,100', 'flick_end']);
  });

  it.each([
    ['held 450 ms', [100, 100] as XY, [] as XY[], 450],
    ['lifted 36 px away', [100, 100] as XY, [[136, 100]] as XY[], 100],
  ])('trackpad: no tap when %s', (_name, at, path, hold) => {
    one_finger(at, path, hold);
    expect(take()).not.toContainEqual(expect.stringMatching(/^tap/));
  });

  it('taps too far apart or too late are two single taps', () => {
    one_finger([100, 100]);
    wait(100);
    one_finger([141, 100]);
    wait(400);
    one_finger([141, 100]);
    expect(take().filter((s) => s.includes('tap'))).toEqual(['tap@100,100', 'tap@141,100', 'tap@141,100']);
  });

  it('held still for 350 ms arms the long press; lifted there it is a long-press release, nothing else', () => {
    g.start(pts([50, 50]));
    wait(349);
    expect(take()).toEqual([]);
    wait(1);
    expect(take()).toEqual(['long_press']);
    g.move(pts([54, 53]));
    g.end([], { x: 54, y: 53 });
    expect(take()).toEqual(['move', 'lift', 'long_press_release']);
  });

  it('after the long press, moving more than 6 px starts a drag that ends at the lift', () => {
    g.start(pts([50, 50]));
    wait(400);
    g.move(pts([50, 56]));
    g.move(pts([50, 57]));
    g.move(pts([50, 90]));
    g.end([], { x: 50, y: 90 });
    expect(take()).toEqual(['long_press', 'move', 'drag_start:long_press', 'drag_move', 'lift', 'drag_end']);
  });

  it('moving more than 8 px before the long press arms cancels it; 8 px does not', () => {
    g.start(pts([50, 50]));
    wait(100);
    g.move(pts([59, 50]));
    g.move(pts([50, 50]));
    wait(400);
    expect(take()).toEqual(['move', 'move']);
    g.end([], { x: 50, y: 50 });
    g.start(pts([200, 50]));
    g.move(pts([208, 50]));
    wait(350);
    expect(take()).toEqual(['lift', 'flick_end', 'move', 'long_press']);
  });

  it('a touch right after a tap drags once it moves more than 6 px (double-tap drag)', () => {
    one_finger([100, 100]);
    wait(100);
    take();
    g.start(pts([120, 120]));
    g.move(pts([123, 122]));
    g.move(pts([127, 120]));
    g.move(pts([160, 120]));
    g.end([], { x: 160, y: 120 });
    expect(take()).toEqual(['move?', 'drag_start:double_tap', 'drag_move', 'lift', 'drag_end']);
  });

  it('a touch right after a tap that does not move completes a double tap even when held', () => {
    one_finger([100, 100]);
    wait(300);
    take();
    one_finger([120, 100], [], 300);
    expect(take()).toEqual(['lift', 'double_tap', 'flick_end']);
  });

  it('a touch that starts over 40 px or 350 ms from the last tap arms no double-tap drag', () => {
    one_finger([100, 100]);
    wait(100);
    g.start(pts([141, 100]));
    g.move(pts([150, 100]));
    expect(take().slice(-1)).toEqual(['move']);
    g.end([], { x: 150, y: 100 });
    wait(400);
    g.start(pts([150, 100]));
    g.move(pts([151, 100]));
    expect(take().slice(-1)).toEqual(['move']);
  });

  it('direct touch: any single-finger lift away from the last tap is a tap, however long or far', () => {
    direct = true;
    g.start(pts([100, 100]));
    g.move(pts([300, 300]));
    wait(2000);
    g.end([], { x: 300, y: 300 });
    wait(400);
    one_finger([500, 500]);
    wait(100);
    one_finger([520, 520]);
    expect(take().filter((s) => s.includes('tap'))).toEqual(['tap@300,300', 'tap@500,500', 'double_tap']);
  });

  it('a cancelled touch releases the drag and arms nothing further', () => {
    g.start(pts([50, 50]));
    wait(400);
    g.move(pts([50, 70]));
    g.cancel();
    wait(1000);
    g.start(pts([50, 50]));
    g.move(pts([50, 60]));
    expect(take()).toEqual(['long_press', 'drag_start:long_press', 'cancel', 'move']);
  });
});

describe('two fingers', () => {
  it('a quick touch that moves no more than 10 px is a right-click tap; its last finger does not click', () => {
    g.start(pts([100, 100], [200, 100]));
    wait(100);
    g.move(pts([104, 104], [204, 104]));
    g.end(pts([204, 104]), { x: 104, y: 104 });
    wait(10);
    g.end([], { x: 204, y: 104 });
    expect(take()).toEqual(['two_start', 'scroll 6,6', 'two_tap', 'two_end', 'lift', 'flick_end']);
  });

  it('a long touch, or one whose centre moved more than 10 px, is no tap', () => {
    g.start(pts([100, 100], [200, 100]));
    wait(350);
    g.end([], { x: 100, y: 100 });
    g.start(pts([100, 100], [200, 100]));
    g.move(pts([100, 111], [200, 111]));
    g.end([], { x: 100, y: 100 });
    expect(take().filter((s) => s.startsWith('two_'))).toEqual(['two_start', 'two_end', 'two_start', 'two_end moved']);
  });

  it('moving 20 px down scrolls +30 in all, whatever the steps', () => {
    g.start(pts([100, 100], [200, 100]));
    for (const dy of [1, 2, 7, 13, 20]) g.move(pts([100, 100 + dy], [200, 100 + dy]));
    g.end([], { x: 100, y: 120 });
    const scrolls = take().filter((s) => s.startsWith('scroll'));
    const total = scrolls.reduce((sum, s) => sum + Number(s.split(',')[1]), 0);
    expect(total).toBe(30);
    expect(scrolls.every((s) => s.startsWith('scroll 0,'))).toBe(true);
  });

  it('a spread of more than 30 px makes the rest of the gesture a pinch: no scrolls follow', () => {
    g.start(pts([100, 100], [200, 100]));
    g.move(pts([100, 105], [200, 105]));
    g.move(pts([85, 105], [216, 105]));
    g.move(pts([80, 140], [220, 140]));
    g.move(pts([100, 160], [200, 160]));
    g.end([], { x: 100, y: 160 });
    expect(take()).toEqual(['two_start', 'scroll 0,8', 'pinch', 'pinch', 'pinch', 'two_end moved pinched', 'lift', 'flick_end']);
  });

  it('a second finger during a drag releases it; the drag does not come back with one finger', () => {
    g.start(pts([50, 50]));
    wait(400);
    g.move(pts([50, 70]));
    g.start(pts([50, 70], [150, 70]));
    g.end(pts([50, 70]), { x: 150, y: 70 });
    g.move(pts([50, 90]));
    g.end([], { x: 50, y: 90 });
    expect(take()).toEqual(['long_press', 'drag_start:long_press', 'drag_abandoned', 'two_start', 'two_tap', 'two_end', 'move', 'lift', 'flick_end']);
  });
});

describe('three fingers', () => {
  const three = (dx: number, dy = 0): Array<{ x: number; y: number }> => pts([100 + dx, 100 + dy], [150 + dx, 100 + dy], [200 + dx, 100 + dy]);

  it('a sideways swipe over 50 px fires once per gesture, by its direction', () => {
    g.start(three(0));
    g.move(three(30));
    g.move(three(51));
    g.move(three(120));
    g.end([], { x: 220, y: 100 });
    g.start(three(0));
    g.move(three(-60, 20));
    g.end([], { x: 40, y: 120 });
    expect(take().filter((s) => s.startsWith('swipe') || s.startsWith('three'))).toEqual(['swipe right', 'swipe left']);
  });

  it('mostly vertical motion is no swipe', () => {
    g.start(three(0));
    g.move(three(55, 60));
    g.end([], { x: 155, y: 160 });
    expect(take().filter((s) => s.startsWith('swipe'))).toEqual([]);
  });

  it('a quick touch is a three-finger tap, and only that (no two-finger tap as the fingers lift)', () => {
    g.start(pts([100, 100]));
    g.start(pts([100, 100], [150, 100]));
    g.start(three(0));
    wait(200);
    g.end(pts([100, 100], [150, 100]), { x: 200, y: 100 });
    g.end(pts([100, 100]), { x: 150, y: 100 });
    g.end([], { x: 100, y: 100 });
    expect(take()).toEqual(['two_start', 'three_tap', 'lift', 'flick_end']);
  });

  it('a slow touch taps nothing', () => {
    g.start(three(0));
    wait(350);
    g.end([], { x: 100, y: 100 });
    expect(take()).toEqual(['lift', 'flick_end']);
  });

  it('direct touch: the last finger of a multi-finger gesture does not click', () => {
    direct = true;
    g.start(three(0));
    wait(500);
    g.end(pts([150, 100]), { x: 100, y: 100 });
    g.end([], { x: 150, y: 100 });
    g.start(pts([100, 100], [200, 100]));
    wait(500);
    g.end(pts([200, 100]), { x: 100, y: 100 });
    g.end([], { x: 200, y: 100 });
    expect(take()).toEqual(['lift', 'flick_end', 'two_start', 'two_end', 'lift', 'flick_end']);
  });
});
