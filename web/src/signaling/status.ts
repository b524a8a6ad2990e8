// The signaling badge `val-signaling-status`: "connecting", "online", or anything else as offline.
import { t } from '../i18n/locale';
import { set_text } from '../i18n/text_writes';

export type SignalingStatus = 'connecting' | 'online' | 'offline';

export function set_signaling_status(status: string): void {
  const badge = document.getElementById('val-signaling-status');
  if (!badge) return;
  if (status === 'connecting') {
    badge.className = 'status-badge status-pending';
    badge.style.background = '#fbbf24';
    badge.style.color = '#ffffff';
    badge.textContent = t('status_connecting');
    return;
  }
  badge.className = `status-badge ${status === 'online' ? 'status-active' : 'status-inactive'}`;
  badge.style.background = '';
  badge.style.color = '';
  badge.textContent = t(status === 'online' ? 'status_online' : 'status_offline');
}

// After a change of language the badge keeps its state and takes the new wording.
export function relabel_badge(): void {
  const badge = document.getElementById('val-signaling-status');
  if (!badge) return;
  const key = badge.classList.contains('status-active')
    ? 'status_online'
    : badge.classList.contains('status-pending')
      ? 'status_connecting'
      : 'status_offline';
  set_text(badge, t(key));
}
