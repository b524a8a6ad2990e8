// What each incoming signaling message may do, as a table: who may send it, when it counts, and
// where it goes. A viewer-path message counts only from the device being called (its "source" is
// the call's target), so no other device can answer, feed candidates to, prompt or refuse a call
// in progress; an offer always goes to the host role, which checks its password itself.
import { call_in_progress, current_call, current_session_id } from './call/attempt';
import { on_signaling_message, type SignalingMessage } from './signaling/dispatch';
import { apply_answer, add_remote_candidate } from './call/answer';
import {
  answer_log_request,
  handle_offer_as_host,
  host_candidate,
  host_claims_candidate,
  host_session_is,
} from './host/bridge';
import {
  login_target,
  remember_prompt,
  show_host_login_dialog,
  show_login_result,
} from './call/host_login';
import { show_remote_logs } from './panels/remote_logs_display';
import { show_connect_notice } from './dashboard/connect_notice';
import type { ReceivedSessionId } from './signaling/messages';

// Who may send a message of this type:
//  any:                   any device (the handler checks further);
//  called_host:           the device the viewer is calling;
//  called_host_or_server: the same, or a message without "source" (the signaling server's own, or
//                         one the host process passed on without it) while a call is in progress;
//  login_target:          the host that asked for the login.
export type Sender = 'any' | 'called_host' | 'called_host_or_server' | 'login_target';

export interface Route {
  sender: Sender;
  // Only while the viewer is calling or showing a host.
  during_call?: boolean;
  // Dropped when its "sessionId" names another call than the current one.
  session_checked?: boolean;
  handle: (m: SignalingMessage) => void | Promise<void>;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

function empty_candidate(candidate: unknown): boolean {
  return candidate === undefined || candidate === null || candidate === 'null' || candidate === '';
}

function stale(kind: 'answer' | 'ICE', m: SignalingMessage): boolean {
  const id = m.sessionId;
  const current = current_session_id();
  if (typeof id !== 'string' || id === '' || current === '' || id === current) return false;
  console.warn(`[WebRTC] Ignoring stale ${kind} for session ${id}; current=${current}`);
  return true;
}

// A candidate goes to the host role when it comes from the viewer that role let in (or one whose
// offer is being checked) and fits that offer; to the viewer's own call when it comes from the host
// being called. Host candidates carry no session id, so an exact session match settles the one case
// where the same device is both.
async function route_candidate(m: SignalingMessage): Promise<void> {
  if (empty_candidate(m.candidate)) return;
  const source = m.source;
  const call = current_call();
  const for_viewer = call !== null && typeof source === 'string' && source === call.target;
  const for_host = host_claims_candidate(source, m.sessionId);
  if (for_host && (!for_viewer || host_session_is(m.sessionId))) {
    await host_candidate(source as string, m.sessionId, m.candidate);
    return;
  }
  if (!for_viewer) return;
  if (stale('ICE', m)) return;
  await add_remote_candidate(m.candidate);
}

export const ROUTES: Readonly<Record<string, Route>> = {
  offer: {
    sender: 'any',
    handle: (m) => handle_offer_as_host(text(m.source), text(m.sdp), m.pin, m.sessionId as ReceivedSessionId),
  },
  answer: {
    sender: 'called_host',
    session_checked: true,
    handle: (m) => apply_answer(text(m.sdp)),
  },
  ice: { sender: 'any', handle: route_candidate },
  login_required: {
    sender: 'called_host',
    during_call: true,
    handle: (m) => {
      remember_prompt(text(m.source));
      current_call()?.cancel('setup');
      show_host_login_dialog(m);
    },
  },
  login_result: { sender: 'login_target', handle: (m) => show_login_result(m) },
  custom_request_logs: { sender: 'any', handle: (m) => answer_log_request(m.source) },
  custom_response_logs: { sender: 'any', handle: (m) => show_remote_logs(m.logs) },
  error: {
    sender: 'called_host_or_server',
    handle: (m) => {
      const message = m.message;
      console.error('[Signaling] 伺服器錯誤:', message);
      if (typeof message !== 'string') return;
      if (message === 'Target offline') show_connect_notice('err_target_offline');
      else if (message.includes('Connection rejected')) show_connect_notice('err_rejected');
    },
  },
};

function called_host(): string | null {
  return current_call()?.target ?? null;
}

export function sender_allowed(route: Route, m: SignalingMessage): boolean {
  const source = m.source;
  switch (route.sender) {
    case 'any':
      return true;
    case 'called_host':
      return typeof source === 'string' && source !== '' && source === called_host();
    case 'called_host_or_server':
      if (source === undefined || source === null) return call_in_progress();
      return typeof source === 'string' && source === called_host();
    case 'login_target':
      return typeof source === 'string' && source !== '' && source === login_target();
  }
}

export async function route_message(type: string, m: SignalingMessage): Promise<void> {
  const route = ROUTES[type];
  if (!route) return;
  if (!sender_allowed(route, m)) {
    console.warn(`[Signaling] Ignoring ${type} from ${String(m.source ?? 'the server')}: not the device being called`);
    return;
  }
  if (route.during_call && !call_in_progress()) {
    console.warn(`[Signaling] Ignoring ${type}: no call in progress`);
    return;
  }
  if (route.session_checked && stale(type === 'answer' ? 'answer' : 'ICE', m)) return;
  await route.handle(m);
}

export function install_signaling_routes(): void {
  for (const type of Object.keys(ROUTES)) on_signaling_message(type, (m) => route_message(type, m));
}
