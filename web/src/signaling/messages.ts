// The signaling messages the page writes. Each builder lists its keys in the order peers expect;
// JSON.stringify keeps that order, leaves out undefined members and writes null as null.

export type OutgoingMessage = { readonly type: string; readonly [key: string]: unknown };

// A session id as received: null stays null, an absent key stays absent.
export type ReceivedSessionId = string | null | undefined;

export const msg = {
  login: (id: string) => ({ type: 'login', id }),
  ping: () => ({ type: 'ping' }),
  offer: (target: string, pin: string, sdp: string, sessionId: string) => ({
    type: 'offer',
    target,
    pin,
    sdp,
    sessionId,
  }),
  answer: (target: string, sdp: string, sessionId: ReceivedSessionId) => ({
    type: 'answer',
    target,
    sdp,
    sessionId,
  }),
  // A viewer's own candidate: the candidate's JSON text, or "null" at the end of gathering.
  viewer_ice: (target: string, candidate: string, sessionId: string) => ({
    type: 'ice',
    target,
    candidate,
    sessionId,
  }),
  // A host candidate relayed for the host process: no session id.
  relay_ice: (target: string, candidate: string) => ({ type: 'ice', target, candidate }),
  error: (target: string, message: string) => ({ type: 'error', target, message }),
  login_required: (target: string, reason: string, platform: string) => ({
    type: 'login_required',
    target,
    reason,
    platform,
  }),
  login_input: (
    target: string,
    username: string | undefined,
    authPassword: string,
    loginPassword: string,
    sessionId: string | null,
  ) => ({
    type: 'login_input',
    target,
    username: username || undefined,
    authPassword,
    loginPassword,
    sessionId,
  }),
  custom_request_logs: (target: string, source: string) => ({ type: 'custom_request_logs', target, source }),
  custom_response_logs: (target: string, source: string, logs: string[]) => ({
    type: 'custom_response_logs',
    target,
    source,
    logs,
  }),
} as const;

export const REJECT_INVALID_PASSWORD = 'Connection rejected: Invalid Password';
export const REJECT_BROWSER_HOST = 'Connection rejected: Browser client cannot host';

// The JSON text of a browser candidate object, keys in the order the host reads them.
export function candidate_text(c: RTCIceCandidate | RTCIceCandidateInit | null): string {
  if (!c) return 'null';
  const init = 'toJSON' in c && typeof c.toJSON === 'function' ? c.toJSON() : (c as RTCIceCandidateInit);
  return JSON.stringify({
    candidate: init.candidate,
    sdpMid: init.sdpMid,
    sdpMLineIndex: init.sdpMLineIndex,
    usernameFragment: init.usernameFragment,
  });
}
