// A TURN relay for tests and benchmarks: Debian's coturn (`turnserver`), run by the test with a
// configuration of its own on an address of the test's namespace, long-term credentials for the
// users it is given, no TLS. Its log tells which allocations were made, by whom, over which
// transport, and how many bytes each relayed to its peers (written when an allocation ends).
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { requireComponent } from '../support/components.mjs';
import { waitFor } from '../integration/shell_e2e/desktop_driver.mjs';

// Why there is no relay to run (false when coturn is installed); a failure in CI.
export function turn_missing() {
  const found = spawnSync('sh', ['-c', 'command -v turnserver'], { encoding: 'utf8' }).status === 0;
  return requireComponent(!found && 'coturn is not installed (scripts/install-deps installs it)');
}

export class TurnRelay {
  // `users`: {name: password}. Listens on `address`:`port` (UDP and TCP) and relays from `address`.
  static async start(dir, address, users, port = 3478) {
    fs.mkdirSync(dir, { recursive: true });
    const conf = path.join(dir, 'turnserver.conf');
    fs.writeFileSync(
      conf,
      [
        `listening-ip=${address}`,
        `relay-ip=${address}`,
        `listening-port=${port}`,
        'min-port=49152',
        'max-port=49999',
        'lt-cred-mech',
        'realm=ovra.test',
        ...Object.entries(users).map(([name, password]) => `user=${name}:${password}`),
        `userdb=${path.join(dir, 'turndb')}`,
        `pidfile=${path.join(dir, 'turnserver.pid')}`,
        'no-tls',
        'no-dtls',
        'no-cli',
        'no-multicast-peers',
        'log-file=stdout',
        'simple-log',
        'verbose',
        '',
      ].join('\n'),
    );
    const proc = spawn('turnserver', ['-c', conf], { stdio: ['ignore', 'pipe', 'pipe'] });
    const relay = new TurnRelay(proc, address, port);
    await waitFor('the TURN relay listening', () => {
      if (relay.exit) throw new Error(`turnserver ended (${relay.exit}):\n${relay.lines.join('\n')}`);
      return relay.lines.some((l) => l.includes('TCP listener opened on')) && relay.lines.some((l) => l.includes('Relay ports initialization done'));
    });
    return relay;
  }

  constructor(proc, address, port) {
    this.proc = proc;
    this.address = address;
    this.port = port;
    this.lines = [];
    this.exit = null;
    this.exited = once(proc, 'exit').then(([code, signal]) => (this.exit = code ?? signal));
    for (const stream of [proc.stdout, proc.stderr]) createInterface({ input: stream }).on('line', (l) => this.lines.push(l));
  }

  // The URL of the relay for ICE, with its transport ("udp" or "tcp").
  url(transport = 'udp', host = this.address, port = this.port) {
    return `turn:${host}:${port}?transport=${transport}`;
  }

  // Every allocation so far: {id, user, allocated, and once it has ended: tcp, peer: {rp, rb, sp, sb}}.
  // rp/rb: packets and bytes received from peers; sp/sb: sent to them.
  allocations() {
    const tcp_clients = new Set();
    const sessions = new Map();
    const session = (id) => sessions.get(id) ?? sessions.set(id, { id, user: '', tcp: false, allocated: false, peer: null }).get(id);
    for (const line of this.lines) {
      let m = /tcp or tls connected to: (\S+)/.exec(line);
      if (m) tcp_clients.add(m[1]);
      m = /session (\d+): realm <[^>]*> user <([^>]*)>: incoming packet ALLOCATE processed, success/.exec(line);
      if (m) Object.assign(session(m[1]), { user: m[2], allocated: true });
      m = /session (\d+): peer usage: realm=<[^>]*>, username=<([^>]*)>, rp=(\d+), rb=(\d+), sp=(\d+), sb=(\d+)/.exec(line);
      if (m) session(m[1]).peer = { rp: Number(m[3]), rb: Number(m[4]), sp: Number(m[5]), sb: Number(m[6]) };
      // The transport is told by the closing line (the remote address of a TCP connection).
      m = /session (\d+): closed \(2nd stage\).* remote (\S+),/.exec(line);
      if (m && tcp_clients.has(m[2])) session(m[1]).tcp = true;
    }
    return [...sessions.values()].filter((s) => s.allocated);
  }

  async stop() {
    if (this.exit === null) {
      this.proc.kill('SIGTERM');
      await this.exited;
    }
  }
}
