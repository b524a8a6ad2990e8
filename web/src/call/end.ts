// Ending a call: `close_peer` tells the host why (on the system-control channel) and closes the
// connection; `reset_session_ui` brings back the dashboard.
import { t } from '../i18n/locale';
import { hooks } from './hooks';
import { session } from './session';
import { control, send_control } from './system_control';
import { clear_file_channels, reset_recovery_watch } from './file_channels';
import { reset_media_elements } from './media';
import { cancel_failure_timers, cancel_grace_timer } from './connection_state';
import { reset_rebuild_clock } from './rebuild';
import { cancel_setup_timer } from './start';

export function close_peer(reason: string): void {
  console.log(`[WebRTC] Disconnecting current PeerConnection: ${reason}`);
  hooks.on_peer_closing();
  try {
    send_control(control.session_disconnect(reason));
  } catch (err) {
    console.warn('[WebRTC] Failed to notify host before disconnect:', err);
  }
  const pc = session.peer;
  session.peer = null;
  try {
    pc?.close();
  } catch (err) {
    console.warn('[WebRTC] Error closing peerConnection:', err);
  }
  // A verdict on the connection just closed would judge the next one.
  cancel_failure_timers();
  session.input_control_channel = null;
  session.input_unreliable_channel = null;
  session.clipboard_channel = null;
  session.system_control_channel = null;
  clear_file_channels();
  session.pending_remote_candidates = [];
  session.session_id = '';
  reset_media_elements();
}

function show(id: string, display: string): void {
  const el = document.getElementById(id);
  if (el) el.style.display = display;
}

export function reset_session_ui(): void {
  session.remote_os = '';
  session.session_id = '';
  session.target_id = null;
  session.access_password = null;
  reset_recovery_watch();
  reset_rebuild_clock();
  cancel_grace_timer();
  cancel_setup_timer();
  hooks.on_session_ui_reset();

  const button = document.getElementById('btn-connect') as HTMLButtonElement | null;
  if (button) button.disabled = false;
  const label = document.getElementById('txt-btn-connect');
  if (label) label.textContent = t('btn_connect');

  show('remote-video-container', 'none');
  const video = document.getElementById('remote-video') as HTMLVideoElement | null;
  if (video) {
    video.srcObject = null;
    video.style.objectFit = 'contain';
    video.style.width = '100%';
    video.style.height = '100%';
  }
  const dashboard = document.querySelector<HTMLElement>('.glass-container');
  if (dashboard) dashboard.style.display = 'flex';

  for (const id of ['mobile-control-orb', 'session-toolbar', 'toolbar-actions', 'shortcuts-dropdown']) show(id, 'none');
  const dock = document.getElementById('control-dock-panel');
  if (dock) {
    dock.style.maxHeight = '0px';
    dock.style.opacity = '0';
    dock.style.pointerEvents = 'none';
    dock.style.transform = 'translateY(-10px)';
  }
  const arrow = document.getElementById('control-toggle-arrow');
  if (arrow) {
    arrow.textContent = '▼';
    arrow.style.transform = 'rotate(0deg)';
  }
}
