// Loads the page's call modules afresh for a test, with the fake WebRTC objects installed and, for
// the desktop program, a fake bridge that records every signaling text the page hands to the host.
import { vi } from 'vitest';
import { DESKTOP_UA, install_bridge, page_markup, remove_bridge, set_agent, type FakeBridge } from './helpers';
import { FakePeer, FakeWebSocket } from './fake_rtc';

export interface CallPage {
  bridge: FakeBridge | null;
  // Signaling messages the page sent, parsed, in order (host bridge or browser socket).
  sent(): Array<Record<string, unknown>>;
  sent_texts(): string[];
  receive(message: Record<string, unknown>): Promise<void>;
  state: typeof import('../src/session_state');
  call: typeof import('../src/viewer_call');
  conn: typeof import('../src/connection_state');
  host: typeof import('../src/host_bridge');
  socket: typeof import('../src/signaling_socket');
  end: typeof import('../src/session_end');
  hooks: typeof import('../src/session_hooks');
}

export const HOST = '111222333';
export const OTHER = '999888777';

export function el<T extends HTMLElement = HTMLElement>(id: string): T {
  return document.getElementById(id) as T;
}

export async function flush(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

export async function load_call_page(
  mode: 'desktop' | 'browser',
  answers: Record<string, (args: unknown) => unknown> = {},
): Promise<CallPage> {
  vi.resetModules();
  document.body.innerHTML = page_markup();
  FakePeer.instances = [];
  FakeWebSocket.instances = [];
  vi.stubGlobal('RTCPeerConnection', FakePeer);
  vi.stubGlobal('WebSocket', FakeWebSocket);
  vi.stubGlobal('MediaStream', class {
    constructor(readonly tracks: unknown[] = []) {}
    getTracks() {
      return this.tracks;
    }
  });
  vi.stubGlobal('alert', vi.fn());
  set_agent(DESKTOP_UA);
  let bridge: FakeBridge | null = null;
  if (mode === 'desktop') {
    bridge = install_bridge({ send_custom_signaling_message: () => null, ...answers });
  } else {
    remove_bridge();
  }
  const routes = await import('../src/signaling_routes');
  routes.install_signaling_routes();
  const dispatch = await import('../src/signaling_dispatch');
  const socket = await import('../src/signaling_socket');
  if (mode === 'browser') {
    socket.connect_signaling_socket();
    FakeWebSocket.last().open();
  }
  const sent_texts = (): string[] =>
    bridge
      ? bridge.invoke.mock.calls
          .filter(([cmd]) => cmd === 'send_custom_signaling_message')
          .map(([, args]) => (args as { message: string }).message)
      : FakeWebSocket.instances.flatMap((ws) => ws.sent).filter((t) => !t.includes('"login"'));
  return {
    bridge,
    sent_texts,
    sent: () => sent_texts().map((t) => JSON.parse(t)),
    receive: async (message) => {
      await dispatch.handle_signaling_message(message);
      await flush();
    },
    state: await import('../src/session_state'),
    call: await import('../src/viewer_call'),
    conn: await import('../src/connection_state'),
    host: await import('../src/host_bridge'),
    socket,
    end: await import('../src/session_end'),
    hooks: await import('../src/session_hooks'),
  };
}
