// Ending a call: `close_peer` disposes the current call's record (its timers and watches stop, the
// host is told why on the system-control channel, the connection closes) and stops the remote media;
// `reset_session_ui` brings back the dashboard.
import { t } from '../i18n/locale';
import { hooks } from './hooks';
import { current_call } from './attempt';
import { control, send_control } from './system_control';
import { reset_media_elements } from './media';

export function close_peer(reason: string): void {
  const call = current_call();
  if (!call) return;
  console.log(`[WebRTC] Disconnecting current PeerConnection: ${reason}`);
  hooks.on_peer_closing();
  try {
    send_control(control.session_disconnect(reason), call);
  } catch (err) {
    console.warn('[WebRTC] Failed to notify host before disconnect:', err);
  }
  call.close();
  reset_media_elements();
}

// A page that goes away (the desktop program quitting, the browser tab closed) ends its call, so the
// host hears the viewer leave at once instead of holding its session for the next caller to close.
export function end_call_when_page_goes(): void {
  window.addEventListener('pagehide', () => close_peer('page closed'));
}

// Closes the current call, if any, and brings back the dashboard.
export function end_call(reason: string): void {
  close_peer(reason);
  reset_session_ui();
}

function show(id: string, display: string): void {
  const el = document.getElementById(id);
  if (el) el.style.display = display;
}

// The dashboard again. A call still current is closed first: the dashboard shows no call.
export function reset_session_ui(): void {
  close_peer('session ended');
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
