// The viewer's side of the "system-control" channel: the host's OS, its monitors and the answers
// to the input heartbeat. The page sends its control messages on the current call's control
// channel, which is its own until the host's arrives and replaces it.
import { current_call, is_open, type CallAttempt } from './attempt';

export type ControlMessage =
  | { type: 'input_ping'; sentAt: number }
  | { type: 'file_transfer_priority'; active: boolean }
  | { type: 'session_disconnect'; reason: string }
  | { type: 'switch_monitor'; index: number };

export const control = {
  input_ping: (sentAt: number): ControlMessage => ({ type: 'input_ping', sentAt }),
  file_transfer_priority: (active: boolean): ControlMessage => ({ type: 'file_transfer_priority', active }),
  session_disconnect: (reason: string): ControlMessage => ({ type: 'session_disconnect', reason }),
  switch_monitor: (index: number): ControlMessage => ({ type: 'switch_monitor', index }),
};

// Sends on the call's system-control channel (the current call's when none is named) when it is
// open; false when it is not. A failing send throws to the caller, which warns with its own text.
export function send_control(message: ControlMessage, call: CallAttempt | null = current_call()): boolean {
  const channel = call?.channels.system_control;
  if (!is_open(channel)) return false;
  channel.send(JSON.stringify(message));
  return true;
}

function monitor_name(call: CallAttempt, index: number): string {
  const name = call.host_monitors[index]?.name;
  return typeof name === 'string' ? name : `Display ${index + 1}`;
}

export function show_current_monitor(call: CallAttempt): void {
  const button = document.getElementById('btn-switch-monitor');
  if (!button || call.host_monitors.length <= 1) return;
  button.style.display = 'block';
  button.textContent = '🖥️ ' + monitor_name(call, call.current_monitor);
}

// `on_host_closed`: given for the host's own channel, called when it closes while it is still the
// call's control channel. The host closes it only when it ends the session (its user disconnected,
// or the session was replaced); the connection itself may still look connected for a long while.
export function bind_system_control_channel(call: CallAttempt, channel: RTCDataChannel, on_host_closed?: () => void): void {
  channel.addEventListener('open', () => console.log('[DataChannel] system-control 已開啟'));
  channel.addEventListener('close', () => {
    console.log('[DataChannel] system-control 已關閉');
    if (on_host_closed && channel === call.channels.system_control && call.is_current()) {
      console.warn('[WebRTC] The host ended the session.');
      on_host_closed();
    }
  });
  channel.addEventListener('message', (event: MessageEvent) => {
    let message: Record<string, unknown>;
    try {
      message = JSON.parse(String(event.data));
    } catch (err) {
      console.log('[system-control] JSON parse error:', err);
      return;
    }
    if (message === null || typeof message !== 'object') return;
    switch (message.type) {
      case 'host_info':
        call.remote_os = typeof message.os === 'string' ? message.os : '';
        console.log('[system-control] 被控端 OS:', call.remote_os);
        break;
      case 'input_pong':
        if (channel === call.channels.system_control) call.last_pong_at = Date.now();
        break;
      case 'monitor_list':
        call.host_monitors = Array.isArray(message.monitors) ? message.monitors : [];
        call.current_monitor = typeof message.current === 'number' ? message.current : 0;
        console.log('[system-control] monitor_list:', call.host_monitors.length, 'current', call.current_monitor);
        if (call.is_current()) show_current_monitor(call);
        break;
    }
  });
}
