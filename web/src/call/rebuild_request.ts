// How the call's watches ask for the whole transport to be rebuilt (the health monitor, the stall
// watch, the file channels, the input sender, the grace after "disconnected"). What a rebuild does
// is registered at start-up; until then a request does nothing.

export type RebuildHandler = (reason: string) => void;

let handler: RebuildHandler | null = null;

export function on_rebuild_request(rebuild: RebuildHandler | null): void {
  handler = rebuild;
}

export function request_rebuild(reason: string): void {
  handler?.(reason);
}
