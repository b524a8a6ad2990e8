// Which environment the page runs in, decided afresh on every call: the desktop program (bridge
// present, not a phone or tablet), a mobile shell (bridge on a phone or tablet) or a browser.

export function has_webshell_ipc(): boolean {
  return typeof window !== 'undefined' && typeof window.__OVRA_IPC__?.invoke === 'function';
}

function user_agent(): string {
  return (typeof navigator === 'undefined' ? '' : navigator.userAgent || '').toLowerCase();
}

// A tablet that reports a desktop Macintosh user agent gives itself away by its touch points.
export function is_mobile_or_tablet_agent(): boolean {
  const ua = user_agent();
  if (['iphone', 'ipad', 'ipod', 'android'].some((word) => ua.includes(word))) return true;
  const touch_points = typeof navigator === 'undefined' ? 0 : navigator.maxTouchPoints || 0;
  return ua.includes('macintosh') && touch_points > 2;
}

export function is_desktop_app(): boolean {
  return has_webshell_ipc() && !is_mobile_or_tablet_agent();
}

export function is_android_agent(): boolean {
  return user_agent().includes('android');
}

export function is_windows_agent(): boolean {
  const ua = user_agent();
  return /\bwindows\b/.test(ua) || ['win64', 'win32', 'wow64'].some((word) => ua.includes(word));
}

export function apply_root_classes(): void {
  const root = document.documentElement;
  root.classList.toggle('webshell-desktop', is_desktop_app());
  root.classList.toggle('os-windows', is_windows_agent());
}
