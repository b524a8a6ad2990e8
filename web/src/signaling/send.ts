// One way out for every signaling message: the browser client's open socket, else (desktop program)
// the host process's signaling connection, else the error "signaling_offline".
import { is_desktop_app } from '../base/env';
import { invoke } from '../base/ipc';
import type { OutgoingMessage } from './messages';
import { send_on_socket } from './socket';

export async function send_signaling(message: OutgoingMessage): Promise<void> {
  const text = JSON.stringify(message);
  if (send_on_socket(text)) return;
  if (is_desktop_app()) {
    await invoke('send_custom_signaling_message', { message: text });
    return;
  }
  throw new Error('signaling_offline');
}
