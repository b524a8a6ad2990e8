// The viewer's call: the offering peer connection with its channels and receive-only media and the
// trickled offer, made as one record (attempt.ts) per call. The record is current from its first
// moment, so the dispatcher judges answers and candidates by its session id at once. The state
// machine that follows the call is connection_state.ts; the answer and the host's candidates are
// answer.ts's.
import { is_desktop_app } from '../base/env';
import { t } from '../i18n/locale';
import { ice_servers } from '../base/ice_servers';
import { hooks } from './hooks';
import { CallAttempt, type RebuildClock } from './attempt';
import { candidate_text, msg } from '../signaling/messages';
import { send_signaling } from '../signaling/send';
import { signaling_socket_open } from '../signaling/socket';
import { bind_incoming_channel, create_clipboard_channel, create_input_channels } from './channels';
import { create_file_channels } from './file_channels';
import { bind_system_control_channel } from './system_control';
import { on_remote_track } from './media';
import { on_connection_state } from './connection_state';
import { close_peer, end_call, reset_session_ui } from './end';

// A call not connected 15 s after it started takes the failure path: an ICE restart judged 10 s
// later, then the failure notice. The notice thus comes within 25 s, before the host gives up on
// its side after 30 s.
export const SETUP_TIMEOUT_MS = 15_000;
export const GATHERING_CUTOFF_MS = 4_000;

type SessionPeer = RTCPeerConnection & { __ovraSessionId?: string };

export function new_session_id(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `${Date.now()}-${Math.random()}`;
}

function error_text(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

function bind_peer_events(call: CallAttempt): void {
  const pc = call.pc;
  const { target, session_id } = call;
  pc.oniceconnectionstatechange = call.acting(() => {
    const state = pc.iceConnectionState;
    console.log(`[WebRTC] ICE Connection State: ${state}`);
    // ICE alone does not end the set-up: a path that carries its checks but not the handshake after
    // them leaves the call "connecting" with ICE connected, and only the set-up limit ends that.
    if (state === 'failed') on_connection_state(call, 'failed');
  });
  pc.onicegatheringstatechange = call.acting(() => {
    const state = pc.iceGatheringState;
    console.log(`[WebRTC] ICE Gathering State: ${state}`);
    if (state === 'gathering') {
      call.after('gathering', GATHERING_CUTOFF_MS, () => {
        if (pc.iceGatheringState === 'complete') return;
        console.warn('[WebRTC] ICE gathering timeout (4s), forcing end-of-candidates');
        send_signaling(msg.viewer_ice(target, 'null', session_id)).catch(() => undefined);
      });
    } else if (state === 'complete') {
      call.cancel('gathering');
    }
  });
  pc.onsignalingstatechange = call.acting(() => console.log(`[WebRTC] Signaling State: ${pc.signalingState}`));
  pc.onnegotiationneeded = call.acting(() => console.log('[WebRTC] Negotiation Needed'));
  pc.onicecandidate = call.acting((event: RTCPeerConnectionIceEvent) => {
    send_signaling(msg.viewer_ice(target, candidate_text(event.candidate), session_id)).catch((err) =>
      console.warn('[Signaling] 發送 ICE Candidate 失敗:', err),
    );
  });
  pc.onconnectionstatechange = call.acting(() => {
    const state = pc.connectionState;
    console.log(t('log_webrtc_state'), state);
    on_connection_state(call, state);
  });
  pc.ondatachannel = call.acting((event: RTCDataChannelEvent) =>
    bind_incoming_channel(call, event.channel, () => on_connection_state(call, 'closed')),
  );
  pc.ontrack = call.acting((event: RTCTrackEvent) => on_remote_track(call, event));
}

// A new call to `target`, current at once; the call before it is closed. `clock`: the rebuild
// throttle handed on by a rebuild (a call from the dashboard starts its own).
export function create_viewer_peer(target: string, password: string, session_id: string, clock?: RebuildClock): CallAttempt {
  close_peer('replaced by a new call');
  hooks.reset_input_counters();
  const pc = new RTCPeerConnection({ iceServers: ice_servers() }) as SessionPeer;
  pc.__ovraSessionId = session_id;
  const call = new CallAttempt(pc, target, password, session_id, clock);
  call.rebuilt = clock !== undefined;
  call.make_current();
  bind_peer_events(call);
  return call;
}

function create_call_channels(call: CallAttempt): void {
  create_input_channels(call);
  const control = call.pc.createDataChannel('system-control', { ordered: true });
  call.channels.system_control = control;
  call.watch_host_messages(control);
  bind_system_control_channel(call, control);
  create_file_channels(call);
  create_clipboard_channel(call);
}

// The call's set-up limit, running from its first moment (an offer whose sending never returns is
// covered too) until the connection reports "connected"; it ends with the call's record.
function start_setup_limit(call: CallAttempt): void {
  call.after('setup', SETUP_TIMEOUT_MS, () => {
    if (call.pc.connectionState === 'connected') return;
    console.warn('[WebRTC] 連線逾時 (15秒未成功建立)');
    on_connection_state(call, 'failed');
  });
}

// Thrown when a newer call has replaced this one while it was being set up: it stops quietly.
class Replaced extends Error {}

function still_current(call: CallAttempt): void {
  if (!call.is_current()) throw new Replaced();
}

export async function startCall(target: string, password: string, clock?: RebuildClock): Promise<void> {
  if (!is_desktop_app() && !signaling_socket_open()) {
    alert(t('err_signaling_offline'));
    reset_session_ui();
    return;
  }
  let call: CallAttempt | null = null;
  try {
    call = create_viewer_peer(target, password, new_session_id(), clock);
    start_setup_limit(call);
    const pc = call.pc;
    create_call_channels(call);
    pc.addTransceiver('video', { direction: 'recvonly' });
    pc.addTransceiver('audio', { direction: 'recvonly' });
    const offer = await pc.createOffer();
    still_current(call);
    await pc.setLocalDescription(offer);
    still_current(call);
    await send_signaling(msg.offer(target, password, pc.localDescription?.sdp ?? offer.sdp ?? '', call.session_id));
  } catch (err) {
    // A call replaced while it was being set up leaves the newer one alone: its connection is
    // closed already, and its failure (a closed connection refuses the next step) is no news.
    if (err instanceof Replaced || (call && !call.is_current())) {
      console.log(`[WebRTC] A call replaced during its set-up stopped: ${error_text(err)}`);
      return;
    }
    console.error('[WebRTC] startCall 嚴重錯誤:', err);
    alert(t('alert_connect_failed') + error_text(err));
    // A call that could not be offered leaves no connection behind.
    end_call('call set-up failed');
  }
  console.log(t('log_webrtc_offer_sent'), target);
}

