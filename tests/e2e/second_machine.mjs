// A second machine for tests that run inside the namespace of in_netns.sh: a network namespace of its
// own (loopback and one end of a veth pair), joined to the test's namespace by the pair, with a
// default route through it, as a machine on the same network would be. Programs run there through
// `wrap` (nsenter into its namespace); they share the display, bus and sound server of the test's
// environment, which they reach through their socket files.
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import { waitFor } from '../integration/shell_e2e/desktop_driver.mjs';

let count = 0;

export class SecondMachine {
  // `here`: the test namespace's address on the pair; `address`: the second machine's.
  static async create(here = '10.201.0.1', address = '10.201.0.2') {
    const holder = spawn('unshare', ['--net', '--', 'sleep', 'infinity'], { stdio: 'ignore' });
    const own = fs.readlinkSync('/proc/self/ns/net');
    const netns = `/proc/${holder.pid}/ns/net`;
    const machine = new SecondMachine(holder, netns, address);
    try {
      await waitFor('the second namespace', () => fs.readlinkSync(netns) !== own);
      const name = `ovra-m${++count}`;
      execFileSync('ip', ['link', 'add', `${name}a`, 'type', 'veth', 'peer', 'name', `${name}b`, 'netns', String(holder.pid)]);
      execFileSync('ip', ['addr', 'add', `${here}/24`, 'dev', `${name}a`]);
      execFileSync('ip', ['link', 'set', `${name}a`, 'up']);
      for (const args of [['link', 'set', 'lo', 'up'], ['addr', 'add', `${address}/24`, 'dev', `${name}b`],
        ['link', 'set', `${name}b`, 'up'], ['route', 'add', 'default', 'via', here]]) {
        execFileSync('nsenter', [`--net=${netns}`, '--', 'ip', ...args]);
      }
    } catch (err) {
      await machine.stop();
      throw err;
    }
    return machine;
  }

  constructor(holder, netns, address) {
    this.holder = holder;
    this.address = address;
    this.wrap = ['nsenter', `--net=${netns}`, '--'];
    this.exited = once(holder, 'exit');
  }

  // Its namespace ends with the last process in it: stop the programs started there first.
  async stop() {
    this.holder.kill('SIGKILL');
    await this.exited;
  }
}
