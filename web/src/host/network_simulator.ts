// The network-condition simulator (desktop program): round-trip time, loss and the relayed flag sent
// to the host process, whose video quality then follows them. Smart optimisation (on at load) folds
// the simulator away and holds it at 10 ms, 0 % and no relay.
import { is_desktop_app } from '../base/env';
import { invoke } from '../base/ipc';

function by_id<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

function show_values(rtt: string, loss: string): void {
  const rtt_text = by_id('val-sim-rtt');
  if (rtt_text) rtt_text.textContent = `${rtt} ms`;
  const loss_text = by_id('val-sim-loss');
  if (loss_text) loss_text.textContent = `${loss}%`;
}

export function apply_network_simulation(): void {
  if (!is_desktop_app()) return;
  const rtt = by_id<HTMLInputElement>('range-rtt');
  const loss = by_id<HTMLInputElement>('range-loss');
  const relay = by_id<HTMLInputElement>('chk-sim-relay');
  if (!rtt || !loss || !relay) return;
  show_values(rtt.value, loss.value);
  const args = { rttMs: parseInt(rtt.value, 10), lossRate: parseInt(loss.value, 10) / 100, isRelay: relay.checked };
  invoke('trigger_network_simulation', args).catch((err) => console.error('[Simulator] 網路模擬失敗:', err));
}

export function init_simulator(): void {
  const rtt = by_id<HTMLInputElement>('range-rtt');
  rtt?.addEventListener('input', () => {
    const text = by_id('val-sim-rtt');
    if (text) text.textContent = `${rtt.value} ms`;
    apply_network_simulation();
  });
  const loss = by_id<HTMLInputElement>('range-loss');
  loss?.addEventListener('input', () => {
    const text = by_id('val-sim-loss');
    if (text) text.textContent = `${loss.value}%`;
    apply_network_simulation();
  });
  by_id('chk-sim-relay')?.addEventListener('change', apply_network_simulation);
}

function apply_smart_auto(on: boolean): void {
  const accordion = by_id('simulator-accordion');
  accordion?.classList.toggle('accordion-collapsed', on);
  accordion?.classList.toggle('accordion-expanded', !on);
  const indicator = by_id('auto-status-indicator');
  if (indicator) indicator.style.display = on ? 'flex' : 'none';
  if (!on) return;
  const rtt = by_id<HTMLInputElement>('range-rtt');
  if (rtt) rtt.value = '10';
  const loss = by_id<HTMLInputElement>('range-loss');
  if (loss) loss.value = '0';
  const relay = by_id<HTMLInputElement>('chk-sim-relay');
  if (relay) relay.checked = false;
  show_values('10', '0');
  apply_network_simulation();
}

export function init_smart_auto(): void {
  const toggle = by_id<HTMLInputElement>('chk-smart-auto');
  if (!toggle) return;
  toggle.addEventListener('change', () => apply_smart_auto(toggle.checked));
  apply_smart_auto(toggle.checked);
}
