// Shows a known log line in the current language. A line is recognised by fixed texts it contains:
// the page's own log texts, the host's signaling log lines, and the English and Traditional Chinese
// texts of the log keys themselves (so a line written in either language follows a change). The
// first row that applies gives the key; the values it carries are cut out of the line and filled
// into "{0}" and "{1}". A line no row knows is shown as it is.

export type Lookup = (key: string) => string;

const STATUS_WORDS: Readonly<Record<string, string>> = {
  connected: 'log_status_connected',
  disconnected: 'log_status_disconnected',
  checking: 'log_status_checking',
  'checking.': 'log_status_checking',
  completed: 'log_status_completed',
  'completed.': 'log_status_completed',
  stable: 'log_status_stable',
  failed: 'log_status_failed',
  'failed.': 'log_status_failed',
  connecting: 'log_status_connecting',
  gathering: 'log_status_gathering',
  closed: 'log_status_closed',
  'closed.': 'log_status_closed',
  new: 'log_status_new',
  video: 'log_status_video',
  audio: 'log_status_audio',
};

// The part of the line after the first `marker`, blanks trimmed.
function rest_after(line: string, marker: string): string {
  const at = line.indexOf(marker);
  return at < 0 ? '' : line.slice(at + marker.length).trim();
}

// Everything after the first `marker`, or "?" when the line has none.
function all_after(line: string, marker: string): string {
  const at = line.indexOf(marker);
  return at < 0 ? '?' : line.slice(at + marker.length);
}

// The shortest text that follows `start` and precedes `end`, with the position where its `end`
// begins; null when the line has no such form.
function find_between(line: string, start: string, end: string): { text: string; end_at: number } | null {
  let best: { text: string; end_at: number } | null = null;
  for (let at = line.indexOf(start); at >= 0; at = line.indexOf(start, at + 1)) {
    const from = at + start.length;
    const to = line.indexOf(end, from);
    if (to < 0) break;
    if (best === null || to - from < best.text.length) best = { text: line.slice(from, to), end_at: to };
  }
  return best;
}

function between(line: string, start: string, end: string): string {
  return find_between(line, start, end)?.text ?? '?';
}

interface Row {
  // The line contains one of these texts (`all`: every one of them).
  any?: readonly string[];
  all?: readonly string[];
  key: string;
  // The values for "{0}" and "{1}"; null when the row turns out not to apply.
  fill?: (line: string, lookup: Lookup) => readonly string[] | null;
  prefix?: string;
}

const status_after_colon = (line: string, lookup: Lookup): string[] => {
  const word = rest_after(line, ':');
  const key = STATUS_WORDS[word.trim().toLowerCase()];
  return [key ? lookup(key) : word];
};
const after = (marker: string) => (line: string) => [rest_after(line, marker)];

const FRAME_SIZE = /encoded frame size:\s*(\d+)/i;

const ROWS: readonly Row[] = [
  { any: ['[WebRTC] 收到遠端視訊軌道:', '[WebRTC] Received remote track:'], key: 'log_webrtc_received_track', fill: status_after_colon },
  { any: ['[WebRTC] ICE Connection State:'], key: 'log_webrtc_ice_state', fill: status_after_colon },
  { any: ['[WebRTC] Connection State:', '[WebRTC] 連線狀態:'], key: 'log_webrtc_conn_state', fill: status_after_colon },
  { any: ['[WebRTC] ICE Gathering State:'], key: 'log_webrtc_gather_state', fill: status_after_colon },
  { any: ['[WebRTC] Signaling State:'], key: 'log_webrtc_sig_state', fill: status_after_colon },
  { any: ['[WebRTC] Negotiation Needed', '[WebRTC] 需要協商'], key: 'log_webrtc_negotiation' },
  { any: ['[WebRTC] 視訊播放失敗:', '[WebRTC] Video Playback Failed:'], key: 'log_webrtc_play_failed', fill: after(':') },
  { any: ['[WebRTC-Native] 狀態變更:', '[WebRTC-Native] State Changed:'], key: 'log_webrtc_native_state', fill: after(':') },
  { any: ['[WebRTC-Video] 影像處理發生問題:', '[WebRTC-Video] Video capture/encode error:'], key: 'log_webrtc_video_error', fill: after(':') },
  {
    any: ['[Video] Encoded frame size:'],
    key: 'log_video_encoded_frame',
    fill: (line) => {
      const m = FRAME_SIZE.exec(line);
      return m ? [m[1]] : null;
    },
  },
  { any: ['[Video] 傳送視訊幀失敗:', '[Video] Failed to send frame:'], key: 'log_video_send_failed', fill: after(':') },
  { any: ['[Video] 傳送視訊幀逾時 (網路擁塞)', '[Video] Frame transmission timed out'], key: 'log_video_send_timeout' },
  { any: ['[input-control] simulate failed:'], key: 'log_input_simulate_failed', fill: after('failed:') },
  { any: ['[security input-control] packet rejected:'], key: 'log_input_rejected', fill: after('rejected:') },
  { any: ['[input-unreliable] simulate failed:'], key: 'log_input_unreliable_failed', fill: after('failed:') },
  { all: ['收到來自', '的 Offer，進行驗證'], key: 'log_sig_native_offer_received', fill: (l) => [between(l, '收到來自 ', ' 的 Offer')] },
  { any: ['成功處理 Offer，正在回傳 Answer 至'], key: 'log_sig_native_offer_success', fill: (l) => [between(l, '回傳 Answer 至 ', '...')] },
  {
    all: ['拒絕來自', '的連線：'],
    key: 'log_sig_native_offer_rejected',
    fill: (line) => {
      const found = find_between(line, '拒絕來自 ', ' 的連線：');
      return found ? [found.text, line.slice(found.end_at + ' 的連線：'.length)] : ['?', ''];
    },
  },
  { any: ['PIN 碼或固定密碼不符'], key: 'log_sig_native_offer_rejected', fill: (l) => [between(l, '來自 ', ' 的連線'), 'PIN mismatch'] },
  { all: ['收到來自', '的 ICE Candidate，套用中'], key: 'log_sig_native_ice_received', fill: (l) => [between(l, '收到來自 ', ' 的 ICE')] },
  { any: ['已成功加入遠端 ICE Candidate'], key: 'log_sig_native_ice_applied' },
  { any: ['套用 ICE Candidate 失敗:'], key: 'log_sig_native_ice_failed', fill: after('失敗:') },
  { any: ['心跳接收超時', '主動判定斷線'], key: 'log_sig_native_watchdog' },
  { any: ['自動重連自癒以更新路由'], key: 'log_sig_native_selfheal' },
  { any: ['Native 信令已發送本機 ICE Candidate 至'], key: 'log_sig_native_forward_candidate', fill: (l) => [all_after(l, '至 ')] },
  {
    any: ['個 ICE Candidate，套用中'],
    key: 'log_sig_native_ice_received',
    fill: (l) => {
      const count = between(l, '收到 ', ' 個');
      return [`${/^\d+$/.test(count) ? count : '?'} candidates`];
    },
  },
  { any: ['單指長按，觸發右鍵點擊與震動', '[Gesture] Long press'], key: 'log_gesture_long_press', prefix: '[Gesture] ' },
  { any: ['觸控被取消，重置狀態，釋放滑鼠按鍵', '[Gesture] Touch cancelled'], key: 'log_gesture_cancelled', prefix: '[Gesture] ' },
  { any: ['失去焦點或切換分頁，發送 ResetState', '[Input] Focus lost'], key: 'log_input_focus_lost', prefix: '[Input] ' },
  { any: ['滑鼠指標已鎖定', '[Pointer Lock] Locked'], key: 'pointer_lock_tooltip', prefix: '[Pointer Lock] ' },
  { any: ['滑鼠指標已解鎖', '[Pointer Lock] Unlocked'], key: 'log_status_disconnected', prefix: '[Pointer Lock] ' },
  { any: ['使用者手動觸發信令重連', 'User manually triggered'], key: 'log_sig_manual_reconnect', prefix: '[Signaling] ' },
  { any: ['已連線，正在登入', 'Connected, logging in'], key: 'log_sig_connected_logging_in', prefix: '[Signaling] ' },
  { any: ['WebSocket 已斷線，5 秒後重新嘗試', 'WebSocket disconnected, retrying'], key: 'log_sig_disconnected_retry', prefix: '[Signaling] ' },
  { any: ['[Signaling] 連線錯誤:', '[Signaling] Connection error:'], key: 'log_sig_connection_error', fill: after(':'), prefix: '[Signaling] ' },
  { any: ['[Signaling] 伺服器錯誤:', '[Signaling] Server error:'], key: 'log_sig_server_error', fill: after(':'), prefix: '[Signaling] ' },
  { any: ['[Native] 嘗試連線至信令伺服器'], key: 'log_sig_native_connecting' },
  { any: ['[Native] 已成功連線並登入信令伺服器'], key: 'log_sig_native_connected' },
  { any: ['[Native] 與信令伺服器連線已斷開'], key: 'log_sig_native_disconnected' },
  { any: ['已成功委託 Native 後端啟動信令客戶端'], key: 'log_sig_native_start_success' },
  { any: ['啟動 Native 信令失敗:'], key: 'log_sig_native_start_failed', fill: after('失敗:') },
  { any: ['偵測為 Webshell 桌面環境，註冊 Native 後端信令維護'], key: 'log_sig_webshell_native_delegation', prefix: '[Signaling] ' },
  { any: ['網頁控制端獲得焦點，且信令未連線，立即重建連線'], key: 'log_sig_web_focus_reconnect', prefix: '[Signaling] ' },
  { any: ['網頁控制端獲得焦點，發送 ping 驗證連線'], key: 'log_sig_web_focus_ping', prefix: '[Signaling] ' },
  { any: ['網頁控制端頁面恢復可見，且信令未連線，立即重建連線'], key: 'log_sig_web_visible_reconnect', prefix: '[Signaling] ' },
  { any: ['[Native] 已成功建立 WebSocket 連線', '[Native] Successfully established WebSocket'], key: 'log_native_ws_connected' },
  { any: ['[Native] 登入成功，ID:'], key: 'log_native_login_success', fill: (l) => [all_after(l, 'ID: ')] },
];

function applies(row: Row, line: string): boolean {
  if (row.all) return row.all.every((text) => line.includes(text));
  return (row.any ?? []).some((text) => line.includes(text));
}

// Fills the first "{0}" and the first "{1}" (in one pass: a value never gets filled in itself).
function fill_in(text: string, values: readonly string[]): string {
  const filled = new Set<number>();
  return text.replace(/\{(\d)\}/g, (whole, digit: string) => {
    const i = Number(digit);
    if (i >= values.length || filled.has(i)) return whole;
    filled.add(i);
    return values[i];
  });
}

export function translate_log_line(line: string, lookup: Lookup): string {
  for (const row of ROWS) {
    if (!applies(row, line)) continue;
    const values = row.fill ? row.fill(line, lookup) : [];
    if (values === null) continue;
    const text = fill_in(lookup(row.key), values);
    // A text that already carries the row's tag does not get it twice.
    return row.prefix && !text.startsWith(row.prefix) ? row.prefix + text : text;
  }
  return line;
}
