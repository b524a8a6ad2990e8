import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { brief, load_input_page, use_fake_clock, type InputPage } from '../fixtures/input_page';
import { restore_page_globals } from '../fixtures/helpers';
import type { TouchGestures } from '../../src/input/touch_gestures';

// Touches on a 1000 x 500 picture filling its box at the viewport's origin.
let page: InputPage;
let g: TouchGestures;
let pointer: typeof import('../../src/input/pointer').pointer;
let view: typeof import('../../src/view/video').view;

beforeEach(async () => {
  use_fake_clock();
  page = await load_input_page();
  const touch = await import('../../src/view/touch');
  g = touch.attach_touch_input(page.video);
  pointer = (await import('../../src/input/pointer')).pointer;
  view = (await import('../../src/view/video')).view;
});
afterEach(restore_page_globals);

const at = (x: number, y: number) => [{ x, y }];
const wait = (ms: number) => vi.advanceTimersByTime(ms);
const sent = () => page.take().map(brief);

describe('trackpad mode', () => {
  it('a tap clicks at the trackpad pointer with a 20 ms press; a quick second tap adds the second click (60 ms)', () => {
    g.start(at(900, 400));
    wait(50);
    g.end([], { x: 900, y: 400 });
    expect(sent()).toEqual([[2, 1, 0.5, 0.5]]);
    wait(20);
    expect(sent()).toEqual([[3, 1, 0.5, 0.5]]);
    wait(100);
    g.start(at(905, 400));
    g.end([], { x: 905, y: 400 });
    wait(59);
    expect(sent()).toEqual([[2, 1, 0.5, 0.5]]);
    wait(1);
    expect(sent()).toEqual([[3, 1, 0.5, 0.5]]);
  });

  it.each([
    [2, 2],
    [-2, -2],
    [6, 7.6],
    [12, 21.6],
    [40, 104],
    [-40, -104],
    [100, 260],
  ])('a move of %i px is applied as %f px', async (move, applied) => {
    const { accelerate } = await import('../../src/view/touch');
    expect(accelerate(move)).toBeCloseTo(applied, 9);
  });

  it('moves the pointer by the accelerated move over the picture size, one MouseMove per frame', () => {
    g.start(at(100, 100));
    wait(200);
    g.move(at(140, 100));
    g.move(at(140, 106));
    expect(sent()).toEqual([]);
    wait(16);
    expect(sent()).toEqual([[1, 0.604, 0.5152]]);
    expect(pointer.last).toEqual(pointer.trackpad);
  });

  it('a flick glides on with decaying steps until it stops; a new touch stops it at once', () => {
    g.start(at(100, 100));
    for (let i = 1; i <= 3; i++) {
      wait(10);
      g.move(at(100 + 20 * i, 100));
    }
    g.end([], { x: 160, y: 100 });
    page.take();
    wait(16 * 5);
    const glide = page.take().map((p) => p.fields[0] as number);
    expect(glide.length).toBeGreaterThanOrEqual(4);
    const steps = glide.slice(1).map((x, i) => x - glide[i]);
    steps.slice(1).forEach((s, i) => expect(s).toBeCloseTo(steps[i] * 0.92, 4));
    g.start(at(500, 100));
    wait(16);
    page.take();
    wait(200);
    expect(page.take()).toEqual([]);
    g.end([], { x: 500, y: 100 });
    wait(2000);
    page.take();
    g.start(at(100, 100));
    for (let i = 1; i <= 3; i++) {
      wait(10);
      g.move(at(100 + 20 * i, 100));
    }
    g.end([], { x: 160, y: 100 });
    wait(5000);
    page.take();
    wait(1000);
    expect(page.take()).toEqual([]);
  });

  it('long press: lifted in place it right-clicks (80 ms) at the pointer; moved it drags with moves sent at once', () => {
    g.start(at(100, 100));
    wait(400);
    g.end([], { x: 100, y: 100 });
    expect(sent()).toEqual([[2, 2, 0.5, 0.5]]);
    wait(80);
    expect(sent()).toEqual([[3, 2, 0.5, 0.5]]);
    g.start(at(100, 100));
    wait(400);
    g.move(at(110, 100));
    expect(sent()).toEqual([[2, 1, 0.5, 0.5], [1, 0.516222, 0.5]]);
    g.end([], { x: 110, y: 100 });
    expect(sent()).toEqual([[3, 1, 0.516222, 0.5]]);
  });

  it('two fingers: a tap right-clicks (60 ms) at the last position; moving 20 px down scrolls +30 and moves the pointer to their centre', () => {
    pointer.last = { x: 0.2, y: 0.4 };
    g.start([{ x: 100, y: 100 }, { x: 200, y: 100 }]);
    wait(100);
    g.end(at(200, 100), { x: 100, y: 100 });
    g.end([], { x: 200, y: 100 });
    expect(sent()).toEqual([[2, 2, 0.2, 0.4]]);
    wait(60);
    expect(sent()).toEqual([[3, 2, 0.2, 0.4]]);
    g.start([{ x: 100, y: 100 }, { x: 200, y: 100 }]);
    for (const dy of [5, 10, 15, 20]) g.move([{ x: 100, y: 100 + dy }, { x: 200, y: 100 + dy }]);
    g.end(at(200, 120), { x: 100, y: 120 });
    const packets = page.take();
    expect(packets.filter((p) => p.type === 4).reduce((sum, p) => sum + (p.fields[1] as number), 0)).toBe(30);
    expect(pointer.trackpad).toEqual({ x: 0.15, y: 0.24 });
  });

  it('three fingers: a swipe right sends Ctrl+Left, a quick tap Ctrl+Up, each chord released after 50 ms', () => {
    const three = (dx: number) => [0, 50, 100].map((x) => ({ x: 100 + x + dx, y: 100 }));
    g.start(three(0));
    g.move(three(60));
    g.end([], { x: 260, y: 100 });
    g.start(three(0));
    g.end([], { x: 100, y: 100 });
    expect(sent()).toEqual([[5, 17, 2], [5, 37, 2], [5, 17, 2], [5, 38, 2]]);
    wait(50);
    expect(sent()).toEqual([[6, 37, 2], [6, 17, 0], [6, 38, 2], [6, 17, 0]]);
  });

  it('a pinch from 100 to 250 px zooms 2.5 times, stops at 5 and back at 1 with the pan recentred', () => {
    g.start([{ x: 300, y: 200 }, { x: 400, y: 200 }]);
    g.move([{ x: 250, y: 200 }, { x: 500, y: 200 }]);
    expect(view.zoom).toBe(2.5);
    g.move([{ x: 0, y: 200 }, { x: 900, y: 200 }]);
    expect(view.zoom).toBe(5);
    g.move([{ x: 340, y: 210 }, { x: 360, y: 210 }]);
    expect(view.zoom).toBe(1);
    expect(view.pan).toEqual({ x: 0, y: 0 });
    expect(page.video.style.transform).toBe('translate3d(0px, 0px, 0) scale(1)');
    expect(page.take().filter((p) => p.type === 4)).toEqual([]);
  });

  it('a cancelled touch releases both buttons at the last position', () => {
    g.start(at(100, 100));
    wait(400);
    g.move(at(120, 100));
    page.take();
    g.cancel();
    expect(sent()).toEqual([[3, 1, 0.5408, 0.5], [3, 2, 0.5408, 0.5]]);
  });
});

describe('direct touch', () => {
  beforeEach(() => {
    pointer.direct_touch = true;
  });

  it('the pointer follows the finger; a lift clicks there with a 60 ms press', () => {
    g.start(at(250, 125));
    g.move(at(500, 250));
    wait(16);
    expect(sent()).toEqual([[1, 0.5, 0.5]]);
    g.end([], { x: 750, y: 375 });
    expect(sent()).toEqual([[2, 1, 0.75, 0.75]]);
    wait(60);
    expect(sent()).toEqual([[1, 0.75, 0.75], [3, 1, 0.75, 0.75]]);
  });

  it('a long press lifted in place right-clicks where the finger touched; moved, it drags from there', () => {
    g.start(at(100, 50));
    wait(400);
    g.end([], { x: 103, y: 50 });
    expect(sent()).toEqual([[2, 2, 0.1, 0.1]]);
    wait(80);
    expect(sent()).toEqual([[3, 2, 0.1, 0.1]]);
    g.start(at(100, 50));
    wait(400);
    g.move(at(200, 50));
    g.move(at(300, 50));
    g.end([], { x: 300, y: 50 });
    expect(sent()).toEqual([[1, 0.1, 0.1], [2, 1, 0.1, 0.1], [1, 0.3, 0.1], [3, 1, 0.3, 0.1]]);
  });

  it('the last finger of a two- or three-finger gesture clicks nothing', () => {
    g.start([{ x: 100, y: 100 }, { x: 200, y: 100 }, { x: 300, y: 100 }]);
    wait(500);
    g.end([{ x: 200, y: 100 }, { x: 300, y: 100 }], { x: 100, y: 100 });
    g.end(at(300, 100), { x: 200, y: 100 });
    g.end([], { x: 300, y: 100 });
    g.start([{ x: 100, y: 100 }, { x: 200, y: 100 }]);
    wait(500);
    g.end(at(200, 100), { x: 100, y: 100 });
    g.end([], { x: 200, y: 100 });
    wait(1000);
    expect(sent()).toEqual([]);
  });
});
