// The viewer's call: the offering peer connection with its channels and receive-only media, the
// trickled offer, the answer and the host's candidates. The state machine that follows the call is
// connection_state.ts; channels are bound in channels.ts and file_channels.ts.
import { is_desktop_app } from '../app/env';
import { t } from '../i18n/locale';
import { ice_servers } from '../app/ice_servers';
import { hooks } from './hooks';
import { session } from './session';
import { candidate_text, msg } from '../signaling/messages';
import { send_signaling } from '../signaling/send';
import { signaling_socket_open } from '../signaling/socket';
import { bind_incoming_channel, create_input_channels } from './channels';
import { create_file_channels } from './file_channels';
import { bind_system_control_channel } from './system_control';
import { on_remote_track } from './media';
import { on_connection_state } from './connection_state';
import { close_peer, reset_session_ui } from './end';

export const SETUP_TIMEOUT_MS = 15_000;
export const GATHERING_CUTOFF_MS = 4_000;

type SessionPeer = RTCPeerConnection & { __ovraSessionId?: string };

let setup_timer: ReturnType<typeof setTimeout> | null = null;
let gathering_timer: ReturnType<typeof setTimeout> | null = null;

export function cancel_setup_timer(): void {
  if (setup_timer !== null) clearTimeout(setup_timer);
  setup_timer = null;
}

function cancel_gathering_timer(): void {
  if (gathering_timer !== null) clearTimeout(gathering_timer);
  gathering_timer = null;
}

export function new_session_id(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `${Date.now()}-${Math.random()}`;
}

function error_text(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

export function create_viewer_peer(target: string, session_id: string = session.session_id): RTCPeerConnection {
  if (session.peer) close_peer('replaced by a new call');
  hooks.reset_input_counters();
  session.last_ping_at = 0;
  session.last_pong_at = 0;
  session.connected_at = 0;
  session.target_id = target;

  const pc = new RTCPeerConnection({ iceServers: ice_servers() }) as SessionPeer;
  pc.__ovraSessionId = session_id;

  pc.oniceconnectionstatechange = () => {
    const state = pc.iceConnectionState;
    console.log(`[WebRTC] ICE Connection State: ${state}`);
    if (['connected', 'completed', 'failed', 'disconnected', 'closed'].includes(state)) cancel_setup_timer();
    if (state === 'failed') on_connection_state('failed');
  };
  pc.onicegatheringstatechange = () => {
    const state = pc.iceGatheringState;
    console.log(`[WebRTC] ICE Gathering State: ${state}`);
    if (state === 'gathering') {
      cancel_gathering_timer();
      gathering_timer = setTimeout(() => {
        gathering_timer = null;
        if (pc.iceGatheringState === 'complete' || session.peer !== pc || !session.target_id) return;
        console.warn('[WebRTC] ICE gathering timeout (4s), forcing end-of-candidates');
        send_signaling(msg.viewer_ice(session.target_id, 'null', session_id)).catch(() => undefined);
      }, GATHERING_CUTOFF_MS);
    } else if (state === 'complete') {
      cancel_gathering_timer();
    }
  };
  pc.onsignalingstatechange = () => console.log(`[WebRTC] Signaling State: ${pc.signalingState}`);
  pc.onnegotiationneeded = () => console.log('[WebRTC] Negotiation Needed');
  pc.onicecandidate = (event: RTCPeerConnectionIceEvent) => {
    if (session.peer !== pc) return;
    send_signaling(msg.viewer_ice(target, candidate_text(event.candidate), session_id)).catch((err) =>
      console.warn('[Signaling] 發送 ICE Candidate 失敗:', err),
    );
  };
  pc.onconnectionstatechange = () => {
    const state = pc.connectionState;
    console.log(t('log_webrtc_state'), state);
    if (['connected', 'failed', 'disconnected', 'closed'].includes(state)) cancel_setup_timer();
    on_connection_state(state);
  };
  pc.ondatachannel = (event: RTCDataChannelEvent) => bind_incoming_channel(event.channel);
  pc.ontrack = (event: RTCTrackEvent) => on_remote_track(event);

  session.peer = pc;
  return pc;
}

function create_call_channels(pc: RTCPeerConnection): void {
  create_input_channels(pc);

  const control = pc.createDataChannel('system-control', { ordered: true });
  session.system_control_channel = control;
  bind_system_control_channel(control);

  create_file_channels(pc);

  const clipboard = pc.createDataChannel('clipboard', { ordered: true });
  session.clipboard_channel = clipboard;
  hooks.bind_clipboard_channel(clipboard);
}

export async function startCall(target: string, password: string): Promise<void> {
  if (!is_desktop_app() && !signaling_socket_open()) {
    alert(t('err_signaling_offline'));
    reset_session_ui();
    return;
  }
  try {
    session.access_password = password;
    session.session_id = new_session_id();
    const session_id = session.session_id;
    const pc = create_viewer_peer(target, session_id);
    create_call_channels(pc);
    pc.addTransceiver('video', { direction: 'recvonly' });
    pc.addTransceiver('audio', { direction: 'recvonly' });
    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    await send_signaling(msg.offer(target, password, pc.localDescription?.sdp ?? offer.sdp ?? '', session_id));

    cancel_setup_timer();
    setup_timer = setTimeout(() => {
      setup_timer = null;
      const peer = session.peer;
      if (peer && peer.connectionState !== 'connected' && !['connected', 'completed'].includes(peer.iceConnectionState)) {
        console.warn('[WebRTC] 連線逾時 (15秒未成功建立)');
        on_connection_state('failed');
      }
    }, SETUP_TIMEOUT_MS);
  } catch (err) {
    console.error('[WebRTC] startCall 嚴重錯誤:', err);
    alert(t('alert_connect_failed') + error_text(err));
    // A call that could not be offered leaves no connection behind.
    if (session.peer) close_peer('call set-up failed');
    reset_session_ui();
  }
  console.log(t('log_webrtc_offer_sent'), target);
}

// The host's answer, once the dispatcher has checked its sender and session.
export async function apply_answer(sdp: string): Promise<void> {
  const pc = session.peer;
  if (!pc || pc.signalingState !== 'have-local-offer') {
    console.warn(`[WebRTC] Ignoring answer while signalingState=${pc ? pc.signalingState : 'null'}`);
    return;
  }
  try {
    await pc.setRemoteDescription({ type: 'answer', sdp });
    console.log(t('log_webrtc_answer_applied'));
    void flush_pending_ice();
  } catch (err) {
    console.error('[WebRTC] 處理 Answer 失敗:', err);
  }
}

// A host candidate as it arrived (a JSON text or an object); held until the answer is applied.
export function parse_remote_candidate(raw: unknown): RTCIceCandidateInit | null {
  let value: unknown = raw;
  if (typeof raw === 'string') {
    try {
      value = JSON.parse(raw);
    } catch {
      value = { candidate: raw };
    }
  }
  if (value === null || typeof value !== 'object') return null;
  const c = value as Record<string, unknown>;
  if (!('candidate' in c) && !('sdpMid' in c) && !('sdpMLineIndex' in c)) return null;
  return c as RTCIceCandidateInit;
}

export async function add_remote_candidate(raw: unknown): Promise<void> {
  const candidate = parse_remote_candidate(raw);
  if (!candidate) return;
  const pc = session.peer;
  if (pc && pc.remoteDescription) {
    try {
      await pc.addIceCandidate(candidate);
    } catch (err) {
      console.warn('[WebRTC] 無法加入 ICE Candidate:', err);
    }
    return;
  }
  session.pending_remote_candidates.push(candidate);
}

export async function flush_pending_ice(): Promise<void> {
  const pc = session.peer;
  if (!pc || !pc.remoteDescription) return;
  while (session.pending_remote_candidates.length > 0 && session.peer === pc) {
    const candidate = session.pending_remote_candidates.shift() as RTCIceCandidateInit;
    try {
      await pc.addIceCandidate(candidate);
    } catch (err) {
      console.warn('[WebRTC] 從佇列加入 ICE Candidate 失敗:', err);
    }
  }
}
