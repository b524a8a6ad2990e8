// Desktop mode: the host process holds the signaling connection. The page listens to its log,
// status and message events and asks it to log in with this installation's device ID.
import { invoke, listen } from '../base/ipc';
import { t } from '../i18n/locale';
import { handle_signaling_message, type SignalingMessage } from './dispatch';
import { set_signaling_status } from './status';

async function on_native_message(payload: unknown): Promise<void> {
  try {
    const message: unknown = typeof payload === 'string' ? JSON.parse(payload) : payload;
    if (message === null || typeof message !== 'object' || Array.isArray(message)) {
      throw new Error('signaling message is not a JSON object');
    }
    set_signaling_status('online');
    await handle_signaling_message(message as SignalingMessage);
  } catch (err) {
    console.error('[Signaling] 處理 Native bridge 訊息失敗:', err);
  }
}

function on_native_status(payload: unknown): void {
  const status = payload === 'connecting' || payload === 'online' ? payload : 'offline';
  set_signaling_status(status);
  if (status === 'connecting') console.log(t('log_sig_native_trying'));
  else if (status === 'online') console.log(t('log_sig_native_connected'));
  else console.warn(t('log_sig_native_disconnected'));
}

export function start_native_signaling(my_id: string): Promise<unknown> {
  return invoke('start_native_signaling', { myId: my_id, pin: '' });
}

// Registers the listeners (each registration is awaited so none misses an early event), then
// starts the host's signaling task. Failures are logged; the reconnect button can retry.
export async function bind_native_signaling(my_id: string): Promise<void> {
  console.log(t('log_sig_webshell_native_reg'));
  try {
    await listen<unknown>('native-signaling-log', (line) => console.log(line));
    await listen<unknown>('native-signaling-message', (payload) => void on_native_message(payload));
    await listen('native-signaling-connected', () => set_signaling_status('online'));
    await listen('native-signaling-disconnected', () => set_signaling_status('offline'));
    await listen<unknown>('native-signaling-status', on_native_status);
  } catch (err) {
    console.error('[Signaling] 註冊 Native 事件失敗:', err);
  }
  try {
    await start_native_signaling(my_id);
    console.log(t('log_sig_native_delegate_success'));
  } catch (err) {
    console.error(t('log_sig_native_delegate_fail'), err);
  }
}
