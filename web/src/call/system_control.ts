// The viewer's side of the "system-control" channel: the host's OS, its monitors and the answers
// to the input heartbeat. The page sends its control messages on `system_control_channel`, which
// is its own channel until the host's arrives and replaces it.
import { is_open, session } from './session';
import { on_connection_state } from './connection_state';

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

// Sends on the current system-control channel when it is open; false when it is not. A failing
// send throws to the caller, which warns with its own text.
export function send_control(message: ControlMessage): boolean {
  const channel = session.system_control_channel;
  if (!is_open(channel)) return false;
  channel.send(JSON.stringify(message));
  return true;
}

function monitor_name(index: number): string {
  const name = session.host_monitors[index]?.name;
  return typeof name === 'string' ? name : `Display ${index + 1}`;
}

export function show_current_monitor(): void {
  const button = document.getElementById('btn-switch-monitor');
  if (!button || session.host_monitors.length <= 1) return;
  button.style.display = 'block';
  button.textContent = '🖥️ ' + monitor_name(session.current_monitor);
}

// from_host: the host's own channel. The host closes it only when it ends the session (its user
// disconnected, or the session was replaced); the connection itself may still look connected for a
// long while, so the call is over now rather than rebuilt by the health checks.
export function bind_system_control_channel(channel: RTCDataChannel, from_host = false): void {
  channel.addEventListener('open', () => console.log('[DataChannel] system-control 已開啟'));
  channel.addEventListener('close', () => {
    console.log('[DataChannel] system-control 已關閉');
    if (from_host && channel === session.system_control_channel && session.peer) {
      console.warn('[WebRTC] The host ended the session.');
      on_connection_state('closed');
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
        session.remote_os = typeof message.os === 'string' ? message.os : '';
        console.log('[system-control] 被控端 OS:', session.remote_os);
        break;
      case 'input_pong':
        if (channel === session.system_control_channel) session.last_pong_at = Date.now();
        break;
      case 'monitor_list':
        session.host_monitors = Array.isArray(message.monitors) ? message.monitors : [];
        session.current_monitor = typeof message.current === 'number' ? message.current : 0;
        console.log('[system-control] monitor_list:', session.host_monitors.length, 'current', session.current_monitor);
        show_current_monitor();
        break;
    }
  });
}
