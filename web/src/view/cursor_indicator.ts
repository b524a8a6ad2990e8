// The local cursor indicator: an arrow whose tip marks where the remote pointer is on the shown
// picture, drawn while the viewer moves the pointer by trackpad, pen, touch or a locked mouse.
import { is_desktop_app } from '../base/env';
import type { Point } from '../input/pointer';
import { viewport_point } from './video';

const ID = 'remote-cursor-indicator';
const ARROW =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">' +
  '<path d="M0 0 L0 17 L4.7 12.3 L8 20 L10.5 19 L7.2 11.3 L12.7 11.3 Z" fill="white" stroke="black" stroke-width="1.5" stroke-linejoin="miter"/>' +
  '</svg>';

export function ensure_cursor_indicator(): HTMLElement {
  const found = document.getElementById(ID);
  if (found) return found;
  const size = is_desktop_app() ? '16px' : '24px';
  const el = document.createElement('div');
  el.id = ID;
  Object.assign(el.style, {
    position: 'fixed',
    left: '0px',
    top: '0px',
    width: size,
    height: size,
    background: `url("data:image/svg+xml,${encodeURIComponent(ARROW)}") no-repeat`,
    backgroundColor: 'transparent',
    backgroundSize: 'contain',
    borderRadius: '0',
    boxShadow: 'none',
    pointerEvents: 'none',
    zIndex: '1001',
    display: 'none',
    transform: 'none',
  });
  document.body.appendChild(el);
  return el;
}

// The arrow's tip is the element's top-left corner, so the element goes to the point itself.
export function draw_cursor_indicator(point: Point): void {
  const el = document.getElementById(ID);
  const at = viewport_point(point);
  if (!el || !at) return;
  el.style.left = `${at.x}px`;
  el.style.top = `${at.y}px`;
  el.style.display = 'block';
}

export function hide_cursor_indicator(): void {
  const el = document.getElementById(ID);
  if (el) el.style.display = 'none';
}
