// Binding of data channels by label: the page's own input channels, and the channels a remote side
// opens (the host's "system-control", or every channel of an offline pairing's offering side). Each
// channel is kept in its call's slot; a closed input or clipboard channel leaves its slot.
import { hooks } from './hooks';
import type { CallAttempt } from './attempt';
import { bind_system_control_channel } from './system_control';
import { stamp_max_message_size } from './file_channels';
import { relay_input_packet } from '../host/input_relay';

type InputLabel = 'input-control' | 'input-unreliable';

function slot_of(label: InputLabel): 'input_control' | 'input_unreliable' {
  return label === 'input-control' ? 'input_control' : 'input_unreliable';
}

// relay: the channel was opened by the remote side (the answering side of an offline pairing), so
// the input packets it carries are for this machine and go to the host process. Packets arriving
// on the page's own viewer channels are never injected here.
export function bind_input_channel(call: CallAttempt, channel: RTCDataChannel, relay: boolean): void {
  const label = channel.label as InputLabel;
  const slot = slot_of(label);
  channel.binaryType = 'arraybuffer';
  channel.addEventListener('open', () => {
    call.channels[slot] = channel;
    if (label === 'input-control') call.backlog_since = 0;
    console.log(`[DataChannel] ${label} 已開啟`);
  });
  channel.addEventListener('close', () => {
    if (call.channels[slot] === channel) {
      call.channels[slot] = null;
      if (label === 'input-control') call.backlog_since = 0;
    }
    console.log(`[DataChannel] ${label} 已關閉`);
  });
  channel.addEventListener('error', (event) => console.warn(`[DataChannel] ${label} error:`, event));
  channel.addEventListener('message', (event: MessageEvent) => {
    if (!relay) {
      console.warn(`[DataChannel] ${label}: ignoring input sent by the remote host`);
      return;
    }
    // Only the current pairing's peer may move this machine's mouse and keyboard.
    if (!call.is_current()) {
      console.warn(`[DataChannel] ${label}: ignoring input of a replaced pairing`);
      return;
    }
    void relay_input_packet(label, event.data);
  });
}

// The page's own input channels on a connection it offers: "input-control" (ordered, packets that
// wait over 500 ms are dropped) and "input-unreliable" (unordered, never resent).
export function create_input_channels(call: CallAttempt): void {
  const input = call.pc.createDataChannel('input-control', { ordered: true, maxPacketLifeTime: 500 });
  input.bufferedAmountLowThreshold = 1024;
  call.channels.input_control = input;
  bind_input_channel(call, input, false);

  const unreliable = call.pc.createDataChannel('input-unreliable', { ordered: false, maxRetransmits: 0 });
  unreliable.bufferedAmountLowThreshold = 0;
  call.channels.input_unreliable = unreliable;
  bind_input_channel(call, unreliable, false);
}

export function bind_clipboard(call: CallAttempt, channel: RTCDataChannel): void {
  call.channels.clipboard = channel;
  channel.addEventListener('close', () => {
    if (call.channels.clipboard === channel) call.channels.clipboard = null;
  });
  hooks.bind_clipboard_channel(channel);
}

export function create_clipboard_channel(call: CallAttempt): void {
  const channel = call.pc.createDataChannel('clipboard', { ordered: true });
  call.watch_host_messages(channel);
  bind_clipboard(call, channel);
}

// on_host_closed: what the call does when the remote side closes its own "system-control" channel.
export function bind_incoming_channel(call: CallAttempt, channel: RTCDataChannel, on_host_closed: () => void): void {
  const label = channel.label;
  const channels = call.channels;
  call.watch_host_messages(channel);
  switch (label) {
    case 'input-control':
    case 'input-unreliable':
      channels[slot_of(label)] = channel;
      bind_input_channel(call, channel, true);
      return;
    case 'system-control':
      channels.system_control = channel;
      bind_system_control_channel(call, channel, on_host_closed);
      return;
    case 'file-transfer':
      stamp_max_message_size(call, channel);
      channels.legacy_transfer = channel;
      hooks.bind_transfer_control_channel(channel);
      return;
    case 'file-transfer-control':
      stamp_max_message_size(call, channel);
      channels.transfer_control = channel;
      hooks.bind_transfer_control_channel(channel);
      return;
    case 'clipboard':
      bind_clipboard(call, channel);
      return;
  }
  if (label.startsWith('file-transfer-data-')) {
    stamp_max_message_size(call, channel);
    channels.transfer_data_lanes.push(channel);
    hooks.bind_transfer_data_lane(channel);
    return;
  }
  console.log(`[WebRTC] Received unhandled DataChannel: ${label}`);
}
