// Binding of data channels by label: the page's own input channels, and the channels a remote side
// opens (the host's "system-control", or every channel of an offline pairing's offering side).
import { hooks } from './hooks';
import { session } from './session';
import { bind_system_control_channel } from './system_control';
import { stamp_max_message_size } from './file_channels';
import { relay_input_packet } from '../host/bridge';

type InputLabel = 'input-control' | 'input-unreliable';

function slot_of(label: InputLabel): 'input_control_channel' | 'input_unreliable_channel' {
  return label === 'input-control' ? 'input_control_channel' : 'input_unreliable_channel';
}

// relay: the channel was opened by the remote side (the answering side of an offline pairing), so
// the input packets it carries are for this machine and go to the host process. Packets arriving
// on the page's own viewer channels are never injected here.
export function bind_input_channel(channel: RTCDataChannel, relay: boolean): void {
  const label = channel.label as InputLabel;
  const slot = slot_of(label);
  channel.binaryType = 'arraybuffer';
  channel.addEventListener('open', () => {
    session[slot] = channel;
    if (label === 'input-control') session.backlog_since = 0;
    console.log(`[DataChannel] ${label} 已開啟`);
  });
  channel.addEventListener('close', () => {
    if (session[slot] === channel) {
      session[slot] = null;
      if (label === 'input-control') session.backlog_since = 0;
    }
    console.log(`[DataChannel] ${label} 已關閉`);
  });
  channel.addEventListener('error', (event) => console.warn(`[DataChannel] ${label} error:`, event));
  channel.addEventListener('message', (event: MessageEvent) => {
    if (!relay) {
      console.warn(`[DataChannel] ${label}: ignoring input sent by the remote host`);
      return;
    }
    void relay_input_packet(label, event.data);
  });
}

// The page's own input channels on a connection it offers: "input-control" (ordered, packets that
// wait over 500 ms are dropped) and "input-unreliable" (unordered, never resent).
export function create_input_channels(pc: RTCPeerConnection): void {
  const input = pc.createDataChannel('input-control', { ordered: true, maxPacketLifeTime: 500 });
  input.bufferedAmountLowThreshold = 1024;
  session.input_control_channel = input;
  bind_input_channel(input, false);

  const unreliable = pc.createDataChannel('input-unreliable', { ordered: false, maxRetransmits: 0 });
  unreliable.bufferedAmountLowThreshold = 0;
  session.input_unreliable_channel = unreliable;
  bind_input_channel(unreliable, false);
}

export function bind_incoming_channel(channel: RTCDataChannel): void {
  const label = channel.label;
  switch (label) {
    case 'input-control':
    case 'input-unreliable':
      session[slot_of(label)] = channel;
      bind_input_channel(channel, true);
      return;
    case 'system-control':
      session.system_control_channel = channel;
      bind_system_control_channel(channel, true);
      return;
    case 'file-transfer':
      stamp_max_message_size(channel);
      session.legacy_transfer_channel = channel;
      hooks.bind_transfer_control_channel(channel);
      return;
    case 'file-transfer-control':
      stamp_max_message_size(channel);
      session.transfer_control_channel = channel;
      hooks.bind_transfer_control_channel(channel);
      return;
    case 'clipboard':
      session.clipboard_channel = channel;
      hooks.bind_clipboard_channel(channel);
      return;
  }
  if (label.startsWith('file-transfer-data-')) {
    stamp_max_message_size(channel);
    session.transfer_data_lanes.push(channel);
    hooks.bind_transfer_data_lane(channel);
    return;
  }
  console.log(`[WebRTC] Received unhandled DataChannel: ${label}`);
}
