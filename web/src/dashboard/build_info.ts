// The build version shown in the document title and the header badges.
import { is_desktop_app } from '../base/env';
import { invoke } from '../base/ipc';

export const BUILT_IN_VERSION = '8.1.0';

export interface BuildInfo {
  version: string;
  git_commit?: string;
  build_time?: string;
}

export async function load_build_info(): Promise<BuildInfo> {
  if (!is_desktop_app()) return { version: BUILT_IN_VERSION };
  try {
    return await invoke<BuildInfo>('get_build_info');
  } catch (err) {
    console.warn('Build info unavailable:', err);
    return { version: BUILT_IN_VERSION };
  }
}

// "v8.1.0 (d790543)", or "v8.1.0" when the commit is empty or "unknown".
export function version_label(info: Partial<BuildInfo> | null | undefined): string {
  const version = typeof info?.version === 'string' && info.version ? info.version : BUILT_IN_VERSION;
  const commit = typeof info?.git_commit === 'string' ? info.git_commit : '';
  const suffix = commit && commit !== 'unknown' ? ` (${commit})` : '';
  return `v${version}${suffix}`;
}

export function show_build_version(info: Partial<BuildInfo> | null | undefined): void {
  const label = version_label(info);
  document.title = `ovra_Twin ${label}`;
  document.querySelectorAll('.app-version').forEach((el) => {
    el.textContent = label;
  });
}
