// CPU figures of a running program and the processes it started, from /proc: per process and per
// thread (threads of one name summed), with the program's memory over the same stretch.
import fs from 'node:fs';
import path from 'node:path';

const TICK = 100; // clock ticks per second (getconf CLK_TCK on Linux)
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const read = (file) => {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null;
  }
};
// The fields of a stat line after the command name (its field 3 is index 0).
const stat_fields = (text) => text.slice(text.lastIndexOf(') ') + 2).split(' ');
export const load = () => Number(read('/proc/loadavg').split(' ')[0]);

// `root` and every process it started, directly or not.
function tree(root) {
  const parent = new Map();
  for (const e of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    const s = read(`/proc/${e}/stat`);
    if (s) parent.set(Number(e), Number(stat_fields(s)[1]));
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [pid, ppid] of parent) if (ppid === out[i]) out.push(pid);
  return out;
}

// A short name for a process of the tree: the program (`root_name`), or the web engine's --type.
function kind(pid, root, root_name) {
  if (pid === root) return root_name;
  const cmd = read(`/proc/${pid}/cmdline`) ?? '';
  return /--type=([\w-]+)/.exec(cmd)?.[1] ?? path.basename(cmd.split(/[\0 ]/)[0]);
}

// CPU ticks per "process / thread" of the tree (threads of one name summed), and the tree's memory
// (sum of PSS, and the program's RSS).
function snapshot(root, root_name) {
  const ticks = new Map();
  let pss = 0;
  for (const pid of tree(root)) {
    const name = kind(pid, root, root_name);
    let tasks = [];
    try {
      tasks = fs.readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const t of tasks) {
      const s = read(`/proc/${pid}/task/${t}/stat`);
      if (!s) continue;
      const f = stat_fields(s);
      const comm = s.slice(s.indexOf('(') + 1, s.lastIndexOf(') ')).replace(/[-:]?\d+$/, '');
      const key = `${name} / ${comm}`;
      ticks.set(`${key}\0${t}`, Number(f[11]) + Number(f[12]));
    }
    pss += Number(/^Pss:\s+(\d+)/m.exec(read(`/proc/${pid}/smaps_rollup`) ?? '')?.[1] ?? 0);
  }
  const rss = Number(/VmRSS:\s+(\d+)/.exec(read(`/proc/${root}/status`))[1]);
  return { ticks, pss: pss / 1024, rss: rss / 1024 };
}

// CPU per thread name over `secs` (in % of one core), memory averaged over the same time, and the
// load around it. `cpu` is the whole tree, `program_cpu` the root process alone.
export async function measure_tree(root, secs, root_name = 'ovra_desktop') {
  const load0 = load();
  const t0 = performance.now();
  const first = snapshot(root, root_name);
  const mem = [];
  for (let i = 0; i < secs * 2; i++) {
    await sleep(500);
    mem.push(snapshot(root, root_name));
  }
  const last = snapshot(root, root_name);
  const wall = (performance.now() - t0) / 1000;
  const by_name = new Map();
  for (const [id, t] of last.ticks) {
    const key = id.split('\0')[0];
    by_name.set(key, (by_name.get(key) ?? 0) + (100 * (t - (first.ticks.get(id) ?? 0))) / TICK / wall);
  }
  const threads = [...by_name].sort((a, b) => b[1] - a[1]);
  const sum = (xs) => xs.reduce((s, x) => s + x, 0);
  const of = (pred) => sum(threads.filter(([k]) => pred(k)).map(([, c]) => c));
  return {
    threads,
    cpu: of(() => true),
    program_cpu: of((k) => k.startsWith(`${root_name} /`)),
    pss: sum(mem.map((m) => m.pss)) / mem.length,
    rss: sum(mem.map((m) => m.rss)) / mem.length,
    load: [load0, load()],
  };
}
