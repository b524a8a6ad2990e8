// A user-space network impairer (the kernel of the test machines has no netem): a UDP forwarder that
// loses and delays datagrams, each direction on its own, between clients and one server. Tests put it
// in front of the TURN relay, which the viewer is then made to use as its only path.
//
// As a program (its own process, so that the test's own work never stalls the forwarding):
//   node impairer.mjs --listen HOST:PORT --to HOST:PORT
// prints "listening <port>", then reads commands from stdin, one a line, answering each on stdout:
//   set <loss 0..1> <delay ms>   the same for both directions        -> "ok"
//   stats                        datagrams and bytes so far           -> "stats {json}"
// Each client address gets a socket of its own towards the server, as a NAT gives it.
// As a module: `Impairer.start(listen, to)` runs the program and drives it.
import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import net from 'node:net';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const BUFFER = 4 * 1024 * 1024;

function split_address(text) {
  const at = text.lastIndexOf(':');
  return { host: text.slice(0, at).replace(/^\[|\]$/g, ''), port: Number(text.slice(at + 1)) };
}

// One direction: loses each datagram with probability `loss`, hands the rest on `delay` ms after
// arrival, in arrival order (the delay is the same for all, so a queue keeps the order).
class Direction {
  constructor() {
    this.loss = 0;
    this.delay = 0;
    this.queue = [];
    this.timer = null;
    this.counts = { in: 0, lost: 0, out: 0, bytes: 0 };
  }
  push(send) {
    this.counts.in++;
    if (this.loss > 0 && Math.random() < this.loss) {
      this.counts.lost++;
      return;
    }
    if (this.delay <= 0 && this.queue.length === 0) return this.#deliver(send);
    this.queue.push({ due: performance.now() + this.delay, send });
    this.#arm();
  }
  #deliver(send) {
    this.counts.out++;
    this.counts.bytes += send();
  }
  #arm() {
    if (this.timer || this.queue.length === 0) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      const now = performance.now();
      while (this.queue.length && this.queue[0].due <= now + 0.5) this.#deliver(this.queue.shift().send);
      this.#arm();
    }, Math.max(0, this.queue[0].due - performance.now()));
  }
}

function run_program() {
  const args = process.argv.slice(2);
  const option = (name) => {
    const i = args.indexOf(name);
    if (i < 0 || i + 1 >= args.length) throw new Error(`usage: impairer.mjs --listen HOST:PORT --to HOST:PORT (missing ${name})`);
    return split_address(args[i + 1]);
  };
  const listen = option('--listen');
  const to = option('--to');
  // Room for bursts while this process waits for the processor (a loaded machine): a datagram the
  // socket has no room for is lost, and only the loss asked for may be.
  const socket = (host) => dgram.createSocket({ type: net.isIPv6(host) ? 'udp6' : 'udp4', recvBufferSize: BUFFER, sendBufferSize: BUFFER });
  const up = new Direction();
  const down = new Direction();
  const front = socket(listen.host);
  const clients = new Map(); // "address:port" -> socket towards the server
  front.on('message', (data, from) => {
    const key = `${from.address}:${from.port}`;
    let back = clients.get(key);
    if (!back) {
      back = socket(to.host);
      back.on('message', (reply) =>
        down.push(() => {
          front.send(reply, from.port, from.address);
          return reply.length;
        }),
      );
      back.on('error', () => undefined);
      clients.set(key, back);
    }
    up.push(() => {
      back.send(data, to.port, to.host);
      return data.length;
    });
  });
  front.on('error', (err) => {
    console.error(`impairer: ${err.message}`);
    process.exit(1);
  });
  front.bind(listen.port, listen.host, () => console.log(`listening ${front.address().port}`));
  createInterface({ input: process.stdin }).on('line', (line) => {
    const [command, ...rest] = line.trim().split(/\s+/);
    if (command === 'set') {
      const loss = Number(rest[0]);
      const delay = Number(rest[1]);
      if (!(loss >= 0 && loss <= 1) || !(delay >= 0)) return console.log('error: set <loss 0..1> <delay ms>');
      for (const d of [up, down]) Object.assign(d, { loss, delay });
      console.log('ok');
    } else if (command === 'stats') {
      console.log(`stats ${JSON.stringify({ up: up.counts, down: down.counts, clients: clients.size })}`);
    } else {
      console.log(`error: unknown command ${command}`);
    }
  });
  process.stdin.on('end', () => process.exit(0));
}

// The program as a child process of a test or benchmark.
export class Impairer {
  // `listen` and `to`: "host:port" (port 0 on `listen`: any free one).
  static async start(listen, to) {
    const proc = spawn(process.execPath, [fileURLToPath(import.meta.url), '--listen', listen, '--to', to], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const impairer = new Impairer(proc);
    const first = await impairer.#next_line();
    const m = /^listening (\d+)$/.exec(first);
    if (!m) throw new Error(`the impairer did not start: ${first}`);
    impairer.host = split_address(listen).host;
    impairer.port = Number(m[1]);
    return impairer;
  }
  constructor(proc) {
    this.proc = proc;
    this.waiting = [];
    this.exited = new Promise((resolve) => proc.once('exit', resolve));
    createInterface({ input: proc.stdout }).on('line', (line) => this.waiting.shift()?.resolve(line));
    proc.once('exit', (code) => {
      for (const w of this.waiting.splice(0)) w.reject(new Error(`the impairer ended (${code})`));
    });
  }
  #next_line() {
    return new Promise((resolve, reject) => this.waiting.push({ resolve, reject }));
  }
  async #ask(command) {
    const answer = this.#next_line();
    this.proc.stdin.write(`${command}\n`);
    return answer;
  }
  get address() {
    return `${this.host}:${this.port}`;
  }
  // Loss (0..1) and delay (ms) of each direction from now on.
  async set(loss, delay_ms) {
    const answer = await this.#ask(`set ${loss} ${delay_ms}`);
    if (answer !== 'ok') throw new Error(answer);
  }
  // {up, down: {in, lost, out, bytes}, clients}; up is client to server.
  async stats() {
    const answer = await this.#ask('stats');
    if (!answer.startsWith('stats ')) throw new Error(answer);
    return JSON.parse(answer.slice(6));
  }
  async stop() {
    this.proc.stdin.end();
    this.proc.kill('SIGTERM');
    await this.exited;
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) run_program();
