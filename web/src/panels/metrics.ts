// The monitor panel's figures: in the desktop program the host's own stream and link state every
// 500 ms (get_connection_status), and on every page the viewer's call statistics every 2 s, which
// also set the connection-quality light on the dashboard and the small light in the session view.
// The host's figures are written only while someone can be watching the dashboard
// (dashboard/page_watch.ts) and the latest are written as soon as someone can again: in a session
// the round-trip time changes about once a second, and each change is a frame of the page (under a
// dialog's backdrop blur, over 100 ms of CPU in software).
import { is_desktop_app } from '../base/env';
import { invoke } from '../base/ipc';
import { t } from '../i18n/locale';
import { current_call } from '../call/attempt';
import { set_keyed_text, set_text } from '../i18n/text_writes';
import { CallStatsReader, format_fps, format_rate, loss_ratio, quality_of, stats_line } from './call_stats';
import { page_watch, type PageWatch } from '../dashboard/page_watch';

export const HOST_POLL_MS = 500;
export const STATS_PERIOD_MS = 2000;
const GREY = '#6b7280';

interface ConnectionStatus {
  target_fps?: unknown;
  color_format?: unknown;
  bitrate_limit_kbps?: unknown;
  rtt_ms?: unknown;
  packet_loss_rate?: unknown;
  connection_type?: unknown;
}

function write(id: string, text: string): void {
  const el = document.getElementById(id);
  if (el) set_text(el, text);
}

function number_of(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function show_host_status(status: ConnectionStatus): void {
  write('val-metric-fps', `${number_of(status.target_fps)} fps`);
  write('val-metric-color', t(String(status.color_format ?? '')));
  write('val-metric-bitrate', `${(number_of(status.bitrate_limit_kbps) / 1000).toFixed(1)} Mbps`);
  write('val-metric-rtt', `${number_of(status.rtt_ms)} ms`);
  write('val-metric-loss', `${(number_of(status.packet_loss_rate) * 100).toFixed(1)}%`);
  write('val-metric-protocol', t(status.connection_type === 'P2PDirect' ? 'protocol_p2p' : 'protocol_relay'));
  write('val-metric-encryption', t('encryption_gcu'));
}

// The host's figures as they come, shown while the dashboard is watched.
export class HostStatusView {
  private latest: ConnectionStatus | null = null;

  constructor(private readonly watch: PageWatch, private readonly now: () => number) {
    watch.on_return(() => this.show_latest());
  }

  update(status: ConnectionStatus): void {
    this.latest = status;
    if (this.watch.watched(this.now())) this.show_latest();
  }

  private show_latest(): void {
    if (this.latest) show_host_status(this.latest);
  }
}

async function poll_host(view: HostStatusView): Promise<void> {
  try {
    view.update((await invoke<ConnectionStatus>('get_connection_status')) ?? {});
  } catch (err) {
    // A host without the command answers "... not found": nothing to show, nothing to say.
    if (typeof err === 'string' && err.includes('not found')) return;
    console.error('狀態輪詢出錯:', err);
  }
}

let tick = 0;
let warned_peer: RTCPeerConnection | null = null;
const reader = new CallStatsReader();

function floating_light(): HTMLElement | null {
  let light = document.getElementById('floating-network-indicator');
  if (light) return light;
  const container = document.getElementById('remote-video-container');
  if (!container) return null;
  light = document.createElement('div');
  light.id = 'floating-network-indicator';
  Object.assign(light.style, {
    position: 'absolute',
    top: '16px',
    left: '50%',
    transform: 'translateX(-50%)',
    width: '8px',
    height: '8px',
    borderRadius: '50%',
    zIndex: '1000',
    boxShadow: '0 2px 6px rgba(0,0,0,0.5)',
    transition: 'background-color 0.5s ease',
    background: GREY,
  });
  container.appendChild(light);
  return light;
}

function main_track_id(): string | null {
  const video = document.getElementById('remote-video') as HTMLVideoElement | null;
  const stream = video?.srcObject;
  if (!stream || typeof (stream as MediaStream).getVideoTracks !== 'function') return null;
  return (stream as MediaStream).getVideoTracks()[0]?.id ?? null;
}

function error_message(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export async function read_call_stats(now_ms: number = performance.now()): Promise<void> {
  tick += 1;
  const pc = current_call()?.pc;
  if (!pc) return;
  const state = pc.connectionState;
  if (state === 'closed' || state === 'failed') {
    if (warned_peer !== pc) {
      warned_peer = pc;
      console.warn(`[Stats] 連線已 ${state}，停止輸出統計（重新連線後自動恢復）`);
    }
    return;
  }
  let stats: RTCStatsReport;
  try {
    stats = await pc.getStats();
  } catch (err) {
    console.warn(`[Stats] #${tick} getStats() 失敗: ${error_message(err)}`);
    return;
  }
  try {
    const reading = reader.read(pc, stats as unknown as Parameters<CallStatsReader['read']>[1], now_ms, main_track_id());
    const line = stats_line(reading, pc.connectionState, pc.iceConnectionState);
    if (line) console.log(line);
    write('val-metric-actual-fps', format_fps(reading.fps));
    write('val-metric-actual-bitrate', format_rate(reading.rate));

    const light = floating_light();
    let colour = GREY;
    const indicator = document.getElementById('quality-indicator');
    const label = document.getElementById('quality-label');
    if (indicator && label) {
      const quality = quality_of(reading.rtt_ms, loss_ratio(reading));
      colour = quality.colour;
      if (indicator.style.background !== colour) indicator.style.background = colour;
      set_keyed_text(label, quality.key);
      const video = document.getElementById('remote-video');
      if (video) {
        video.style.imageRendering = 'auto';
        video.style.filter = 'none';
      }
    }
    if (light) light.style.background = colour;
  } catch (err) {
    console.warn(`[Stats] #${tick} 統計處理錯誤: ${error_message(err)}`);
  }
}

export function start_status_polling(): void {
  if (is_desktop_app()) {
    const view = new HostStatusView(page_watch(), () => performance.now());
    setInterval(() => void poll_host(view), HOST_POLL_MS);
  }
  setInterval(() => void read_call_stats(), STATS_PERIOD_MS);
}
