// Writes of translated texts into the document that change nothing when the value is already in
// place, so relabelling with the same language leaves the document untouched.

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
