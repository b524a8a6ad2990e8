// A session bus and a gnome-keyring of one test's own, in a folder of its scratch dir, for a host
// that must meet a keyring the test locks or restarts (the test environment's keyring is shared by
// every test of the run). The bus offers the desktop's activatable services, the keyring's unlock
// prompt among them, as a login session's bus does. stop() ends both (by their process ids).
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor } from './harness.mjs';

export class PrivateKeyring {
  static async start(dir) {
    const k = new PrivateKeyring(dir);
    await k.start_bus();
    await k.start_daemon();
    return k;
  }

  constructor(dir) {
    this.dir = dir;
    this.socket = path.join(dir, 'bus');
    this.address = `unix:path=${this.socket}`;
    for (const sub of ['xdg', 'data', 'home']) fs.mkdirSync(path.join(dir, sub), { recursive: true, mode: 0o700 });
  }

  async start_bus() {
    const conf = path.join(this.dir, 'bus.conf');
    fs.writeFileSync(conf,
      '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"\n' +
      ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n' +
      `<busconfig><type>session</type><listen>unix:path=${this.socket}</listen><standard_session_servicedirs/>` +
      '<auth>EXTERNAL</auth><policy context="default"><allow send_destination="*" eavesdrop="true"/>' +
      '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n');
    this.bus = spawn('dbus-daemon', [`--config-file=${conf}`, '--nofork'], { stdio: 'ignore' });
    await waitFor('the private bus', () => fs.existsSync(this.socket));
  }

  // The daemon unlocks its login keyring (made in the folder on its first start) with the password.
  async start_daemon() {
    this.daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
      env: {
        ...process.env,
        DBUS_SESSION_BUS_ADDRESS: this.address,
        XDG_RUNTIME_DIR: path.join(this.dir, 'xdg'),
        XDG_DATA_HOME: path.join(this.dir, 'data'),
        HOME: path.join(this.dir, 'home'),
      },
      stdio: ['pipe', 'ignore', 'ignore'],
    });
    this.daemon.stdin.end('ovra-e2e-keyring');
    await waitFor('the keyring on the private bus', () => this.gdbus('--dest', 'org.freedesktop.DBus', '--object-path',
      '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetNameOwner', 'org.freedesktop.secrets'));
  }

  async stop_daemon() {
    if (!this.daemon || this.daemon.exitCode !== null) return;
    const exited = once(this.daemon, 'exit');
    this.daemon.kill('SIGTERM');
    await exited;
  }

  async restart_daemon() {
    await this.stop_daemon();
    await this.start_daemon();
  }

  // Locks the login keyring as its user would (no prompt needed for that).
  lock() {
    if (!this.gdbus('--dest', 'org.freedesktop.secrets', '--object-path', '/org/freedesktop/secrets', '--method',
      'org.freedesktop.Secret.Service.Lock', "['/org/freedesktop/secrets/collection/login']")) {
      throw new Error('the keyring could not be locked');
    }
  }

  gdbus(...args) {
    try {
      execFileSync('gdbus', ['call', '--address', this.address, ...args], { stdio: 'ignore' });
      return true;
    } catch {
      return false;
    }
  }

  async stop() {
    await this.stop_daemon();
    if (this.bus && this.bus.exitCode === null) {
      const exited = once(this.bus, 'exit');
      this.bus.kill('SIGTERM');
      await exited;
    }
  }
}
