// The network health box (desktop program): the host's IPv6 and mesh-VPN flags, asked at start-up
// and every minute, as a rating; the relay button opens the relay and VPN guide.
import { is_desktop_app } from '../base/env';
import { invoke } from '../base/ipc';
import { set_keyed_text } from '../i18n/text_writes';

export const HEALTH_PERIOD_MS = 60_000;

interface Rating {
  colour: string;
  text_key: string;
  desc_key: string;
  relay_button: boolean;
}

export function rate_network(health: { has_ipv6?: unknown; has_tailscale?: unknown }): Rating {
  if (health.has_tailscale === true) {
    return { colour: '#10b981', text_key: 'health_excellent', desc_key: 'desc_tailscale_detected', relay_button: false };
  }
  if (health.has_ipv6 === true) {
    return { colour: '#fbbf24', text_key: 'health_good', desc_key: 'desc_ipv6_detected', relay_button: true };
  }
  return { colour: '#ef4444', text_key: 'health_poor', desc_key: 'desc_nat_warning', relay_button: true };
}

interface Box {
  dot: HTMLElement;
  text: HTMLElement;
  desc: HTMLElement;
  relay: HTMLElement;
}

async function check(box: Box): Promise<void> {
  let health: unknown;
  try {
    health = await invoke('check_network_health');
  } catch (err) {
    console.warn('Network health check failed:', err);
    return;
  }
  const rating = rate_network((health ?? {}) as Record<string, unknown>);
  box.dot.style.background = rating.colour;
  box.text.style.color = rating.colour;
  set_keyed_text(box.text, rating.text_key);
  set_keyed_text(box.desc, rating.desc_key);
  box.relay.style.display = rating.relay_button ? 'inline-block' : 'none';
}

export function init_network_health(): void {
  const relay = document.getElementById('btn-fix-network');
  relay?.addEventListener('click', () => {
    const guide = document.getElementById('tailscale-guide-modal');
    if (guide) guide.style.display = 'flex';
  });
  if (!is_desktop_app()) return;
  const dot = document.getElementById('network-health-indicator');
  const text = document.getElementById('network-health-text');
  const desc = document.getElementById('network-health-desc');
  if (!dot || !text || !desc || !relay) return;
  const box = { dot, text, desc, relay };
  void check(box);
  setInterval(() => void check(box), HEALTH_PERIOD_MS);
}
