// The relayed path of the network tests and benchmarks: a TURN relay (coturn) on an address of the
// test's namespace and, in front of it, the user-space impairer, and viewers made to reach the host
// through them alone. A viewer gets the relay through the page's own custom relay list (as a user
// enters it) and has every peer connection it makes use relay candidates only; its peer connections
// are kept in `window.__peers` for the test's statistics.
import path from 'node:path';
import { Impairer } from './impairer.mjs';
import { TurnRelay } from './turn_relay.mjs';
import { waitFor } from '../integration/shell_e2e/desktop_driver.mjs';

// The address of the namespace of tests/e2e/in_netns.sh the relay serves on, and the one the
// impairer listens on.
export const RELAY_ADDRESS = '10.200.0.1';
export const IMPAIRER_ADDRESS = '10.200.0.2';
export const VIEWER_USER = 'viewer';
export const VIEWER_PASSWORD = 'viewer-relay-pass';

// The relay with the viewer's account and `more` ({user: password}), and the impairer in front of
// its UDP port (clean until told otherwise).
export async function start_relay_path(dir, more = {}) {
  const turn = await TurnRelay.start(path.join(dir, 'turn'), RELAY_ADDRESS, { [VIEWER_USER]: VIEWER_PASSWORD, ...more });
  let impairer;
  try {
    impairer = await Impairer.start(`${IMPAIRER_ADDRESS}:0`, `${RELAY_ADDRESS}:${turn.port}`);
  } catch (err) {
    await turn.stop();
    throw err;
  }
  return {
    turn,
    impairer,
    // The viewer's relay entry: through the impairer (UDP), or straight to the relay over `transport`.
    impaired: () => ({ urls: turn.url('udp', impairer.host, impairer.port), username: VIEWER_USER, credential: VIEWER_PASSWORD }),
    direct: (transport) => ({ urls: turn.url(transport), username: VIEWER_USER, credential: VIEWER_PASSWORD }),
    stop: async () => {
      await impairer.stop();
      await turn.stop();
    },
  };
}

// Run in a viewer page before its own scripts: its peer connections kept in `window.__peers`, and
// with `servers`, the relay list `servers` in the page's storage and relay-only connections.
export function viewer_peers_script(servers = null) {
  return `(() => {
    const servers = ${JSON.stringify(servers)};
    if (servers) localStorage.setItem('custom_turn_servers', JSON.stringify(servers));
    const Native = window.RTCPeerConnection;
    window.__peers = [];
    const policy = (config) => (servers ? { ...(config ?? {}), iceTransportPolicy: 'relay' } : config);
    window.RTCPeerConnection = class extends Native {
      constructor(config, ...rest) {
        super(policy(config), ...rest);
        window.__peers.push(this);
      }
      setConfiguration(config) {
        return super.setConfiguration(policy(config));
      }
    };
  })();`;
}

// The same for a running ovra_desktop viewer: its page loads again with the script in place and
// logs in to signaling again.
export async function desktop_relay_only(desktop, servers) {
  await desktop.cdp.send('Page.enable');
  await desktop.cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: viewer_peers_script(servers) });
  await desktop.cdp.send('Page.reload');
  await waitFor('the page with the relay list', () =>
    desktop.cdp.eval(`Array.isArray(window.__peers) && typeof window.__OVRA_IPC__?.invoke === 'function'`),
  );
  await waitFor('the viewer online again', () =>
    desktop.cdp.eval(`document.getElementById('val-signaling-status').classList.contains('status-active')`),
  );
}

// In a viewer page: the selected candidate pair of its current call and the main video's figures.
export const CALL_STATS = `(async () => {
  const peer = window.__peers.filter((p) => p.connectionState !== 'closed').at(-1);
  if (!peer) return null;
  const out = { at: Date.now(), local: '', remote: '', video: null };
  const stats = await peer.getStats();
  stats.forEach((s) => {
    if (s.type === 'transport' && s.selectedCandidatePairId) {
      const pair = stats.get(s.selectedCandidatePairId);
      out.local = stats.get(pair.localCandidateId)?.candidateType ?? '';
      out.relay_protocol = stats.get(pair.localCandidateId)?.relayProtocol ?? '';
      out.remote = stats.get(pair.remoteCandidateId)?.candidateType ?? '';
      out.rtt_ms = (pair.currentRoundTripTime ?? 0) * 1000;
    }
    if (s.type === 'inbound-rtp' && s.kind === 'video' && (s.frameWidth ?? 0) >= (out.video?.frameWidth ?? 0)) {
      out.video = { frameWidth: s.frameWidth ?? 0, framesDecoded: s.framesDecoded ?? 0, packetsLost: s.packetsLost ?? 0,
        nackCount: s.nackCount ?? 0, freezeCount: s.freezeCount ?? 0, totalFreezesDuration: s.totalFreezesDuration ?? 0 };
    }
  });
  return out;
})()`;
