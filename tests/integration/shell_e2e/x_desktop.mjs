// The desktop around ovra_desktop in the end-to-end tests, reached only through X as a user reaches
// it: a window manager (openbox: Alt+F4 is its close request, a minimised window becomes iconic), a
// tray host (trayer) that embeds the tray icon, and xdotool for keys and clicks.
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { waitFor } from './desktop_driver.mjs';

function run(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', timeout: 15000 });
  return { ok: r.status === 0, out: r.stdout ?? '' };
}

function xdotool(...args) {
  const r = run('xdotool', args);
  if (!r.ok) throw new Error(`xdotool ${args.join(' ')} failed`);
  return r.out;
}

function startTied(cmd, args, env) {
  const proc = spawn(cmd, args, { env, stdio: 'ignore' });
  const exited = once(proc, 'exit');
  return {
    proc,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
      await exited;
    },
  };
}

// The parent window, or undefined for the root (xwininfo would ask for a click on window 0x0).
const parent = (id) => {
  const p = /Parent window id: (0x[0-9a-f]+)/.exec(run('xwininfo', ['-children', '-id', id]).out)?.[1];
  return p === '0x0' ? undefined : p;
};
const windowName = (id) => /xwininfo: Window id: 0x[0-9a-f]+ "(.*)"$/m.exec(run('xwininfo', ['-id', id]).out)?.[1];

// Ids (decimal text) of the windows whose title is exactly `title`.
export function windowsTitled(title) {
  const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return run('xdotool', ['search', '--name', `^${escaped}$`]).out.split('\n').filter(Boolean);
}

// 'visible' (mapped), 'minimized' (iconic), 'hidden' (withdrawn) or 'absent' (no such window).
export function windowState(id) {
  const info = run('xwininfo', ['-id', id]);
  if (!info.ok) return 'absent';
  if (/Map State: IsViewable/.test(info.out)) return 'visible';
  const wmState = /window state: (\w+)/.exec(run('xprop', ['-id', id, 'WM_STATE']).out)?.[1];
  return wmState === 'Iconic' ? 'minimized' : 'hidden';
}

export function geometry(id) {
  const info = run('xwininfo', id === 'root' ? ['-root'] : ['-id', id]).out;
  const num = (key) => Number(new RegExp(`${key}:\\s+(-?\\d+)`).exec(info)?.[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

export function rootSize() {
  const { width, height } = geometry('root');
  return { width, height };
}

export function activeWindow() {
  return run('xdotool', ['getactivewindow']).out.trim();
}

export function activate(id) {
  xdotool('windowactivate', '--sync', id);
}

// Keys to the window that has the keyboard focus.
export function typeKeys(...keys) {
  xdotool('key', '--clearmodifiers', ...keys);
}

// Focuses the window and gives it keys, as a user typing there.
export function keysTo(id, ...keys) {
  activate(id);
  typeKeys(...keys);
}

// A user's close request: Alt+F4, which the window manager turns into WM_DELETE_WINDOW.
export function requestClose(id) {
  keysTo(id, 'alt+F4');
}

function click(id, button) {
  const g = geometry(id);
  xdotool('mousemove', String(g.x + Math.floor(g.width / 2)), String(g.y + Math.floor(g.height / 2)), 'click', String(button));
}

export async function startWindowManager(env) {
  const wm = startTied('openbox', ['--sm-disable'], env);
  await waitFor('the window manager', () => {
    if (wm.proc.exitCode !== null) throw new Error('openbox ended (another window manager running?)');
    const check = /window id # (0x[0-9a-f]+)/.exec(run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).out)?.[1];
    return check && run('xprop', ['-id', check, '_NET_WM_NAME']).ok;
  });
  return wm;
}

export async function startTrayHost(env) {
  const host = startTied('trayer', ['--edge', 'top', '--align', 'right'], env);
  await waitFor('the tray host', () => run('xdotool', ['search', '--classname', '^panel$']).out.trim());
  return host;
}

// The program's icon docked in the tray host (its window sits in one of the host's sockets).
export async function trayIcon(program = 'ovra_desktop') {
  return waitFor('the tray icon', () =>
    run('xdotool', ['search', '--classname', `^${program}$`]).out.split('\n').filter(Boolean).find((id) => {
      const socket = parent(id);
      const holder = socket && parent(socket);
      return holder && windowName(holder) === 'panel' && windowState(id) === 'visible';
    }));
}

export async function clickTrayIcon(button = 1) {
  click(await trayIcon(), button);
}

// Opens the tray menu with a right click and chooses the item at `index` (0 = first) by keyboard.
export async function chooseTrayItem(index) {
  const icon = await trayIcon();
  click(icon, 3);
  await waitFor('the tray menu', () =>
    run('xdotool', ['search', '--onlyvisible', '--classname', '^ovra_desktop$']).out.split('\n').filter(Boolean)
      .find((id) => id !== icon && geometry(id).width > 1 &&
        /Override Redirect State: yes/.test(run('xwininfo', ['-id', id]).out)));
  xdotool('key', ...Array(index + 1).fill('Down'), 'Return');
}
