// Start with the system, through the desktop shell's start-at-login commands. Loaded on demand.
import { invoke } from '../base/ipc';

export function isEnabled(): Promise<boolean> {
  return invoke<boolean>('autostart_is_enabled');
}

export async function enable(): Promise<void> {
  await invoke('autostart_enable');
}

export async function disable(): Promise<void> {
  await invoke('autostart_disable');
}
