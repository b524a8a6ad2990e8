// The system-log box's collapse and clear, called from the markup.
import { forget_waiting_lines } from './log_overlay';

export function toggleSystemLogs(): void {
  const wrapper = document.getElementById('logs-content-wrapper');
  if (!wrapper) return;
  const icon = document.getElementById('logs-toggle-icon');
  const clear = document.getElementById('btn-clear-logs');
  if (wrapper.style.display !== 'none') {
    wrapper.style.display = 'none';
    if (icon) icon.style.transform = '';
    if (clear) clear.style.display = 'none';
  } else {
    wrapper.style.display = 'flex';
    if (icon) icon.style.transform = 'rotate(180deg)';
    if (clear) clear.style.display = 'inline-block';
  }
}

export function clearSystemLogs(): void {
  const overlay = document.getElementById('debug-overlay');
  if (!overlay) return;
  forget_waiting_lines();
  overlay.replaceChildren();
}

declare global {
  interface Window {
    toggleSystemLogs?: () => void;
    clearSystemLogs?: () => void;
  }
}

export function publish_log_box_functions(): void {
  window.toggleSystemLogs = toggleSystemLogs;
  window.clearSystemLogs = clearSystemLogs;
}
