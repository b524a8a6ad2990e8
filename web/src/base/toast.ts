// Short notices in `toast-container`: plain text, removed after their duration. One shows at a
// time: a new notice takes the place of the one on screen (a burst of errors is one toast showing
// the latest, not a pile).

const FADE_MS = 300;

interface Shown {
  el: HTMLElement;
  timer: ReturnType<typeof setTimeout>;
}

let shown: Shown | null = null;

function fade_out(toast: HTMLElement): void {
  toast.style.transition = 'all 0.3s ease';
  toast.style.opacity = '0';
  toast.style.transform = 'translateY(-20px)';
  setTimeout(() => toast.remove(), FADE_MS);
}

export function show_toast(message: string, duration_ms = 3000): void {
  const container = document.getElementById('toast-container');
  if (!container) return;
  let toast: HTMLElement;
  if (shown && shown.el.parentElement === container) {
    clearTimeout(shown.timer);
    toast = shown.el;
  } else {
    container.querySelectorAll('.toast-msg').forEach((fading) => fading.remove());
    toast = document.createElement('div');
    toast.className = 'toast-msg';
    container.appendChild(toast);
  }
  toast.textContent = message;
  const timer = setTimeout(() => {
    if (shown?.el === toast) shown = null;
    fade_out(toast);
  }, duration_ms);
  shown = { el: toast, timer };
}
