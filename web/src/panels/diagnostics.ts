// Connection diagnostics (desktop program): the host's report of DNS, NAT type and suggested action,
// shown through the locale lookup and shown again after a change of language.
import { is_desktop_app } from '../base/env';
import { invoke } from '../base/ipc';
import { t } from '../i18n/locale';
import { set_text } from '../i18n/text_writes';

export interface DiagnosticResult {
  stun_dns_resolved?: unknown;
  nat_type?: unknown;
  suggested_action?: unknown;
}

const SUCCESS = 'var(--success)';
const DANGER = 'var(--danger)';

let last_result: DiagnosticResult | null = null;

function write(id: string, text: string, colour?: string): void {
  const el = document.getElementById(id);
  if (!el) return;
  set_text(el, text);
  if (colour !== undefined && el.style.color !== colour) el.style.color = colour;
}

// Writes the held result; answers false while none is held.
export function render_diagnostics(): boolean {
  const result = last_result;
  if (!result) return false;
  const dns_ok = result.stun_dns_resolved === true;
  write('val-diag-dns', t(dns_ok ? 'diag_dns_success' : 'diag_dns_failed'), dns_ok ? SUCCESS : DANGER);
  const nat = String(result.nat_type ?? '');
  write('val-diag-nat', t(nat), nat === 'nat_restricted' ? DANGER : SUCCESS);
  write('val-diag-suggest', t(String(result.suggested_action ?? '')));
  return true;
}

export async function run_diagnostics(): Promise<void> {
  write('val-diag-dns', t('diag_status_checking'));
  write('val-diag-nat', t('diag_status_checking'));
  if (!is_desktop_app()) {
    alert(t('alert_web_diag_unsupported'));
    return;
  }
  try {
    const result = await invoke<DiagnosticResult>('run_connection_diagnostic');
    last_result = result && typeof result === 'object' ? result : {};
    render_diagnostics();
  } catch (err) {
    const text = err instanceof Error ? err.message : String(err);
    alert(t('alert_diag_failed') + t(text));
  }
}

// After a change of language: the held result again, or the starting text while none is held.
export function relabel_diagnostics(): void {
  if (render_diagnostics()) return;
  write('val-diag-suggest', t('diag_initial_desc'));
}

export function init_diagnostics(): void {
  document.getElementById('btn-run-diagnostic')?.addEventListener('click', () => void run_diagnostics());
}
