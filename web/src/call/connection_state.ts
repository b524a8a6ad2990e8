// What the page does as the viewer's connection changes state: the connect button's label, the
// greyed session view, a grace period after "disconnected", an ICE restart with a 10 s verdict
// after "failed", and the failure notice. A file picker that is open lengthens the waits, since the
// browser may hold the page while it is shown.
import { invoke } from '../app/ipc';
import { t } from '../i18n/locale';
import { hooks } from './hooks';
import { ice_connected, is_open, session } from './session';
import { cancel_setup_timer } from './start';
import { ensure_file_channels } from './file_channels';
import { rebuild_transport } from './rebuild';
import { close_peer, reset_session_ui } from './end';

export const GRACE_MS = 20_000;
export const PICKER_GRACE_MS = 180_000;
export const RESTART_VERDICT_MS = 10_000;
export const PULSE_MS = 5_000;

declare global {
  interface Window {
    __fileTransferPickerActive?: boolean;
  }
}

const LABELS: Record<string, string> = {
  connecting: 'conn_connecting',
  connected: 'conn_connected',
  disconnected: 'conn_disconnected',
  failed: 'conn_failed',
  closed: 'conn_closed',
};

let grace_timer: ReturnType<typeof setTimeout> | null = null;
let failure_timer: ReturnType<typeof setTimeout> | null = null;
let restart_verdict_timer: ReturnType<typeof setTimeout> | null = null;
let ice_restart_pending = false;

function picker_open(): boolean {
  return window.__fileTransferPickerActive === true;
}

function clear(timer: ReturnType<typeof setTimeout> | null): null {
  if (timer !== null) clearTimeout(timer);
  return null;
}

export function cancel_grace_timer(): void {
  grace_timer = clear(grace_timer);
}

// Ends a pending ICE-restart verdict and a deferred failure check (the call is over).
export function cancel_failure_timers(): void {
  failure_timer = clear(failure_timer);
  restart_verdict_timer = clear(restart_verdict_timer);
  ice_restart_pending = false;
}

function set_label(key: string): void {
  const label = document.getElementById('txt-btn-connect');
  if (label) label.textContent = t(key);
}

function any_channel_open(): boolean {
  return [
    session.input_control_channel,
    session.input_unreliable_channel,
    session.system_control_channel,
    session.legacy_transfer_channel,
    session.transfer_control_channel,
    session.clipboard_channel,
    ...session.transfer_data_lanes,
  ].some((channel) => is_open(channel));
}

function release_privacy_mode(): void {
  const privacy = document.getElementById('chk-privacy-mode') as HTMLInputElement | null;
  if (!privacy?.checked) return;
  privacy.checked = false;
  invoke('toggle_privacy_mode', { enable: false }).catch((err) => console.warn('Failed to reset privacy mode:', err));
  console.log('[security] Connection dropped, privacy mode forcefully disabled to prevent lockout.');
}

function set_view_filter(filter: string, transition?: string): void {
  const view = document.getElementById('remote-video-container');
  if (!view) return;
  if (transition) view.style.transition = transition;
  view.style.filter = filter;
}

// The call is lost: tell the user, point at relay mode, end the connection and show the dashboard.
export function show_failure_notice(): void {
  cancel_failure_timers();
  alert(t('err_rtc_failed'));
  const relay = document.getElementById('btn-fix-network');
  if (relay && relay.style.display !== 'none') {
    relay.classList.add('pulse-highlight');
    setTimeout(() => relay.classList.remove('pulse-highlight'), PULSE_MS);
  }
  if (session.peer) close_peer('connection failed');
  reset_session_ui();
}

function on_failed(): void {
  if (picker_open()) {
    failure_timer = clear(failure_timer);
    failure_timer = setTimeout(() => {
      failure_timer = null;
      const pc = session.peer;
      if (pc && (pc.connectionState === 'failed' || pc.iceConnectionState === 'failed')) on_connection_state('failed');
    }, PICKER_GRACE_MS);
    return;
  }
  const pc = session.peer;
  if (pc && !ice_restart_pending) {
    ice_restart_pending = true;
    console.warn('[WebRTC] ICE failed, attempting ICE Restart...');
    pc.restartIce();
    restart_verdict_timer = clear(restart_verdict_timer);
    restart_verdict_timer = setTimeout(() => {
      restart_verdict_timer = null;
      ice_restart_pending = false;
      // Only a connection that is up again counts as restored: one still "connecting" (a call
      // whose set-up timed out) would otherwise hang on "Connecting..." for good.
      const now = session.peer;
      if (!now || !(now.connectionState === 'connected' || ice_connected(now))) {
        console.warn('[WebRTC] ICE Restart failed after 10s, showing error.');
        show_failure_notice();
      } else {
        console.log('[WebRTC] ICE Restart succeeded, connection restored.');
      }
    }, RESTART_VERDICT_MS);
    return;
  }
  show_failure_notice();
}

function on_disconnected(): void {
  grace_timer = clear(grace_timer);
  grace_timer = setTimeout(
    () => {
      grace_timer = null;
      const pc = session.peer;
      if (pc && (pc.connectionState === 'connected' || ice_connected(pc))) {
        on_connection_state('connected');
      } else if (any_channel_open()) {
        console.warn(
          '[WebRTC] ICE disconnected but a DataChannel is still open; keeping the session and rebuilding media transport.',
        );
        rebuild_transport('ICE disconnected while DataChannel remained open');
      } else {
        if (session.peer) close_peer('connection lost');
        reset_session_ui();
      }
    },
    picker_open() ? PICKER_GRACE_MS : GRACE_MS,
  );
}

export function on_connection_state(state: string): void {
  if (['connected', 'failed', 'disconnected', 'closed'].includes(state)) cancel_setup_timer();
  const key = LABELS[state];
  if (key) set_label(key);

  if (state === 'connected') {
    const button = document.getElementById('btn-connect') as HTMLButtonElement | null;
    if (button) button.disabled = false;
    const target = session.target_id;
    if (target && target !== 'manual') {
      const pin = document.getElementById('access-pin-input') as HTMLInputElement | null;
      hooks.upsert_device(target, pin?.value ?? '');
    }
    if (session.connected_at === 0) session.connected_at = Date.now();
    failure_timer = clear(failure_timer);
    grace_timer = clear(grace_timer);
    set_view_filter('none');
    ensure_file_channels();
    return;
  }
  if (state === 'failed' || state === 'disconnected' || state === 'closed') {
    release_privacy_mode();
    set_view_filter('grayscale(100%) opacity(50%)', 'filter 0.5s ease');
  }
  if (state === 'failed') {
    // A failed connection has its own verdict; the grace of an earlier "disconnected" would
    // otherwise call the host again behind the failure notice's back.
    grace_timer = clear(grace_timer);
    on_failed();
  }
  else if (state === 'disconnected') on_disconnected();
  else if (state === 'closed') {
    if (session.peer) close_peer('connection closed');
    reset_session_ui();
  }
}
