// Adapts the dashboard to the environment: the desktop program shows host and viewer controls;
// a browser or mobile shell is a viewer only, without the host sections.
import { is_desktop_app } from '../base/env';
import { set_keyed_text } from '../i18n/text_writes';

const WEB_CLIENT_GREEN = '#10b981';

export function apply_environment_ui(): void {
  if (is_desktop_app()) {
    console.log('[UI] Desktop mode: Host and Client UI both enabled.');
    return;
  }
  const host = document.getElementById('local-host-info-section');
  if (host) host.style.display = 'none';
  document.querySelectorAll<HTMLElement>('.privacy-control').forEach((el) => {
    el.style.display = 'none';
  });
  const dot = document.getElementById('network-health-indicator');
  if (dot) dot.style.background = WEB_CLIENT_GREEN;
  const text = document.getElementById('network-health-text');
  if (text) {
    set_keyed_text(text, 'health_web_client');
    text.style.color = WEB_CLIENT_GREEN;
  }
  const desc = document.getElementById('network-health-desc');
  if (desc) set_keyed_text(desc, 'desc_web_client_info');
  const relay = document.getElementById('btn-fix-network');
  if (relay) relay.style.display = 'inline-block';
}
