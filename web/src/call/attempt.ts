// One call as a record: the peer connection a `startCall` (or an offline pairing) made, its target,
// password and session id, its channels, and every timer and watch that belongs to it. One record
// is current at a time. A record's timers, peer events and continuations act only while it is the
// current one, so nothing of a replaced or closed call can reach the next; closing a call disposes
// its whole record at once.

// The target of an offline pairing, which has no device behind it.
export const MANUAL_TARGET = 'manual';

export interface HostMonitor {
  name?: unknown;
  [key: string]: unknown;
}

export interface CallChannels {
  input_control: RTCDataChannel | null;
  input_unreliable: RTCDataChannel | null;
  // The page's own until the host's arrives and replaces it.
  system_control: RTCDataChannel | null;
  clipboard: RTCDataChannel | null;
  legacy_transfer: RTCDataChannel | null;
  transfer_control: RTCDataChannel | null;
  transfer_data_lanes: RTCDataChannel[];
}

// The rebuild throttle of a call, handed on to the calls that rebuild it: a new call from the
// dashboard starts a clock of its own.
export interface RebuildClock {
  busy: boolean;
  // When the last rebuild started, in ms since the epoch; 0 = never.
  last_at: number;
}

// Something a record owns until it stops: a timer, a watch with its listeners.
export interface Owned {
  stop(): void;
}

let current: CallAttempt | null = null;

export function current_call(): CallAttempt | null {
  return current;
}

// The current call's session id; "" when there is none (or the connection is a pairing).
export function current_session_id(): string {
  return current?.session_id ?? '';
}

// A call is being made or shown: the dashboard has handed over to a host.
export function call_in_progress(): boolean {
  return current !== null && current.target !== MANUAL_TARGET;
}

export class CallAttempt {
  readonly channels: CallChannels = {
    input_control: null,
    input_unreliable: null,
    system_control: null,
    clipboard: null,
    legacy_transfer: null,
    transfer_control: null,
    transfer_data_lanes: [],
  };
  // The host's candidates that came before the answer was applied, in arrival order.
  pending_remote_candidates: RTCIceCandidateInit[] = [];
  // What the host told on its system-control channel.
  remote_os = '';
  host_monitors: HostMonitor[] = [];
  current_monitor = 0;
  // Input heartbeat, in ms since the epoch; 0 = never.
  last_ping_at = 0;
  last_pong_at = 0;
  // The last message of any kind from the host on one of the call's channels; 0 = none yet.
  last_heard_at = 0;
  // When the input-control buffer was first seen above the backlog limit; 0 = not above it.
  backlog_since = 0;
  // When the connection first reported "connected"; 0 = not yet.
  connected_at = 0;
  // The call was made by a rebuild of an earlier one, and whether the host's picture has moved on it.
  rebuilt = false;
  pictured = false;
  ice_restart_pending = false;
  private readonly owned = new Map<string, Owned>();
  private stopped = false;

  constructor(
    readonly pc: RTCPeerConnection,
    readonly target: string,
    readonly password: string | null,
    readonly session_id: string,
    readonly rebuild_clock: RebuildClock = { busy: false, last_at: 0 },
  ) {}

  // Every message that arrives on `channel` counts as a sign that the call's channels work: on a
  // slow link the heartbeat's answer waits behind a file's data while the file's progress replies
  // arrive. Called before the channel's other handlers are bound: a message reaches them only while
  // this record is current, so a replaced call's channels (its files, its clipboard, a pairing's
  // input) act on nothing.
  watch_host_messages(channel: RTCDataChannel): void {
    channel.addEventListener('message', (event) => {
      if (!this.is_current()) {
        event.stopImmediatePropagation();
        return;
      }
      this.last_heard_at = Date.now();
    });
  }

  is_current(): boolean {
    return current === this;
  }

  // Makes this record the current one. The record before it stops acting; its connection is the
  // caller's to close or keep.
  make_current(): void {
    if (current && current !== this) current.stop();
    current = this;
  }

  // A handler that does nothing once this record is no longer current.
  acting<A extends unknown[]>(handler: (...args: A) => void): (...args: A) => void {
    return (...args: A) => {
      if (this.is_current()) handler(...args);
    };
  }

  // Keeps `thing` under `name` until the record stops, stopping what was kept there before. A
  // record that has stopped keeps nothing: the thing is stopped at once.
  hold(name: string, thing: Owned): void {
    this.owned.get(name)?.stop();
    if (this.stopped) {
      this.owned.delete(name);
      thing.stop();
      return;
    }
    this.owned.set(name, thing);
  }

  holds(name: string): boolean {
    return this.owned.has(name);
  }

  cancel(name: string): void {
    this.owned.get(name)?.stop();
    this.owned.delete(name);
  }

  // (Re)starts the one-shot timer `name`; it fires only while the record is current.
  after(name: string, ms: number, fire: () => void): void {
    const entry: Owned = { stop: () => clearTimeout(id) };
    const id = setTimeout(() => {
      if (this.owned.get(name) === entry) this.owned.delete(name);
      if (this.is_current()) fire();
    }, ms);
    this.hold(name, entry);
  }

  // (Re)starts the repeating timer `name`; it ticks only while the record is current.
  every(name: string, ms: number, tick: () => void): void {
    const id = setInterval(() => {
      if (this.is_current()) tick();
    }, ms);
    this.hold(name, { stop: () => clearInterval(id) });
  }

  // Ends every timer and watch; the record acts no more.
  stop(): void {
    this.stopped = true;
    for (const thing of this.owned.values()) thing.stop();
    this.owned.clear();
  }

  // Disposes the record: everything it owns stops and its connection closes.
  close(): void {
    this.stop();
    if (current === this) current = null;
    try {
      this.pc.close();
    } catch (err) {
      console.warn('[WebRTC] Error closing peerConnection:', err);
    }
  }
}

export function is_open(channel: RTCDataChannel | null | undefined): channel is RTCDataChannel {
  return !!channel && channel.readyState === 'open';
}

export function is_open_or_connecting(channel: RTCDataChannel | null | undefined): boolean {
  return !!channel && (channel.readyState === 'open' || channel.readyState === 'connecting');
}

export function ice_connected(pc: RTCPeerConnection | null): boolean {
  return !!pc && (pc.iceConnectionState === 'connected' || pc.iceConnectionState === 'completed');
}
