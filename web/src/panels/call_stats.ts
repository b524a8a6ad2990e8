// The viewer's figures from its peer connection's statistics, read every 2 s: the main screen
// stream's frame rate, receive rate and loss, and the round-trip time of the succeeded candidate
// pair. Rates and per-frame figures are differences of cumulative counters against the previous
// reading of the same stream (a baseline per report id); a new peer connection starts afresh, so a
// first reading has no rate rather than a wrong one. The detail overlay ("foveated") is never the
// stream shown.

export const FOVEATED = 'foveated';

type Stat = Record<string, unknown>;

export interface StatsSource {
  forEach(callback: (stat: Stat) => void): void;
}

interface Baseline {
  at_ms: number;
  bytes: number;
  frames_decoded: number;
  jitter_delay: number;
  jitter_emitted: number;
  decode_time: number;
  freezes: number;
  drops: number;
}

export interface StatsReading {
  video: boolean;
  fps: number;
  // Bytes per second since the previous reading of this stream; null without one.
  rate: number | null;
  lost: number;
  received: number;
  bytes_received: number;
  rtt_ms: number;
  pair: string;
  // Differences against the previous reading of this stream; null for its first reading.
  delta: { jb_ms: number | null; decode_ms: number | null; freezes: number; drops: number } | null;
}

function num(value: unknown, fallback = 0): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

function is_video_inbound(stat: Stat): boolean {
  return stat.type === 'inbound-rtp' && (stat.kind === 'video' || stat.mediaType === 'video');
}

// The main screen's report: the one carrying the shown track, else the first that is not the
// detail overlay, else the first video report.
export function main_video_report(stats: StatsSource, main_track_id?: string | null): Stat | null {
  const video: Stat[] = [];
  stats.forEach((stat) => {
    if (is_video_inbound(stat)) video.push(stat);
  });
  if (main_track_id) {
    const shown = video.find((stat) => stat.trackIdentifier === main_track_id);
    if (shown) return shown;
  }
  return video.find((stat) => stat.trackIdentifier !== FOVEATED) ?? video[0] ?? null;
}

function succeeded_pair(stats: StatsSource): { rtt_ms: number; pair: string } {
  const all = new Map<unknown, Stat>();
  let pair: Stat | null = null;
  stats.forEach((stat) => {
    all.set(stat.id, stat);
    if (!pair && stat.type === 'candidate-pair' && stat.state === 'succeeded') pair = stat;
  });
  if (!pair) return { rtt_ms: 0, pair: '無' };
  const found: Stat = pair;
  const type_of = (id: unknown) => {
    const candidate = all.get(id);
    return typeof candidate?.candidateType === 'string' ? candidate.candidateType : '?';
  };
  return {
    rtt_ms: Math.round(num(found.currentRoundTripTime) * 1000),
    pair: `${type_of(found.localCandidateId)}→${type_of(found.remoteCandidateId)}`,
  };
}

export class CallStatsReader {
  private peer: unknown = null;
  private baselines = new Map<string, Baseline>();

  // A reading of `stats` taken from `peer` at `now_ms` (a monotonic clock).
  read(peer: unknown, stats: StatsSource, now_ms: number, main_track_id?: string | null): StatsReading {
    if (peer !== this.peer) {
      this.peer = peer;
      this.baselines.clear();
    }
    const { rtt_ms, pair } = succeeded_pair(stats);
    const report = main_video_report(stats, main_track_id);
    const reading: StatsReading = {
      video: report !== null,
      fps: 0,
      rate: null,
      lost: 0,
      received: 1,
      bytes_received: 0,
      rtt_ms,
      pair,
      delta: null,
    };
    if (!report) return reading;

    const now: Baseline = {
      at_ms: now_ms,
      bytes: num(report.bytesReceived),
      frames_decoded: num(report.framesDecoded),
      jitter_delay: num(report.jitterBufferDelay),
      jitter_emitted: num(report.jitterBufferEmittedCount),
      decode_time: num(report.totalDecodeTime),
      freezes: num(report.freezeCount),
      drops: num(report.framesDropped),
    };
    reading.fps = num(report.framesPerSecond);
    reading.lost = num(report.packetsLost);
    reading.received = num(report.packetsReceived, 1);
    reading.bytes_received = now.bytes;

    const key = String(report.id ?? '');
    const before = this.baselines.get(key);
    this.baselines.set(key, now);
    if (!before) return reading;
    const seconds = (now.at_ms - before.at_ms) / 1000;
    const bytes = now.bytes - before.bytes;
    // Counters that went backwards belong to a restarted stream: no rate from them.
    if (seconds > 0 && bytes >= 0) reading.rate = bytes / seconds;
    const frames = now.frames_decoded - before.frames_decoded;
    const emitted = now.jitter_emitted - before.jitter_emitted;
    reading.delta = {
      jb_ms: emitted > 0 ? ((now.jitter_delay - before.jitter_delay) / emitted) * 1000 : null,
      decode_ms: frames > 0 ? ((now.decode_time - before.decode_time) / frames) * 1000 : null,
      freezes: now.freezes - before.freezes,
      drops: now.drops - before.drops,
    };
    return reading;
  }
}

export function format_fps(fps: number): string {
  return fps > 0 ? `${fps.toFixed(1)} fps` : '-- fps';
}

export function format_rate(rate: number | null): string {
  return rate !== null && rate > 0 ? `${((rate * 8) / 1_000_000).toFixed(2)} Mbps` : '-- Mbps';
}

export function loss_ratio(reading: StatsReading): number {
  return reading.received > 0 ? reading.lost / reading.received : 0;
}

export interface Quality {
  colour: string;
  key: string;
}

export function quality_of(rtt_ms: number, loss: number): Quality {
  if (rtt_ms <= 80 && loss < 0.01) return { colour: '#10b981', key: 'quality_excellent' };
  if (rtt_ms <= 200 && loss < 0.05) return { colour: '#f59e0b', key: 'quality_fair' };
  return { colour: '#ef4444', key: 'quality_poor' };
}

// The log line of one reading; null for a video stream's first reading (nothing to compare yet).
export function stats_line(reading: StatsReading, pc_state: string, ice_state: string): string | null {
  const rtt = reading.rtt_ms > 0 ? `${reading.rtt_ms}` : '—';
  const states = `pc=${pc_state}/${ice_state} pair=${reading.pair}`;
  if (!reading.video) return `[Stats] 等待視訊統計 RTT ${rtt}ms | ${states}`;
  const d = reading.delta;
  if (!d) return null;
  const e2e = Math.round(reading.rtt_ms / 2 + (d.jb_ms ?? 0) + (d.decode_ms ?? 0));
  const jb = d.jb_ms === null ? '—' : `${Math.round(d.jb_ms)}ms`;
  const dec = d.decode_ms === null ? '—' : `${d.decode_ms.toFixed(1)}ms`;
  return (
    `[Stats] e2e≈${e2e}ms RTT ${reading.rtt_ms > 0 ? `${reading.rtt_ms}ms` : '—'} jb ${jb} decode ${dec} ` +
    `fps ${reading.fps.toFixed(1)} freeze +${d.freezes} drop +${d.drops} | ${states} ` +
    `rx=${Math.round(reading.bytes_received / 1024)}KB`
  );
}
