// The on-screen keyboard bar's showing, hiding and placement: open, it sits just above the device's
// keyboard (tracked through the visual viewport) and the video is lifted so that the remote
// pointer's row stays visible above the bar. Wired only when the bar and its hidden input exist.
import { attach_keyboard_bar_input, release_latched_modifiers, reset_field } from '../input/keyboard_bar';
import { pointer } from '../input/pointer';
import { keyboard_lift, to_viewport } from './geometry';
import { apply_video_transform, shown_content_rect, video_element, view, view_container } from './video';

export const OPENING_GUARD_MS = 300;
export const BLUR_CLOSE_MS = 300;
export const FALLBACK_BAR_HEIGHT = 100;
export const FALLBACK_ROW_FRACTION = 0.45;

const bar_state = {
  wired: false,
  open: false,
  guard: false,
  // Viewport y (without the lift) kept visible above the bar; -1 = none.
  row: -1,
  // Viewport y of the last tap, for direct touch; null before the first.
  last_tap_y: null as number | null,
};

function bar(): HTMLElement | null {
  return document.getElementById('mobile-keyboard-bar');
}

function field(): HTMLInputElement | null {
  return document.getElementById('mobile-keyboard-input') as HTMLInputElement | null;
}

function typing(): boolean {
  const input = field();
  return !!input && document.activeElement === input;
}

export function keyboard_bar_open(): boolean {
  return bar_state.open;
}

export function pointer_row(): number {
  const fallback = window.innerHeight * FALLBACK_ROW_FRACTION;
  if (pointer.direct_touch) return bar_state.last_tap_y === null ? fallback : bar_state.last_tap_y - view.lift;
  const video = video_element();
  const rect = shown_content_rect();
  if (!video || !rect || !(video.videoWidth > 0) || !(video.videoHeight > 0)) return fallback;
  return to_viewport(pointer.trackpad, rect).y - view.lift;
}

function bar_to_bottom(el: HTMLElement): void {
  el.style.top = 'auto';
  el.style.bottom = '0';
}

export function place_keyboard_bar(): void {
  const el = bar();
  if (!el) return;
  const container = view_container();
  if (container) {
    container.style.height = '100vh';
    container.style.top = '0px';
  }
  const vv = window.visualViewport;
  if (vv && (bar_state.open || typing())) {
    const height = el.getBoundingClientRect().height || FALLBACK_BAR_HEIGHT;
    const top = vv.offsetTop + vv.height - height;
    el.style.top = `${top}px`;
    el.style.bottom = 'auto';
    const row = bar_state.row === -1 ? window.innerHeight * FALLBACK_ROW_FRACTION : bar_state.row;
    view.lift = keyboard_lift(row, top, window.innerHeight, vv.height, height);
    apply_video_transform();
    window.scrollTo(0, 0);
    return;
  }
  bar_to_bottom(el);
  view.lift = 0;
  apply_video_transform();
}

export function open_keyboard_bar(): void {
  const el = bar();
  const input = field();
  if (!bar_state.wired || !el || !input || bar_state.guard) return;
  bar_state.guard = true;
  setTimeout(() => (bar_state.guard = false), OPENING_GUARD_MS);
  bar_state.open = true;
  el.style.visibility = 'visible';
  el.style.opacity = '1';
  el.style.pointerEvents = 'auto';
  bar_state.row = pointer_row();
  input.focus();
  reset_field(input);
}

function hide_bar(): void {
  bar_state.open = false;
  release_latched_modifiers();
  const el = bar();
  if (el) {
    el.style.visibility = 'hidden';
    el.style.opacity = '0';
    el.style.pointerEvents = 'none';
    bar_to_bottom(el);
  }
  const container = view_container();
  if (container) {
    container.style.height = '100vh';
    container.style.top = '0px';
  }
  bar_state.row = -1;
  view.lift = 0;
  apply_video_transform();
}

export function close_keyboard_bar(): void {
  hide_bar();
  field()?.blur();
}

export function toggle_keyboard_bar(): void {
  if (bar_state.open) close_keyboard_bar();
  else open_keyboard_bar();
}

// A click or the last finger's lift on the video closes the bar unless its field is being typed in.
export function close_keyboard_bar_unless_typing(): void {
  if (bar_state.open && !typing()) close_keyboard_bar();
}

// A tap on the video: its row is the one direct touch keeps visible; an open bar follows it.
export function keyboard_bar_after_tap(y: number): void {
  bar_state.last_tap_y = y;
  if (!bar_state.open) return;
  bar_state.row = pointer_row();
  place_keyboard_bar();
}

export function wire_keyboard_bar(video: HTMLVideoElement): void {
  const el = bar();
  const input = field();
  if (bar_state.wired || !el || !input) return;
  bar_state.wired = true;
  attach_keyboard_bar_input(input, document.getElementById('mobile-modkey-row'));
  // A blur while the bar is opening is the opening's own focus change.
  input.addEventListener('blur', () => {
    if (bar_state.guard) return;
    setTimeout(() => {
      if (!bar_state.open || bar_state.guard || typing()) return;
      hide_bar();
    }, BLUR_CLOSE_MS);
  });
  video.addEventListener('click', () => close_keyboard_bar_unless_typing());
  window.visualViewport?.addEventListener('resize', place_keyboard_bar);
  window.visualViewport?.addEventListener('scroll', place_keyboard_bar);
  place_keyboard_bar();
}
