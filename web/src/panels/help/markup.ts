// The shape of the help dialog's texts: sections of a heading and either a list or one paragraph.
// Items may open with a lead word and carry sub-points. Headings and texts are written as HTML.

export interface HelpTexts {
  controls_title: string;
  privacy_title: string;
  controls: string;
  privacy: string;
}

export type HelpSupplement = Pick<HelpTexts, 'controls' | 'privacy'>;

export interface HelpLanguage {
  base: HelpTexts;
  supplement: HelpSupplement;
}

export function list(heading: string, items: readonly string[]): string {
  return `<div><h3>${heading}</h3><ul>${items.map((item) => `<li>${item}</li>`).join('')}</ul></div>`;
}

export function para(heading: string, text: string): string {
  return `<div><h3>${heading}</h3><p>${text}</p></div>`;
}

export function lead(word: string, text: string): string {
  return `<strong>${word}</strong> ${text}`;
}

export function points(...lines: readonly string[]): string {
  return lines.map((line) => `<br>• ${line}`).join('');
}
