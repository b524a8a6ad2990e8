// The session view: attaching the input of every kind to the video on the first main video track,
// showing the session toolbar (toolbar.ts), and putting the view back when the session ends.
import { ensure_cursor_indicator, hide_cursor_indicator } from './cursor_indicator';
import { presence, start_edge_pan } from './edge_pan';
import { reset_input_counters } from '../input/packets';
import { close_keyboard_bar, wire_keyboard_bar } from './keyboard_bar';
import { release_latched_modifiers } from '../input/keyboard_bar';
import { attach_keyboard_input } from '../input/keyboard';
import { attach_mouse_input } from './mouse';
import { pointer } from '../input/pointer';
import { install_hooks } from '../call/hooks';
import { attach_touch_input } from './touch';
import { bind_toolbar_actions, bind_toolbar_toggle, follow_session_labels, init_session_toolbar, refresh_session_labels } from './toolbar';
import { fit_video } from './video';
import { keep_toolbar_room } from './toolbar_room';

let attached = false;

function by_id(id: string): HTMLElement | null {
  return document.getElementById(id);
}

function hide_quick_menu(): void {
  by_id('mobile-control-orb')?.style.setProperty('display', 'none', 'important');
}

function first_attachment(video: HTMLVideoElement): void {
  pointer.trackpad = { x: 0.5, y: 0.5 };
  pointer.lock = { x: 0.5, y: 0.5 };
  pointer.last = { x: 0.5, y: 0.5 };
  pointer.direct_touch = false;
  ensure_cursor_indicator();
  presence.raw = { x: window.innerWidth / 2, y: window.innerHeight / 2 };
  presence.inside = false;
  presence.moved = false;
  bind_toolbar_actions();
  fit_video();
  refresh_session_labels();
  start_edge_pan(video);
  attach_mouse_input(video);
  attach_keyboard_input();
  attach_touch_input(video);
  wire_keyboard_bar(video);
}

export function attach_session_view(video: HTMLVideoElement): void {
  hide_quick_menu();
  const toolbar = by_id('session-toolbar');
  if (toolbar) toolbar.style.display = 'flex';
  bind_toolbar_toggle();
  keep_toolbar_room();
  // Every session's controls follow the language, not only the first one's.
  follow_session_labels(true);
  if (!attached) {
    attached = true;
    first_attachment(video);
  } else {
    refresh_session_labels();
  }
}

// The session is over: the next one starts from a fitted picture, with no indicator showing, the
// keyboard bar closed and none of its modifiers held.
function on_session_ui_reset(): void {
  follow_session_labels(false);
  if (!attached) return;
  fit_video();
  hide_cursor_indicator();
  close_keyboard_bar();
}

export function install_session_view(): void {
  install_hooks({
    attach_session_view,
    reset_input_counters,
    on_session_ui_reset,
    on_peer_closing: release_latched_modifiers,
  });
  init_session_toolbar();
}
