// Where the modules of the session view, input, file transfer, clipboard and device book plug into
// the call. The call set-up and recovery code calls these hooks; each module that owns one installs
// its function at start-up. Until then a hook does nothing (a channel it would bind is still kept in
// its call's slot, so a module installed later finds it there).

type ChannelBinder = (channel: RTCDataChannel) => void;

export interface SessionHooks {
  // File transfer: the "file-transfer" and "file-transfer-control" channels, and each data lane.
  bind_transfer_control_channel: ChannelBinder;
  bind_transfer_data_lane: ChannelBinder;
  // Clipboard sync: the "clipboard" channel.
  bind_clipboard_channel: ChannelBinder;
  // Session view: the main video element has a new remote track.
  attach_session_view: (video: HTMLVideoElement) => void;
  // Input: both packet sequence counters back to 0 for a new peer connection.
  reset_input_counters: () => void;
  // Input: the call's connection is about to be closed; its channels are still there.
  on_peer_closing: () => void;
  // Clipboard sync: hands the viewer's clipboard text to the host (before a paste on the host).
  push_clipboard_to_host: () => Promise<unknown>;
  // File transfer: the session toolbar's button for sending files from this device.
  open_local_file_picker: () => void;
  // Session view: the call ended and the page went back to the dashboard.
  on_session_ui_reset: () => void;
  // Device book: a call to this host connected with this password.
  upsert_device: (id: string, password: string) => void;
}

const noop = (): void => undefined;

export const hooks: SessionHooks = {
  bind_transfer_control_channel: noop,
  bind_transfer_data_lane: noop,
  bind_clipboard_channel: noop,
  attach_session_view: noop,
  reset_input_counters: noop,
  on_peer_closing: noop,
  push_clipboard_to_host: async () => undefined,
  open_local_file_picker: noop,
  on_session_ui_reset: noop,
  upsert_device: noop,
};

export function install_hooks(own: Partial<SessionHooks>): void {
  Object.assign(hooks, own);
}
