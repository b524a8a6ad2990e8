// Keeps the page pinned to the top-left corner when a mobile browser scrolls the visual viewport
// (for example when the on-screen keyboard opens). Android handles this itself.
import { is_android_agent } from '../base/env';

export function install_scroll_guard(): void {
  const viewport = window.visualViewport;
  if (!viewport) return;
  viewport.addEventListener('scroll', () => {
    if (!is_android_agent() && viewport.offsetTop > 0) window.scrollTo(0, 0);
  });
}
