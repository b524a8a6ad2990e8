// What the page does as a call's connection changes state: the connect button's label, the greyed
// session view, a grace period after "disconnected", an ICE restart with a 10 s verdict after
// "failed", and the failure notice. A file picker that is open lengthens the waits, since the
// browser may hold the page while it is shown. Every wait is a timer of the call's record, so it
// ends with the call.
import { invoke } from '../base/ipc';
import { t } from '../i18n/locale';
import { hooks } from './hooks';
import { ice_connected, is_open, MANUAL_TARGET, type CallAttempt } from './attempt';
import { ensure_file_channels } from './file_channels';
import { request_rebuild } from './rebuild_request';
import { end_call } from './end';
import { start_input_health_monitor } from './health';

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

function picker_open(): boolean {
  return window.__fileTransferPickerActive === true;
}

function set_label(key: string): void {
  const label = document.getElementById('txt-btn-connect');
  if (label) label.textContent = t(key);
}

function any_channel_open(call: CallAttempt): boolean {
  const c = call.channels;
  return [
    c.input_control,
    c.input_unreliable,
    c.system_control,
    c.legacy_transfer,
    c.transfer_control,
    c.clipboard,
    ...c.transfer_data_lanes,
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

function cancel_failure_timers(call: CallAttempt): void {
  call.cancel('failure');
  call.cancel('restart_verdict');
  call.ice_restart_pending = false;
}

// The call is lost: tell the user, point at relay mode, end the call and show the dashboard.
export function show_failure_notice(call: CallAttempt): void {
  cancel_failure_timers(call);
  alert(t('err_rtc_failed'));
  const relay = document.getElementById('btn-fix-network');
  if (relay && relay.style.display !== 'none') {
    relay.classList.add('pulse-highlight');
    setTimeout(() => relay.classList.remove('pulse-highlight'), PULSE_MS);
  }
  end_call('connection failed');
}

function on_failed(call: CallAttempt): void {
  const pc = call.pc;
  // The picker's wait keeps a call that was up; one that never connected has nothing to keep.
  if (picker_open() && call.connected_at > 0) {
    call.after('failure', PICKER_GRACE_MS, () => {
      if (pc.connectionState === 'failed' || pc.iceConnectionState === 'failed') on_connection_state(call, 'failed');
    });
    return;
  }
  if (!call.ice_restart_pending) {
    call.ice_restart_pending = true;
    console.warn('[WebRTC] ICE failed, attempting ICE Restart...');
    pc.restartIce();
    call.after('restart_verdict', RESTART_VERDICT_MS, () => {
      call.ice_restart_pending = false;
      // Only a connection that is up again counts as restored. A call that never connected needs
      // the whole connection: ICE alone, with the handshake after it still "connecting", would
      // otherwise hang on "Connecting..." for good.
      if (pc.connectionState === 'connected' || (call.connected_at > 0 && ice_connected(pc))) {
        console.log('[WebRTC] ICE Restart succeeded, connection restored.');
      } else {
        console.warn('[WebRTC] ICE Restart failed after 10s, showing error.');
        show_failure_notice(call);
      }
    });
    return;
  }
  show_failure_notice(call);
}

function on_disconnected(call: CallAttempt): void {
  const pc = call.pc;
  call.after('grace', picker_open() ? PICKER_GRACE_MS : GRACE_MS, () => {
    if (pc.connectionState === 'connected' || ice_connected(pc)) {
      on_connection_state(call, 'connected');
    } else if (any_channel_open(call)) {
      console.warn(
        '[WebRTC] ICE disconnected but a DataChannel is still open; keeping the session and rebuilding media transport.',
      );
      request_rebuild('ICE disconnected while DataChannel remained open');
    } else {
      end_call('connection lost');
    }
  });
}

// A state of the current call's connection (its handlers and its timers call this only while the
// call is current).
export function on_connection_state(call: CallAttempt, state: string): void {
  // The set-up limit ends only when the call is up: a call that fails, or drops before it ever
  // connected, is still judged by it.
  if (state === 'connected') call.cancel('setup');
  const key = LABELS[state];
  if (key) set_label(key);

  if (state === 'connected') {
    const button = document.getElementById('btn-connect') as HTMLButtonElement | null;
    if (button) button.disabled = false;
    if (call.target !== MANUAL_TARGET) {
      const pin = document.getElementById('access-pin-input') as HTMLInputElement | null;
      hooks.upsert_device(call.target, pin?.value ?? '');
    }
    if (call.connected_at === 0) call.connected_at = Date.now();
    // Watched from the moment it connects, whether or not its picture ever arrives.
    start_input_health_monitor(call);
    call.cancel('failure');
    call.cancel('grace');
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
    call.cancel('grace');
    on_failed(call);
  } else if (state === 'disconnected') {
    on_disconnected(call);
  } else if (state === 'closed') {
    end_call('connection closed');
  }
}
