// Writes of translated texts into the document that change nothing when the value is already in
// place, so relabelling with the same language leaves the document untouched. A text written by its
// key also names the key on its element (data-i18n, data-i18n-<attribute>), so every relabel
// writes it again in the new language.
import { t } from './locale';

export function set_text(el: Element, text: string): void {
  if (el.textContent !== text) el.textContent = text;
}

export function set_placeholder(el: Element, text: string): void {
  const field = el as HTMLInputElement;
  if (field.placeholder !== text) field.placeholder = text;
}

export function set_attribute(el: Element, name: string, value: string): void {
  if (el.getAttribute(name) !== value) el.setAttribute(name, value);
}

// Markup reads back normalised (entities, quotes, void tags), so each element remembers the source
// it was given and what the document made of it; it is written again only when either changed.
const written_markup = new WeakMap<Element, { source: string; parsed: string }>();

export function set_markup(el: Element, source: string): void {
  const last = written_markup.get(el);
  if (last && last.source === source && last.parsed === el.innerHTML) return;
  if (!last && el.innerHTML === source) return;
  el.innerHTML = source;
  written_markup.set(el, { source, parsed: el.innerHTML });
}

export function set_keyed_text(el: Element, key: string): void {
  set_attribute(el, 'data-i18n', key);
  set_text(el, t(key));
}

export function set_keyed_attribute(el: Element, name: 'title' | 'aria-label', key: string): void {
  set_attribute(el, `data-i18n-${name}`, key);
  set_attribute(el, name, t(key));
}
