// The host role of the desktop program's page: it lets a viewer in only with the unattended
// password, tells the viewer of a locked host to log in, gets the answer from the host process and
// carries the viewer's candidates to it, relays host candidates the host process could not send,
// and answers the authorised viewer's log request. (An offline pairing's input packets go to the
// host process through input_relay.ts.)
//
// Its state is its own: an offer changes it only once its password matched, so an offer from
// anyone else can neither touch the viewer's call nor take over a session let in before.
import { get_my_id } from '../base/device_id';
import { is_desktop_app } from '../base/env';
import { invoke } from '../base/ipc';
import { t } from '../i18n/locale';
import { load_custom_turn_servers } from '../base/ice_servers';
import { log_line_texts } from '../log/log_overlay';
import { show_toast } from '../base/toast';
import { msg, REJECT_BROWSER_HOST, REJECT_INVALID_PASSWORD, type ReceivedSessionId } from '../signaling/messages';
import { send_signaling } from '../signaling/send';

export const REMOTE_LOG_LINES = 35;
// Candidates held for one offer: a viewer sends a few dozen at most.
export const HELD_CANDIDATE_LIMIT = 256;

interface OfferAttempt {
  viewer: string;
  session_id: ReceivedSessionId;
  held: string[];
}

interface HostRole {
  viewer_id: string | null;
  offer_session_id: ReceivedSessionId;
  answer_ready: boolean;
  pending: string[];
  authorised_viewer_id: string | null;
}

const host: HostRole = {
  viewer_id: null,
  offer_session_id: undefined,
  answer_ready: false,
  pending: [],
  authorised_viewer_id: null,
};

// Offers whose password is being checked, by sender; their candidates wait here until the check ends.
const attempts = new Map<string, OfferAttempt>();

export function host_viewer_id(): string | null {
  return host.viewer_id;
}

function non_empty(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

// A candidate's session id fits a session when either is missing or both are equal.
export function session_fits(candidate_sid: unknown, current: unknown): boolean {
  const got = non_empty(candidate_sid);
  const have = non_empty(current);
  return got === null || have === null || got === have;
}

function error_text(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

async function reject(viewer: string, message: string, warning: string): Promise<void> {
  try {
    await send_signaling(msg.error(viewer, message));
  } catch (err) {
    console.warn(warning, err);
  }
}

async function password_matches(viewer: string, pin: unknown): Promise<boolean> {
  if (typeof pin !== 'string' || pin === '') return false;
  try {
    // The host makes the viewer's own wrong guesses, not anyone else's, slow it down.
    return (await invoke<boolean>('verify_static_password', { password: pin, viewerId: viewer })) === true;
  } catch (err) {
    console.warn('驗證無人值守密碼時發生錯誤:', err);
    return false;
  }
}

async function ask_locked_viewer_to_log_in(viewer: string): Promise<void> {
  try {
    const result = await invoke<{ locked?: unknown; platform?: unknown }>('check_host_screen_locked');
    if (result?.locked !== true) return;
    const platform = typeof result.platform === 'string' && result.platform ? result.platform : 'desktop';
    await invoke('wake_display').catch(() => undefined);
    const reason = platform === 'macos' ? 'macos_locked_password_supported' : 'windows_locked_password_supported';
    await send_signaling(msg.login_required(viewer, reason, platform));
    console.log(
      `[WebRTC] Host is locked (${platform}); display wake requested and login_required sent, proceeding with WebRTC streaming.`,
    );
  } catch (err) {
    console.warn('[WebRTC] Unable to check host lock state; continuing with normal session setup:', err);
  }
}

async function pass_to_host(candidate: string, warning: string): Promise<void> {
  if (candidate === '' || candidate === 'null') return;
  try {
    await invoke('add_ice_candidate_to_native', { candidateStr: candidate });
  } catch (err) {
    console.warn(warning, err);
  }
}

export async function handle_offer_as_host(
  viewer: string,
  sdp: string,
  pin: unknown,
  session_id: ReceivedSessionId,
): Promise<void> {
  if (!is_desktop_app()) {
    console.warn('[WebRTC] Browser client cannot act as host; rejecting incoming offer.');
    await reject(viewer, REJECT_BROWSER_HOST, '[Signaling] 發送拒絕連線訊息失敗:');
    return;
  }
  const attempt: OfferAttempt = { viewer, session_id, held: [] };
  attempts.set(viewer, attempt);

  const matched = await password_matches(viewer, pin);
  const current = attempts.get(viewer) === attempt;
  if (current) attempts.delete(viewer);
  if (!matched) {
    console.warn(t('log_webrtc_pwd_mismatch'));
    await reject(viewer, REJECT_INVALID_PASSWORD, '[Signaling] 發送密碼錯誤拒絕訊息失敗:');
    return;
  }
  // A newer offer from the same viewer is under way: that one goes on.
  if (!current) return;

  host.viewer_id = viewer;
  host.offer_session_id = session_id;
  host.answer_ready = false;
  host.pending = attempt.held;
  host.authorised_viewer_id = viewer;

  await ask_locked_viewer_to_log_in(viewer);

  try {
    console.log('[WebRTC] 交由 Native 處理遠端 Offer...');
    const answer = await invoke<string>('handle_remote_offer_as_host', {
      offerSdp: sdp,
      turnServers: load_custom_turn_servers(),
      remoteId: viewer,
    });
    try {
      await send_signaling(msg.answer(viewer, answer, session_id));
    } catch (err) {
      console.warn('[Signaling] 發送 Answer 失敗:', err);
    }
    console.log(`[WebRTC] Native Answer 已回傳給 ${viewer}`);
    // Another viewer's offer was let in meanwhile: its candidates are its own.
    if (host.viewer_id !== viewer || host.offer_session_id !== session_id) return;
    host.answer_ready = true;
    while (host.pending.length > 0 && host.viewer_id === viewer) {
      const candidate = host.pending.shift() as string;
      await pass_to_host(candidate, '[WebRTC] 從佇列傳遞 ICE Candidate 給 Native 失敗:');
    }
  } catch (err) {
    // The host's page may be unattended: a blocking alert would stop all signaling until someone
    // clicks it, so the failure is shown as a notice and logged.
    console.error('[WebRTC] handle_remote_offer_as_host 發生嚴重錯誤:', err);
    show_toast(t('alert_handle_remote_offer_failed') + error_text(err), 5000);
  }
}

// Whether an "ice" message belongs to the host role: it comes from the viewer let in last (or one
// whose offer is being checked) and fits that offer's session.
export function host_claims_candidate(source: unknown, session_id: unknown): boolean {
  if (typeof source !== 'string') return false;
  if (source === host.viewer_id && session_fits(session_id, host.offer_session_id)) return true;
  const attempt = attempts.get(source);
  return !!attempt && session_fits(session_id, attempt.session_id);
}

// Whether the host role's current offer has this session id exactly.
export function host_session_is(session_id: unknown): boolean {
  return non_empty(session_id) !== null && non_empty(session_id) === non_empty(host.offer_session_id);
}

function hold(list: string[], candidate: string): void {
  if (list.length < HELD_CANDIDATE_LIMIT) list.push(candidate);
}

// The host path of a viewer's candidate (a JSON text or an object).
export async function host_candidate(source: string, session_id: unknown, raw: unknown): Promise<void> {
  const text = typeof raw === 'string' ? raw : JSON.stringify(raw);
  if (source === host.viewer_id && session_fits(session_id, host.offer_session_id)) {
    if (!host.answer_ready) {
      hold(host.pending, text);
      return;
    }
    await pass_to_host(text, '[WebRTC] 無法將 ICE Candidate 傳遞給 Native:');
    return;
  }
  const attempt = attempts.get(source);
  if (attempt && session_fits(session_id, attempt.session_id)) hold(attempt.held, text);
}

// A candidate the host process could not send to its viewer itself.
export async function relay_native_candidate(payload: unknown): Promise<void> {
  console.log('[WebRTC] 攔截到 Native 產生的 ICE Candidate, 準備透過信令通道轉發');
  if (!host.viewer_id) return;
  const text = typeof payload === 'string' ? payload : JSON.stringify(payload);
  try {
    await send_signaling(msg.relay_ice(host.viewer_id, text));
  } catch (err) {
    console.warn('[Signaling] 轉發 Native ICE Candidate 失敗:', err);
  }
}

export async function answer_log_request(source: unknown): Promise<void> {
  if (typeof source !== 'string' || source !== host.authorised_viewer_id) return;
  const logs = log_line_texts().slice(-REMOTE_LOG_LINES);
  try {
    await send_signaling(msg.custom_response_logs(source, get_my_id(), logs));
  } catch (err) {
    console.warn('[Signaling] 發送遠端日誌回覆失敗:', err);
  }
}
