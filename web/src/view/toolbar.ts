// The session toolbar and the quick menu: their actions (touch mode, keyboard bar, local files,
// monitor switch, sound, shortcuts, disconnect and log-out) and their translated labels.
import { hide_cursor_indicator } from './cursor_indicator';
import { CHORD_RELEASE_MS, send_key_sequence } from '../input/send';
import { toggle_keyboard_bar } from './keyboard_bar';
import { shortcut_sequences } from '../input/key_codes';
import { t } from '../i18n/locale';
import { pointer } from '../input/pointer';
import { end_call } from '../call/end';
import { hooks } from '../call/hooks';
import { current_call, is_open } from '../call/attempt';
import { control, send_control, show_current_monitor } from '../call/system_control';
import { set_attribute, set_text } from '../i18n/text_writes';

function by_id(id: string): HTMLElement | null {
  return document.getElementById(id);
}

function on_click(id: string, handler: (event: MouseEvent) => void): void {
  by_id(id)?.addEventListener('click', handler);
}

function text_of(id: string, text: string): void {
  const el = by_id(id);
  if (el) set_text(el, text);
}

// While a session view is attached its controls show the session's state (touch mode, sound);
// otherwise a relabel writes their defaults.
let labels_follow_session = false;

export function follow_session_labels(on: boolean): void {
  labels_follow_session = on;
}

function write_session_labels(direct: boolean, muted: boolean): void {
  text_of('btn-touch-mode-float', direct ? '👆 ' + t('ui_direct_touch') : '🖱️ ' + t('ui_trackpad'));
  text_of('btn-touch-mode', direct ? '👆 ' + t('ui_direct_touch') : '🖱️ ' + t('ui_trackpad_mode'));
  text_of('btn-toggle-keyboard-float', '⌨️ ' + t('ui_keyboard'));
  text_of('btn-toggle-keyboard', '⌨️ ' + t('ui_keyboard'));
  const files = by_id('btn-file-transfer-direct');
  if (files) {
    set_attribute(files, 'title', t('file_transfer_pick_local_title'));
    set_attribute(files, 'aria-label', t('file_transfer_pick_local_title'));
  }
  text_of('txt-btn-file-transfer-direct', t('file_transfer_pick_local'));
  text_of('btn-send-keys', '⌨️ ' + t('ui_shortcuts'));
  text_of('btn-audio-toggle', muted ? '🔇 ' + t('ui_unmute') : '🔊 ' + t('ui_mute'));
  text_of('btn-session-disconnect', '🚪 ' + t('ui_btn_logout'));
}

export function refresh_session_labels(): void {
  const audio = by_id('remote-audio') as HTMLAudioElement | null;
  write_session_labels(pointer.direct_touch, !audio || audio.muted);
}

// The session controls in the current language: the session's own labels while a view is
// attached, else the defaults (trackpad mode, sound on).
export function relabel_session_controls(): void {
  if (labels_follow_session) refresh_session_labels();
  else write_session_labels(false, false);
}

function switch_touch_mode(log_prefix: string): void {
  pointer.direct_touch = !pointer.direct_touch;
  console.log(`${log_prefix} Touch mode toggled, isDirectTouchMode:`, pointer.direct_touch);
}

export function bind_toolbar_toggle(): void {
  const toggle = by_id('btn-toolbar-toggle');
  if (!toggle || toggle.dataset.bound === '1') return;
  toggle.dataset.bound = '1';
  toggle.addEventListener('click', (event) => {
    event.stopPropagation();
    const actions = by_id('toolbar-actions');
    if (!actions) return;
    const hidden = actions.style.display === 'none' || actions.style.display === '';
    actions.style.display = hidden ? 'flex' : 'none';
    toggle.textContent = hidden ? '✕' : '⚙️';
  });
}

export function bind_toolbar_actions(): void {
  on_click('btn-file-transfer-direct', () => hooks.open_local_file_picker());
  on_click('btn-touch-mode-float', () => {
    switch_touch_mode('[FloatControls]');
    refresh_session_labels();
    if (pointer.direct_touch) hide_cursor_indicator();
  });
  on_click('btn-toggle-keyboard-float', () => toggle_keyboard_bar());
}

function set_dock_open(open: boolean): void {
  const dock = by_id('control-dock-panel');
  if (dock) {
    dock.style.maxHeight = open ? '200px' : '0px';
    dock.style.opacity = open ? '1' : '0';
    dock.style.pointerEvents = open ? 'auto' : 'none';
    dock.style.transform = open ? 'translateY(0)' : 'translateY(-10px)';
  }
  const arrow = by_id('control-toggle-arrow');
  if (arrow) {
    arrow.textContent = open ? '▲' : '▼';
    arrow.style.transform = open ? 'rotate(180deg)' : 'rotate(0deg)';
  }
}

function bind_shortcuts(): void {
  const button = by_id('btn-send-keys');
  const list = by_id('shortcuts-dropdown');
  if (!button || !list) return;
  button.addEventListener('click', () => {
    list.style.display = list.style.display === 'flex' ? 'none' : 'flex';
  });
  document.addEventListener('click', (event) => {
    if (!button.contains(event.target as Node)) list.style.display = 'none';
  });
  list.querySelectorAll<HTMLElement>('[data-keys]').forEach((item) => {
    item.addEventListener('click', () => {
      const name = item.dataset.keys ?? '';
      console.log('[QuickMenu] Shortcut clicked:', name);
      const sequence = Object.prototype.hasOwnProperty.call(shortcut_sequences, name) ? shortcut_sequences[name] : undefined;
      if (sequence) send_key_sequence(sequence, CHORD_RELEASE_MS);
      list.style.display = 'none';
    });
  });
}

function switch_monitor(): void {
  const call = current_call();
  const count = call?.host_monitors.length ?? 0;
  if (!call || count <= 1 || !is_open(call.channels.system_control)) return;
  call.current_monitor = (call.current_monitor + 1) % count;
  show_current_monitor(call);
  try {
    send_control(control.switch_monitor(call.current_monitor), call);
  } catch (err) {
    console.warn('[system-control] switch_monitor send failed:', err);
  }
}

function bind_quick_menu(): void {
  let dock_open = false;
  on_click('btn-control-toggle', () => {
    dock_open = !dock_open;
    set_dock_open(dock_open);
    console.log('[QuickMenu] Toggle click, isPanelOpen:', dock_open);
  });
  on_click('btn-touch-mode', () => {
    switch_touch_mode('[QuickMenu]');
    if (labels_follow_session) refresh_session_labels();
    else text_of('btn-touch-mode', pointer.direct_touch ? '👆 ' + t('ui_direct_touch') : '🖱️ ' + t('ui_trackpad_mode'));
  });
  on_click('btn-toggle-keyboard', () => toggle_keyboard_bar());
  bind_shortcuts();
  on_click('btn-switch-monitor', () => switch_monitor());
  on_click('btn-audio-toggle', () => {
    const audio = by_id('remote-audio') as HTMLAudioElement | null;
    if (audio) audio.muted = !audio.muted;
    refresh_session_labels();
  });
  on_click('btn-disconnect', () => {
    console.log('[QuickMenu] Disconnect clicked');
    if (!confirm(t('ui_confirm_disconnect'))) return;
    end_call('user disconnect');
  });
}

// Once at page start: the log-out button and the quick menu.
export function init_session_toolbar(): void {
  on_click('btn-session-disconnect', (event) => {
    event.stopPropagation();
    console.log('[RemoteSession] Session Disconnect clicked');
    end_call('user session logout');
  });
  bind_quick_menu();
}
