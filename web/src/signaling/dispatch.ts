// Routes each signaling message to the handler registered for its type. No password reaches the
// log: an offer is logged without its "pin" and a login input only by its type and source.

export type SignalingMessage = { type?: unknown; [key: string]: unknown };
export type SignalingHandler = (message: SignalingMessage) => void | Promise<void>;

const handlers = new Map<string, SignalingHandler>();

export function on_signaling_message(type: string, handler: SignalingHandler): void {
  handlers.set(type, handler);
}

export function loggable(message: SignalingMessage): SignalingMessage {
  if (message.type === 'login_input') return { type: 'login_input', source: message.source };
  if (message.type === 'offer') {
    const { pin: _pin, ...rest } = message;
    return rest;
  }
  return message;
}

export async function handle_signaling_message(message: SignalingMessage): Promise<void> {
  console.log('[Signaling] 收到:', loggable(message));
  const handler = typeof message.type === 'string' ? handlers.get(message.type) : undefined;
  if (handler) await handler(message);
}
