// The page's client of the desktop shell's bridge. The shell injects `window.__OVRA_IPC__` into
// its own pages: invoke(cmd, args) resolves with the command's JSON result or rejects with its
// text; listen(event, handler) calls handler with an event object {event, id, payload} for each
// event (payload: the host's JSON payload text, parsed) and resolves with a function that ends the
// subscription. The page's own listen() hands its handlers the payload alone.

export type EventHandler<T = unknown> = (payload: T) => void;
export type Unlisten = () => void;

export interface BridgeEvent {
  event: string;
  id: number;
  payload: unknown;
}

export interface WebshellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: BridgeEvent) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __OVRA_IPC__?: Partial<WebshellBridge>;
  }
}

function bridge(): Partial<WebshellBridge> | undefined {
  return typeof window === 'undefined' ? undefined : window.__OVRA_IPC__;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b || typeof b.invoke !== 'function') {
    return Promise.reject(new Error(`webshell bridge unavailable: ${cmd}`));
  }
  return b.invoke(cmd, args) as Promise<T>;
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const b = bridge();
  if (!b || typeof b.listen !== 'function') {
    return Promise.reject(new Error(`webshell bridge unavailable: ${event}`));
  }
  return b.listen(event, (e) => handler(e?.payload as T));
}

export function unlisten(stop: Unlisten): void {
  stop();
}
