// Small fixtures shared by the page tests: a fake shell bridge (delivering events as the shell does,
// as {event, id, payload} objects), a user agent switch and a fake
// XMLHttpRequest that serves the locale files from public/ (no network).
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { vi } from 'vitest';

export interface FakeBridge {
  calls: string[];
  invoke: ReturnType<typeof vi.fn>;
  listen: ReturnType<typeof vi.fn>;
  emit(event: string, payload?: unknown): void;
}

export function install_bridge(answers: Record<string, (args: unknown) => unknown> = {}): FakeBridge {
  const handlers = new Map<string, Array<(e: { event: string; id: number; payload: unknown }) => void>>();
  const calls: string[] = [];
  const bridge: FakeBridge = {
    calls,
    invoke: vi.fn(async (cmd: string, args?: unknown) => {
      calls.push(`invoke:${cmd}`);
      const answer = answers[cmd];
      if (!answer) throw `unknown command ${cmd}`;
      return answer(args);
    }),
    listen: vi.fn(async (event: string, handler: (e: { event: string; id: number; payload: unknown }) => void) => {
      calls.push(`listen:${event}`);
      handlers.set(event, [...(handlers.get(event) ?? []), handler]);
      return () => undefined;
    }),
    emit(event, payload) {
      (handlers.get(event) ?? []).forEach((h, i) => h({ event, id: i + 1, payload }));
    },
  };
  window.__OVRA_IPC__ = bridge as unknown as Window['__OVRA_IPC__'];
  return bridge;
}

export function remove_bridge(): void {
  delete window.__OVRA_IPC__;
}

export function set_agent(user_agent: string, touch_points = 0): void {
  Object.defineProperty(navigator, 'userAgent', { value: user_agent, configurable: true });
  Object.defineProperty(navigator, 'maxTouchPoints', { value: touch_points, configurable: true });
}

export const DESKTOP_UA =
  'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/6.4.2 Chrome/102.0.5005.177 Safari/537.36';

const web_dir = resolve(__dirname, '..');
const public_dir = resolve(web_dir, 'public');

// Serves "./locales/<code>.json" from public/; anything else fails like a network error.
export class FakeXhr {
  static requested: string[] = [];
  responseType = '';
  responseText = '';
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onabort: (() => void) | null = null;
  private url = '';
  open(_method: string, url: string): void {
    this.url = url;
  }
  send(): void {
    FakeXhr.requested.push(this.url);
    const m = /^\.\/locales\/([A-Za-z-]+)\.json$/.exec(this.url);
    queueMicrotask(() => {
      try {
        if (!m) throw new Error('not found');
        this.responseText = readFileSync(resolve(public_dir, 'locales', `${m[1]}.json`), 'utf8');
        this.onload?.();
      } catch {
        this.onerror?.();
      }
    });
  }
}

export function page_markup(): string {
  return readFileSync(resolve(web_dir, 'index.html'), 'utf8')
    .replace(/^[\s\S]*<body>/, '')
    .replace(/<\/body>[\s\S]*$/, '');
}

// The page logs a lot; tests read the console through these spies.
export function silence_console(): void {
  for (const method of ['log', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => undefined);
}

export function restore_page_globals(): void {
  remove_bridge();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
}
