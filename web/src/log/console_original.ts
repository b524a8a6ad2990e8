// The browser console as it was before the on-page log panel hooked it: lines written here never
// reach the panel. Falls back to the console itself while no hook is installed.

type ConsoleWithOriginals = Console & { originalLog?: (...args: unknown[]) => void };

export function original_log(...args: unknown[]): void {
  const c = console as ConsoleWithOriginals;
  (c.originalLog ?? c.log).apply(c, args);
}
