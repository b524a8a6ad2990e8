// The host's answer and candidates for the current call, once the dispatcher has checked their
// sender and session: the answer is applied in "have-local-offer", candidates that come before it
// are held by the call and added in arrival order once it is in place.
import { t } from '../i18n/locale';
import { current_call, type CallAttempt } from './attempt';

export async function apply_answer(sdp: string): Promise<void> {
  const call = current_call();
  const pc = call?.pc;
  if (!call || !pc || pc.signalingState !== 'have-local-offer') {
    console.warn(`[WebRTC] Ignoring answer while signalingState=${pc ? pc.signalingState : 'null'}`);
    return;
  }
  try {
    await pc.setRemoteDescription({ type: 'answer', sdp });
  } catch (err) {
    console.error('[WebRTC] 處理 Answer 失敗:', err);
    return;
  }
  if (!call.is_current()) return;
  console.log(t('log_webrtc_answer_applied'));
  void flush_pending_ice(call);
}

// A host candidate as it arrived (a JSON text or an object); null when it names no candidate.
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
  const call = current_call();
  if (!candidate || !call) return;
  if (call.pc.remoteDescription) {
    try {
      await call.pc.addIceCandidate(candidate);
    } catch (err) {
      console.warn('[WebRTC] 無法加入 ICE Candidate:', err);
    }
    return;
  }
  call.pending_remote_candidates.push(candidate);
}

export async function flush_pending_ice(call: CallAttempt): Promise<void> {
  const pc = call.pc;
  if (!pc.remoteDescription) return;
  while (call.pending_remote_candidates.length > 0 && call.is_current()) {
    const candidate = call.pending_remote_candidates.shift() as RTCIceCandidateInit;
    try {
      await pc.addIceCandidate(candidate);
    } catch (err) {
      console.warn('[WebRTC] 從佇列加入 ICE Candidate 失敗:', err);
    }
  }
}
