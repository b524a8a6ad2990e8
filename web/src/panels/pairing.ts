// Offline pairing: two pages connect without the signaling server by carrying the whole SDP (all
// candidates gathered) from one to the other by hand, the offer also as a QR code. The connection
// carries input, clipboard and files on data channels; the answering side passes the input packets
// to its own host process. In the desktop program an offer is applied only once the local user
// agrees, since it hands the other side this computer's mouse and keyboard without the unattended
// password.
import { is_desktop_app } from '../base/env';
import { ice_servers } from '../base/ice_servers';
import { t } from '../i18n/locale';
import { hooks } from '../call/hooks';
import { CallAttempt, current_call, MANUAL_TARGET } from '../call/attempt';
import { bind_incoming_channel, create_clipboard_channel, create_input_channels } from '../call/channels';
import { create_file_channels } from '../call/file_channels';
import { on_connection_state } from '../call/connection_state';
import { close_peer } from '../call/end';
import { writeLocalClipboard } from '../base/local_clipboard';
import { draw_sdp_qr } from './sdp_qr';

function error_text(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

// A new connection for the pairing, as the current call. A pairing is a call like the others: the
// call or pairing before it is closed, connected or not, so its channels carry nothing more (its
// input no longer reaches this machine's host, its files and clipboard no longer arrive), and
// whatever was pending for it ends. Events of a connection that is no longer the current one change
// nothing.
function new_pairing_peer(on_gathered: (pc: RTCPeerConnection) => void): CallAttempt {
  close_peer('replaced by an offline pairing');
  hooks.reset_input_counters();

  const pc = new RTCPeerConnection({ iceServers: ice_servers() });
  const pairing = new CallAttempt(pc, MANUAL_TARGET, null, '');
  pairing.make_current();
  pc.onicecandidate = pairing.acting((event: RTCPeerConnectionIceEvent) => {
    if (event.candidate === null) on_gathered(pc);
  });
  pc.onconnectionstatechange = pairing.acting(() => {
    console.log(t('log_webrtc_state'), pc.connectionState);
    on_connection_state(pairing, pc.connectionState);
  });
  pc.ondatachannel = pairing.acting((event: RTCDataChannelEvent) =>
    bind_incoming_channel(pairing, event.channel, () => on_connection_state(pairing, 'closed')),
  );
  return pairing;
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

function create_pairing_channels(pairing: CallAttempt): void {
  create_input_channels(pairing);
  create_file_channels(pairing);
  create_clipboard_channel(pairing);
}

export async function generate_offer(): Promise<void> {
  try {
    const pairing = new_pairing_peer((gathered) => {
      const sdp = show_local_sdp(gathered);
      void draw_sdp_qr(sdp);
      alert(t('alert_sdp_success'));
    });
    create_pairing_channels(pairing);
    const pc = pairing.pc;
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
    const current = current_call()?.pc;
    if (current && current.localDescription?.type === 'offer') {
      await current.setRemoteDescription({ type: 'answer', sdp: text });
      alert(t('alert_sdp_applied'));
      return;
    }
    if (is_desktop_app() && !confirm(t('confirm_offline_offer'))) return;
    const { pc } = new_pairing_peer((gathered) => {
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
