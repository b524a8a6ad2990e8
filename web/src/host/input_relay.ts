// The answering side of an offline pairing: the input packets its peer sends are for this machine
// and go to the host process, which checks and injects them.
import { invoke } from '../base/ipc';

async function bytes_of(data: unknown): Promise<number[]> {
  if (data instanceof ArrayBuffer) return Array.from(new Uint8Array(data));
  if (ArrayBuffer.isView(data)) return Array.from(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
  if (typeof Blob !== 'undefined' && data instanceof Blob) return Array.from(new Uint8Array(await data.arrayBuffer()));
  throw new Error('input packet is not binary');
}

export async function relay_input_packet(label: 'input-control' | 'input-unreliable', data: unknown): Promise<void> {
  try {
    await invoke('handle_remote_input', { data: await bytes_of(data) });
  } catch (err) {
    console.error(label === 'input-control' ? '[Control] 執行遠端輸入失敗:' : '[Control-Unreliable] 執行遠端輸入失敗:', err);
  }
}
