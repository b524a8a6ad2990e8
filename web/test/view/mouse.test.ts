import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { brief, load_input_page, use_fake_clock, type InputPage } from '../fixtures/input_page';
import { restore_page_globals } from '../fixtures/helpers';

// Mouse and pen on a 1000 x 500 picture filling its box at the viewport's origin. jsdom has no
// PointerEvent: pointer events are mouse events carrying the pointer fields.
let page: InputPage;
let lock_requests: number;
let lock_answer: () => Promise<void>;

type PointerFields = { pointerType?: string; pointerId?: number; pressure?: number; tiltX?: number; tiltY?: number; movementX?: number; movementY?: number };

function pointer(type: string, init: MouseEventInit & PointerFields = {}): MouseEvent {
  const event = new MouseEvent(type, { bubbles: true, cancelable: true, ...init });
  const fields = { pointerType: 'mouse', pointerId: 1, pressure: 0, movementX: 0, movementY: 0, ...init };
  for (const key of ['pointerType', 'pointerId', 'pressure', 'tiltX', 'tiltY', 'movementX', 'movementY'] as const) {
    Object.defineProperty(event, key, { value: fields[key] });
  }
  page.video.dispatchEvent(event);
  return event;
}

function lock_to(el: Element | null): void {
  Object.defineProperty(document, 'pointerLockElement', { value: el, configurable: true });
  document.dispatchEvent(new Event('pointerlockchange'));
}

beforeEach(async () => {
  use_fake_clock();
  page = await load_input_page();
  lock_requests = 0;
  lock_answer = async () => undefined;
  Object.assign(page.video, {
    setPointerCapture: () => undefined,
    releasePointerCapture: () => undefined,
    hasPointerCapture: () => true,
    requestPointerLock: () => {
      lock_requests += 1;
      return lock_answer();
    },
  });
  const { attach_mouse_input } = await import('../../src/view/mouse');
  const { ensure_cursor_indicator } = await import('../../src/view/cursor_indicator');
  ensure_cursor_indicator();
  attach_mouse_input(page.video);
});
afterEach(() => {
  delete (document as { pointerLockElement?: unknown }).pointerLockElement;
  restore_page_globals();
});

const sent = () => page.take().map(brief);

describe('mouse', () => {
  it('clicks at the event point with the host button numbers; moves go one per frame, at once while a button is held', () => {
    pointer('pointermove', { clientX: 100, clientY: 100 });
    pointer('pointermove', { clientX: 250, clientY: 125 });
    expect(sent()).toEqual([]);
    vi.advanceTimersByTime(16);
    expect(sent()).toEqual([[1, 0.25, 0.25]]);
    const down = pointer('pointerdown', { clientX: 500, clientY: 250, button: 2 });
    pointer('pointermove', { clientX: 600, clientY: 250, buttons: 2 });
    pointer('pointerup', { clientX: 700, clientY: 250, button: 2 });
    pointer('pointerdown', { clientX: 0, clientY: 0, button: 1 });
    pointer('pointerdown', { clientX: 0, clientY: 0, button: 3 });
    expect(down.defaultPrevented).toBe(true);
    expect(sent()).toEqual([[2, 2, 0.5, 0.5], [1, 0.6, 0.5], [3, 2, 0.7, 0.5], [2, 3, 0, 0]]);
  });

  it('pointer lock is asked for at a press; once refused it is never asked again and the indicator follows the mouse', async () => {
    lock_answer = () => Promise.reject(new Error('refused'));
    pointer('pointerdown', { clientX: 10, clientY: 10 });
    await Promise.resolve();
    pointer('pointerdown', { clientX: 10, clientY: 10 });
    expect(lock_requests).toBe(1);
    pointer('pointermove', { clientX: 300, clientY: 200 });
    const indicator = document.getElementById('remote-cursor-indicator')!;
    expect([indicator.style.display, indicator.style.left, indicator.style.top]).toEqual(['block', '300px', '200px']);
  });

  it('while locked only relative moves carry motion: the first move is skipped, each change is clamped at the edge', () => {
    pointer('pointermove', { clientX: 900, clientY: 250 });
    pointer('pointerdown', { clientX: 900, clientY: 250 });
    pointer('pointerup', { clientX: 900, clientY: 250 });
    vi.advanceTimersByTime(16);
    page.take();
    lock_to(page.video);
    pointer('pointermove', { movementX: 400, movementY: 0 });
    pointer('pointermove', { movementX: 50, movementY: 50 });
    pointer('pointermove', { movementX: 200, movementY: -25 });
    vi.advanceTimersByTime(16);
    // 0.9 + 0.05 = 0.95, then held at 1: a change of 0.1 in all; 0.5 + 0.1 - 0.05 = 0.55.
    expect(sent()).toEqual([[7, 0.1, 0.05]]);
    pointer('pointerdown', { clientX: 0, clientY: 0 });
    pointer('pointermove', { movementX: -100, movementY: 0, buttons: 1 });
    expect(sent()).toEqual([[2, 1, 1, 0.55], [7, -0.1, 0]]);
  });

  it('a wheel step sends the negated, rounded deltas, held within the i16 range', () => {
    const wheel = (deltaX: number, deltaY: number) => {
      const event = new WheelEvent('wheel', { deltaX, deltaY, bubbles: true, cancelable: true });
      page.video.dispatchEvent(event);
      return event;
    };
    expect(wheel(0, 100).defaultPrevented).toBe(true);
    wheel(-2.6, -120);
    wheel(0, 1e9);
    expect(sent()).toEqual([[4, 0, -100], [4, 3, 120], [4, 0, -32768]]);
  });

  it('one notch of an ordinary mouse is 120 wheel units, however the browser measures it', () => {
    const notch = (init: WheelEventInit, notches?: [number, number]) => {
      const event = new WheelEvent('wheel', { bubbles: true, cancelable: true, ...init });
      if (notches) Object.defineProperties(event, { wheelDeltaX: { value: notches[0] }, wheelDeltaY: { value: notches[1] } });
      page.video.dispatchEvent(event);
    };
    // The desktop program's web engine: 60 pixels a notch, toward the user, three times.
    for (let i = 0; i < 3; i++) notch({ deltaY: 60 }, [0, -120]);
    notch({ deltaY: -100 }, [0, 120]); // 100 pixels a notch, away from the user
    notch({ deltaX: 53 }, [-120, 0]); // a tilt to the right
    notch({ deltaY: 3, deltaMode: WheelEvent.DOM_DELTA_LINE }); // three lines, no notch count
    notch({ deltaY: -1, deltaMode: WheelEvent.DOM_DELTA_PAGE });
    notch({ deltaY: 17 }, [0, 0]); // a touchpad's fine step: its pixels
    expect(sent()).toEqual([[4, 0, -120], [4, 0, -120], [4, 0, -120], [4, 0, 120], [4, -120, 0], [4, 0, -120], [4, 0, 120], [4, 0, -17]]);
  });
});

describe('pen', () => {
  it('sends PenMove with pressure and tilt while input-unreliable is open, and presses the left button while it touches', () => {
    pointer('pointerdown', { pointerType: 'pen', clientX: 500, clientY: 250, pressure: 0.5, tiltX: 30, tiltY: -95 });
    pointer('pointermove', { pointerType: 'pen', clientX: 600, clientY: 250, pressure: 1 });
    pointer('pointerup', { pointerType: 'pen', clientX: 600, clientY: 250, pressure: 0 });
    expect(sent()).toEqual([
      [9, 0.5, 0.5, 32768, 30, -90], [2, 1, 0.5, 0.5],
      [9, 0.6, 0.5, 65535, 0, 0],
      [9, 0.6, 0.5, 0, 0, 0], [3, 1, 0.6, 0.5],
    ]);
    expect(lock_requests).toBe(0);
  });

  it('without input-unreliable no pen packet goes, the clicks still do; a cancelled touch lets go of the button', () => {
    page.unreliable.close();
    pointer('pointerdown', { pointerType: 'pen', clientX: 100, clientY: 100 });
    pointer('pointermove', { pointerType: 'pen', clientX: 200, clientY: 100 });
    pointer('pointercancel', { pointerType: 'pen' });
    pointer('pointercancel', { pointerType: 'pen' });
    expect(sent()).toEqual([[2, 1, 0.1, 0.2], [3, 1, 0.2, 0.2]]);
  });
});
