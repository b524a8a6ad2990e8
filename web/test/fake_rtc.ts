// Fakes of the browser's WebSocket and WebRTC objects, enough to drive the page's signaling and call
// logic step by step: each records what the page did and lets the test play the remote side.

export class FakeWebSocket extends EventTarget {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  static instances: FakeWebSocket[] = [];
  readonly CONNECTING = 0;
  readonly OPEN = 1;
  readonly CLOSING = 2;
  readonly CLOSED = 3;
  readyState = FakeWebSocket.CONNECTING;
  sent: string[] = [];
  onopen: ((e: Event) => void) | null = null;
  onmessage: ((e: MessageEvent) => void) | null = null;
  onclose: ((e: Event) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;

  constructor(readonly url: string) {
    super();
    FakeWebSocket.instances.push(this);
  }
  static last(): FakeWebSocket {
    return FakeWebSocket.instances[FakeWebSocket.instances.length - 1];
  }
  send(text: string): void {
    this.sent.push(text);
  }
  close(): void {
    if (this.readyState === FakeWebSocket.CLOSED) return;
    this.readyState = FakeWebSocket.CLOSED;
    this.onclose?.(new Event('close'));
  }
  // The remote side.
  open(): void {
    this.readyState = FakeWebSocket.OPEN;
    this.onopen?.(new Event('open'));
  }
  receive(data: unknown): void {
    this.onmessage?.(new MessageEvent('message', { data: typeof data === 'string' ? data : JSON.stringify(data) }));
  }
  fail(): void {
    this.onerror?.(new Event('error'));
    this.close();
  }
}

export class FakeChannel extends EventTarget {
  readyState: RTCDataChannelState = 'connecting';
  bufferedAmount = 0;
  bufferedAmountLowThreshold = 0;
  binaryType = 'blob';
  sent: unknown[] = [];
  constructor(
    readonly label: string,
    readonly options: RTCDataChannelInit = {},
  ) {
    super();
  }
  send(data: unknown): void {
    if (this.readyState !== 'open') throw new Error('channel not open');
    this.sent.push(data);
  }
  close(): void {
    if (this.readyState === 'closed') return;
    this.readyState = 'closed';
    this.dispatchEvent(new Event('close'));
  }
  // The remote side.
  open(): void {
    this.readyState = 'open';
    this.dispatchEvent(new Event('open'));
  }
  receive(data: unknown): void {
    this.dispatchEvent(new MessageEvent('message', { data: typeof data === 'object' && !(data instanceof ArrayBuffer) ? JSON.stringify(data) : data }));
  }
  sent_json(): Array<Record<string, unknown>> {
    return this.sent.map((s) => JSON.parse(String(s)));
  }
}

export class FakePeer {
  static instances: FakePeer[] = [];
  channels: FakeChannel[] = [];
  transceivers: Array<[string, RTCRtpTransceiverInit | undefined]> = [];
  added: RTCIceCandidateInit[] = [];
  closed = false;
  restarts = 0;
  __ovraSessionId?: string;
  connectionState: RTCPeerConnectionState = 'new';
  iceConnectionState: RTCIceConnectionState = 'new';
  iceGatheringState: RTCIceGatheringState = 'new';
  signalingState: RTCSignalingState = 'stable';
  localDescription: RTCSessionDescriptionInit | null = null;
  remoteDescription: RTCSessionDescriptionInit | null = null;
  sctp = { maxMessageSize: 262144 };
  fail_remote_description = false;
  oniceconnectionstatechange: (() => void) | null = null;
  onicegatheringstatechange: (() => void) | null = null;
  onsignalingstatechange: (() => void) | null = null;
  onnegotiationneeded: (() => void) | null = null;
  onicecandidate: ((e: { candidate: unknown }) => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  ondatachannel: ((e: { channel: FakeChannel }) => void) | null = null;
  ontrack: ((e: unknown) => void) | null = null;

  constructor(readonly config: RTCConfiguration) {
    FakePeer.instances.push(this);
  }
  static last(): FakePeer {
    return FakePeer.instances[FakePeer.instances.length - 1];
  }
  createDataChannel(label: string, options?: RTCDataChannelInit): FakeChannel {
    const channel = new FakeChannel(label, options);
    this.channels.push(channel);
    return channel;
  }
  addTransceiver(kind: string, init?: RTCRtpTransceiverInit): void {
    this.transceivers.push([kind, init]);
  }
  async createOffer(): Promise<RTCSessionDescriptionInit> {
    return { type: 'offer', sdp: 'v=0 offer' };
  }
  async createAnswer(): Promise<RTCSessionDescriptionInit> {
    if (this.remoteDescription?.type !== 'offer') throw new Error('no remote offer');
    return { type: 'answer', sdp: 'v=0 answer' };
  }
  async setLocalDescription(d: RTCSessionDescriptionInit): Promise<void> {
    this.localDescription = d;
    this.signalingState = d.type === 'answer' ? 'stable' : 'have-local-offer';
  }
  async setRemoteDescription(d: RTCSessionDescriptionInit): Promise<void> {
    if (this.fail_remote_description) throw new Error('bad answer');
    if (d.type === 'answer' && this.signalingState !== 'have-local-offer') throw new Error('no local offer to answer');
    this.remoteDescription = d;
    this.signalingState = d.type === 'offer' ? 'have-remote-offer' : 'stable';
  }
  async addIceCandidate(c: RTCIceCandidateInit): Promise<void> {
    this.added.push(c);
  }
  restartIce(): void {
    this.restarts += 1;
  }
  close(): void {
    this.closed = true;
    this.connectionState = 'closed';
    this.signalingState = 'closed';
  }
  channel(label: string): FakeChannel {
    const found = this.channels.find((c) => c.label === label);
    if (!found) throw new Error(`no channel ${label}`);
    return found;
  }
  // The remote side and the network.
  set_state(connection: RTCPeerConnectionState, ice?: RTCIceConnectionState): void {
    if (ice && ice !== this.iceConnectionState) {
      this.iceConnectionState = ice;
      this.oniceconnectionstatechange?.();
    }
    if (connection !== this.connectionState) {
      this.connectionState = connection;
      this.onconnectionstatechange?.();
    }
  }
  gather(state: RTCIceGatheringState): void {
    this.iceGatheringState = state;
    this.onicegatheringstatechange?.();
  }
  local_candidate(candidate: RTCIceCandidateInit | null): void {
    this.onicecandidate?.({ candidate: candidate && { ...candidate, toJSON: () => candidate } });
  }
  open_channels(): void {
    this.channels.forEach((c) => c.open());
  }
}
