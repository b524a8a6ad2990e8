// Offline pairing: two pages connect without the signaling server by carrying the whole SDP (all
// candidates gathered) from one to the other by hand, the offer also as a QR code. The connection
// carries input, clipboard and files on data channels; the answering side passes the input packets
// to its own host process. In the desktop program an offer is applied only once the local user
// agrees, since it hands the other side this computer's mouse and keyboard without the unattended
// password.
import { is_desktop_app } from '../app/env';
import { ice_servers } from '../app/ice_servers';
import { t } from '../i18n/locale';
import { hooks } from '../call/hooks';
import { session } from '../call/session';
import { bind_incoming_channel, create_input_channels } from '../call/channels';
import { create_file_channels } from '../call/file_channels';
import { on_connection_state } from '../call/connection_state';
import { close_peer } from '../call/end';
import { cancel_setup_timer } from '../call/start';
import { writeLocalClipboard } from '../app/local_clipboard';
import { draw_sdp_qr } from './sdp_qr';

export const MANUAL_TARGET = 'manual';

function error_text(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

// A new peer connection for the pairing. A previous one that never connected is closed (it could
// only linger); events of a connection that is no longer the current one change nothing.
function new_pairing_peer(on_gathered: (pc: RTCPeerConnection) => void): RTCPeerConnection {
  const previous = session.peer;
  if (previous && previous.connectionState !== 'connected') close_peer('replaced by an offline pairing');
  // A call's set-up deadline would otherwise judge the pairing.
  cancel_setup_timer();
  hooks.reset_input_counters();
  session.last_ping_at = 0;
  session.last_pong_at = 0;
  session.connected_at = 0;
  session.access_password = null;
  session.session_id = '';

  const pc = new RTCPeerConnection({ iceServers: ice_servers() });
  session.peer = pc;
  session.target_id = MANUAL_TARGET;
  pc.onicecandidate = (event: RTCPeerConnectionIceEvent) => {
    if (event.candidate === null && session.peer === pc) on_gathered(pc);
  };
  pc.onconnectionstatechange = () => {
    if (session.peer !== pc) return;
    console.log(t('log_webrtc_state'), pc.connectionState);
    on_connection_state(pc.connectionState);
  };
  pc.ondatachannel = (event: RTCDataChannelEvent) => {
    if (session.peer === pc) bind_incoming_channel(event.channel);
  };
  return pc;
}

function show_local_sdp(pc: RTCPeerConnection): string {
  const sdp = pc.localDescription?.sdp ?? '';
  const area = document.getElementById('txt-local-sdp') as HTMLTextAreaElement | null;
  if (area) {
    area.value = sdp;
    area.select();
  }
  writeLocalClipboard(sdp).catch(() => undefined);
  return sdp;
}

function create_pairing_channels(pc: RTCPeerConnection): void {
  create_input_channels(pc);

  create_file_channels(pc);

  const clipboard = pc.createDataChannel('clipboard', { ordered: true });
  session.clipboard_channel = clipboard;
  hooks.bind_clipboard_channel(clipboard);
}

export async function generate_offer(): Promise<void> {
  try {
    const pc = new_pairing_peer((gathered) => {
      const sdp = show_local_sdp(gathered);
      void draw_sdp_qr(sdp);
      alert(t('alert_sdp_success'));
    });
    create_pairing_channels(pc);
    await pc.setLocalDescription(await pc.createOffer());
  } catch (err) {
    alert(t('alert_sdp_fail') + error_text(err));
  }
}

export async function apply_remote_sdp(): Promise<void> {
  const pasted = (document.getElementById('txt-remote-sdp') as HTMLTextAreaElement | null)?.value.trim() ?? '';
  if (pasted === '') {
    alert(t('alert_sdp_empty'));
    return;
  }
  // Every SDP line ends with a line break; the webview's engine refuses a last line without one.
  const text = `${pasted}\r\n`;
  try {
    const current = session.peer;
    if (current && current.localDescription?.type === 'offer') {
      await current.setRemoteDescription({ type: 'answer', sdp: text });
      alert(t('alert_sdp_applied'));
      return;
    }
    if (is_desktop_app() && !confirm(t('confirm_offline_offer'))) return;
    const pc = new_pairing_peer((gathered) => {
      show_local_sdp(gathered);
      alert(t('alert_answer_generated'));
    });
    await pc.setRemoteDescription({ type: 'offer', sdp: text });
    await pc.setLocalDescription(await pc.createAnswer());
  } catch (err) {
    alert(t('alert_sdp_apply_fail') + error_text(err));
  }
}

export function init_offline_sdp(): void {
  const toggle = document.getElementById('chk-offline-sdp-mode') as HTMLInputElement | null;
  const panel = document.getElementById('offline-sdp-panel');
  if (toggle && panel) {
    toggle.addEventListener('change', () => {
      panel.style.display = toggle.checked ? 'flex' : 'none';
    });
  }
  document.getElementById('btn-gen-local-sdp')?.addEventListener('click', () => void generate_offer());
  document.getElementById('btn-apply-remote-sdp')?.addEventListener('click', () => void apply_remote_sdp());
}
