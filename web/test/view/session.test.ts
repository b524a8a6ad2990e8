import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { brief, load_input_page, use_fake_clock, type InputPage } from '../fixtures/input_page';
import { restore_page_globals } from '../fixtures/helpers';
import { FakeChannel } from '../fixtures/fake_rtc';
import { el } from '../fixtures/call_page';
import { content_rect, edge_step, keyboard_lift, normalise, pan_bounds } from '../../src/view/geometry';

describe('geometry', () => {
  it.each([
    ['a wide box letterboxes left and right', { left: 0, top: 0, width: 2000, height: 500 }, [1000, 500], { left: 500, top: 0, width: 1000, height: 500 }],
    ['a tall box letterboxes top and bottom', { left: 10, top: 20, width: 1000, height: 1000 }, [1000, 500], { left: 10, top: 270, width: 1000, height: 500 }],
    ['an unknown video size is the whole box', { left: 5, top: 5, width: 300, height: 200 }, [0, 0], { left: 5, top: 5, width: 300, height: 200 }],
  ])('%s', (_name, box, [w, h], want) => {
    expect(content_rect(box, w, h)).toEqual(want);
  });

  it.each([
    ['the left letterbox edge', 500, 250, { x: 0, y: 0.5 }],
    ['the right letterbox edge', 1500, 0, { x: 1, y: 0 }],
    ['the black bar beside the picture', 100, 600, { x: 0, y: 1 }],
    ['the bar on the other side', 1999, -40, { x: 1, y: 0 }],
    ['inside', 750, 125, { x: 0.25, y: 0.25 }],
  ])('a point on %s maps inside 0..1', (_name, x, y, want) => {
    expect(normalise(x, y, { left: 500, top: 0, width: 1000, height: 500 })).toEqual(want);
  });

  it.each([
    ['zoom 2, picture filling the container', [1600, 900, 16 / 9, 2], { x: 800, y: 450 }],
    ['zoom 1', [1600, 900, 16 / 9, 1], { x: 0, y: 0 }],
    ['zoom 2, a 4:3 picture letterboxed in 16:9', [1600, 900, 4 / 3, 2], { x: 400, y: 450 }],
    ['zoom 1.5, a narrow picture smaller than the width even scaled', [1600, 900, 0.5, 1.5], { x: 0, y: 225 }],
  ])('pan bounds at %s', (_name, [w, h, aspect, zoom], want) => {
    expect(pan_bounds(w, h, aspect, zoom)).toEqual(want);
  });

  it('the edge step moves 700 px/s inside 8 % margins', () => {
    expect(edge_step({ x: 990, y: 400 }, 1000, 800, 0.05)).toEqual({ x: 35, y: 0 });
    expect(edge_step({ x: 79, y: 10 }, 1000, 800, 0.01)).toEqual({ x: -7, y: -7 });
    expect(edge_step({ x: 500, y: 400 }, 1000, 800, 0.05)).toEqual({ x: 0, y: 0 });
  });

  it('the keyboard lift keeps the row 24 px above the bar, never more than the covered height plus the bar', () => {
    // Keyboard covering the lower half of an 800 px window, bar 100 px: bar top at 300.
    expect(keyboard_lift(600, 300, 800, 400, 100)).toBe(-324);
    expect(keyboard_lift(250, 300, 800, 400, 100)).toBe(0);
    // Keyboard covering 100 px, bar 50 px: at most 150 px of lift.
    expect(keyboard_lift(790, 650, 800, 700, 50)).toBe(-150);
  });
});

let page: InputPage;
let control: FakeChannel;

async function attached_view(): Promise<void> {
  const { install_session_view } = await import('../../src/view/session');
  const { hooks } = await import('../../src/call/hooks');
  install_session_view();
  el('remote-video-container').style.display = 'block';
  hooks.attach_session_view(page.video);
}

describe('session view', () => {
  beforeEach(async () => {
    use_fake_clock();
    page = await load_input_page({ left: 0, top: 0, width: 1600, height: 900 }, { width: 1600, height: 900 });
    control = new FakeChannel('system-control');
    control.open();
    page.call.channels.system_control = control as unknown as RTCDataChannel;
    vi.stubGlobal('confirm', vi.fn(() => true));
    await attached_view();
  });
  afterEach(restore_page_globals);

  it('the toolbar toggle alternates its glyph and the actions, and its click goes no further', () => {
    const beyond = vi.fn();
    el('remote-video-container').addEventListener('click', beyond);
    el('btn-toolbar-toggle').click();
    expect([el('btn-toolbar-toggle').textContent, el('toolbar-actions').style.display]).toEqual(['✕', 'flex']);
    el('btn-toolbar-toggle').click();
    expect([el('btn-toolbar-toggle').textContent, el('toolbar-actions').style.display]).toEqual(['⚙️', 'none']);
    expect(beyond).not.toHaveBeenCalled();
    expect(page.take()).toEqual([]);
  });

  it('log-out ends the call at once, telling the host why, and shows the dashboard', () => {
    el('btn-session-disconnect').click();
    expect(confirm).not.toHaveBeenCalled();
    expect(control.sent_json()).toEqual([{ type: 'session_disconnect', reason: 'user session logout' }]);
    expect(el('remote-video-container').style.display).toBe('none');
  });

  it('the edge pan slides a zoomed picture 700 px/s until its bound; at zoom 1 nothing moves', async () => {
    const { view } = await import('../../src/view/video');
    const { presence } = await import('../../src/view/edge_pan');
    Object.defineProperty(page.video, 'clientWidth', { value: 1600 });
    Object.defineProperty(page.video, 'clientHeight', { value: 900 });
    vi.stubGlobal('innerWidth', 1600);
    vi.stubGlobal('innerHeight', 900);
    const { pointer } = await import('../../src/input/pointer');
    pointer.direct_touch = true;
    presence.raw = { x: 1590, y: 450 };
    presence.inside = true;
    presence.moved = true;
    vi.advanceTimersByTime(1000);
    expect(view.pan).toEqual({ x: 0, y: 0 });
    view.zoom = 2;
    vi.advanceTimersByTime(16 * 10);
    expect(view.pan.x).toBeCloseTo(-10 * 0.016 * 700, 6);
    vi.advanceTimersByTime(5000);
    expect(view.pan).toEqual({ x: -800, y: 0 });
    expect(page.video.style.transform).toBe('translate3d(-800px, 0px, 0) scale(2)');
  });

  it("a zoomed picture pans within its own box, which the toolbar's room above it makes shorter than the view", async () => {
    const { view, set_pan } = await import('../../src/view/video');
    // A 390 x 844 phone view with 150 px of toolbar room: the picture's box is 390 x 694.
    Object.defineProperty(el('remote-video-container'), 'clientWidth', { value: 390 });
    Object.defineProperty(el('remote-video-container'), 'clientHeight', { value: 844 });
    Object.defineProperty(page.video, 'clientWidth', { value: 390 });
    Object.defineProperty(page.video, 'clientHeight', { value: 694 });
    view.zoom = 4;
    set_pan({ x: 9999, y: -9999 });
    // 390 x 219.375 scaled 4 times: 1560 x 877.5, overhanging the box by 1170 and 183.5.
    expect(view.pan).toEqual({ x: 585, y: -91.75 });
  });

  it('labels follow the touch mode and the language in every session, not only the first', async () => {
    el('btn-touch-mode-float').click();
    expect(el('btn-touch-mode-float').textContent).toBe('👆 Direct Touch');
    expect(el('btn-touch-mode').textContent).toBe('👆 Direct Touch');
    const { reset_session_ui } = await import('../../src/call/end');
    const { hooks } = await import('../../src/call/hooks');
    const { relabel_page } = await import('../../src/relabel');
    reset_session_ui();
    hooks.attach_session_view(page.video);
    el('btn-touch-mode-float').textContent = 'stale';
    relabel_page();
    expect(el('btn-touch-mode-float').textContent).toBe('👆 Direct Touch');
    expect(el('btn-file-transfer-direct').getAttribute('title')).toBe('Choose files from this device to send to the remote host');
  });

  it('the end of a session releases the bar modifiers while the channel is open, then fits the view and closes the bar', async () => {
    const { view } = await import('../../src/view/video');
    const { close_peer, reset_session_ui } = await import('../../src/call/end');
    el('btn-toggle-keyboard-float').click();
    for (const mod of ['17', '16']) el('mobile-modkey-row').querySelector(`[data-mod="${mod}"]`)!.dispatchEvent(new Event('pointerdown', { cancelable: true }));
    expect(page.take().map(brief)).toEqual([[5, 17, 2], [5, 16, 1]]);
    view.zoom = 3;
    view.pan = { x: 40, y: -20 };
    el('remote-cursor-indicator').style.display = 'block';
    close_peer('user session logout');
    reset_session_ui();
    expect(page.take().map(brief)).toEqual([[6, 17, 0], [6, 16, 0]]);
    expect(el('mobile-modkey-row').querySelectorAll('.modkey-active')).toHaveLength(0);
    expect([view.zoom, view.pan, view.lift]).toEqual([1, { x: 0, y: 0 }, 0]);
    expect(page.video.style.transform).toBe('translate3d(0px, 0px, 0) scale(1)');
    expect(el('remote-cursor-indicator').style.display).toBe('none');
    expect(el('mobile-keyboard-bar').style.visibility).toBe('hidden');
  });

  it('the shortcut list sends its key sequences with 50 ms releases', () => {
    el('btn-send-keys').click();
    expect(el('shortcuts-dropdown').style.display).toBe('flex');
    document.querySelector<HTMLElement>('[data-keys="ctrl-alt-del"]')!.click();
    expect(el('shortcuts-dropdown').style.display).toBe('none');
    expect(page.take().map(brief)).toEqual([[5, 17, 2], [5, 18, 6], [5, 46, 6]]);
    vi.advanceTimersByTime(50);
    expect(page.take().map(brief)).toEqual([[6, 46, 6], [6, 18, 2], [6, 17, 0]]);
    document.querySelector<HTMLElement>('[data-keys="win"]')!.click();
    vi.advanceTimersByTime(50);
    expect(page.take().map(brief)).toEqual([[5, 91, 8], [6, 91, 0]]);
  });

  it('the monitor button steps through the host monitors and asks the host to switch', () => {
    page.call.host_monitors = [{ name: 'DP-1' }, { name: 'HDMI-1' }];
    page.call.current_monitor = 0;
    el('btn-switch-monitor').click();
    el('btn-switch-monitor').click();
    expect(control.sent_json()).toEqual([
      { type: 'switch_monitor', index: 1 },
      { type: 'switch_monitor', index: 0 },
    ]);
    expect(el('btn-switch-monitor').textContent).toBe('🖥️ DP-1');
  });
});
