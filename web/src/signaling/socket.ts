// The browser-mode signaling client: one WebSocket to the signaling server, logged in with this
// installation's device ID, kept alive by a ping every 15 s, reconnected with a back-off of 5, 10,
// 20, 40 and then 60 s (back to 5 after a successful open). Frames that are JSON objects go to the
// dispatcher. In the desktop program this client is never started.
import { get_my_id } from '../base/device_id';
import { t } from '../i18n/locale';
import { msg } from './messages';
import { set_signaling_status } from './status';
import { handle_signaling_message, type SignalingMessage } from './dispatch';

export const PING_INTERVAL_MS = 15_000;
// A tick this late means the page's timers were held back (a suspended window): the socket is
// likely dead although it still looks open.
export const TIMER_GAP_MS = 25_000;
export const FIRST_BACKOFF_S = 5;
export const MAX_BACKOFF_S = 60;

// The built-in endpoint, a build setting; window.__SIGNALING_URL__ overrides it.
declare const __OVRA_SIGNALING_URL__: string;

declare global {
  interface Window {
    __SIGNALING_URL__?: string;
  }
}

export function signaling_url(): string {
  const override = typeof window !== 'undefined' ? window.__SIGNALING_URL__ : undefined;
  if (override) return override;
  return typeof __OVRA_SIGNALING_URL__ === 'string' ? __OVRA_SIGNALING_URL__ : 'wss://signal.ovra.invalid/ws';
}

let socket: WebSocket | null = null;
let ping_timer: ReturnType<typeof setInterval> | null = null;
let reconnect_timer: ReturnType<typeof setTimeout> | null = null;
let backoff_s = FIRST_BACKOFF_S;

export function current_socket(): WebSocket | null {
  return socket;
}

export function signaling_socket_open(): boolean {
  return !!socket && socket.readyState === WebSocket.OPEN;
}

function stop_ping(): void {
  if (ping_timer !== null) clearInterval(ping_timer);
  ping_timer = null;
}

function start_ping(ws: WebSocket): void {
  stop_ping();
  let last_tick = Date.now();
  ping_timer = setInterval(() => {
    const now = Date.now();
    if (now - last_tick > TIMER_GAP_MS) {
      console.warn(t('log_sig_timer_delay'));
      ws.close();
      return;
    }
    last_tick = now;
    if (ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(msg.ping()));
  }, PING_INTERVAL_MS);
}

function schedule_reconnect(): void {
  if (reconnect_timer !== null) return;
  reconnect_timer = setTimeout(() => {
    reconnect_timer = null;
    connect_signaling_socket();
  }, backoff_s * 1000);
  backoff_s = Math.min(backoff_s * 2, MAX_BACKOFF_S);
}

export function connect_signaling_socket(): void {
  if (reconnect_timer !== null) {
    clearTimeout(reconnect_timer);
    reconnect_timer = null;
  }
  if (socket && (socket.readyState === WebSocket.OPEN || socket.readyState === WebSocket.CONNECTING)) {
    console.log('[Signaling] Existing WebSocket is still active; skipping duplicate init.');
    return;
  }
  const url = signaling_url();
  console.log(t('log_sig_trying'), url);
  set_signaling_status('connecting');
  const ws = new WebSocket(url);
  socket = ws;

  ws.onopen = () => {
    console.log(t('log_sig_connected_logging_in'));
    set_signaling_status('online');
    ws.send(JSON.stringify(msg.login(get_my_id())));
    backoff_s = FIRST_BACKOFF_S;
    start_ping(ws);
  };
  ws.onmessage = async (event: MessageEvent) => {
    let message: unknown;
    try {
      message = JSON.parse(String(event.data));
    } catch {
      return;
    }
    if (message === null || typeof message !== 'object' || Array.isArray(message)) return;
    set_signaling_status('online');
    await handle_signaling_message(message as SignalingMessage);
  };
  ws.onclose = () => {
    // A socket that was already replaced changes neither the badge nor the schedule.
    if (ws !== socket) return;
    console.warn(`[Signaling] WebSocket 已斷線，${backoff_s}秒後重新嘗試...`);
    set_signaling_status('offline');
    socket = null;
    stop_ping();
    schedule_reconnect();
  };
  ws.onerror = (event: Event) => {
    if (ws !== socket) return;
    console.error('[Signaling] 連線錯誤:', event);
    set_signaling_status('offline');
  };
}

// Sends a text frame on the open socket; false when there is none.
export function send_on_socket(text: string): boolean {
  if (!signaling_socket_open()) return false;
  (socket as WebSocket).send(text);
  return true;
}

// Browser mode: a page that comes back to the front checks its signaling connection. While a
// session is shown the call's own channels are looked after instead.
export function bind_focus_and_visibility(session_shown: () => boolean, on_visible_in_session: () => void): void {
  window.addEventListener('focus', () => {
    if (session_shown()) return;
    if (!signaling_socket_open()) {
      console.log(t('log_sig_focus_reconnect'));
      connect_signaling_socket();
    } else {
      console.log('[Signaling] 網頁控制端獲得焦點，發送 ping 驗證連線...');
      send_on_socket(JSON.stringify(msg.ping()));
    }
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'visible') return;
    if (session_shown()) {
      on_visible_in_session();
    } else if (!signaling_socket_open()) {
      console.log(t('log_sig_visible_reconnect'));
      connect_signaling_socket();
    }
  });
}
