// Short notices stacked in `toast-container`: plain text, removed after their duration.

const FADE_MS = 300;

export function show_toast(message: string, duration_ms = 3000): void {
  const container = document.getElementById('toast-container');
  if (!container) return;
  const toast = document.createElement('div');
  toast.className = 'toast-msg';
  toast.textContent = message;
  container.appendChild(toast);
  setTimeout(() => {
    toast.style.transition = 'all 0.3s ease';
    toast.style.opacity = '0';
    toast.style.transform = 'translateY(-20px)';
    setTimeout(() => toast.remove(), FADE_MS);
  }, duration_ms);
}
