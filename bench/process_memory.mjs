// Memory figures of running processes from /proc: a process's counters, the web engine's renderer
// processes under a program, and peak growth over a stretch of work.
import fs from 'node:fs';

// A counter of /proc/<pid>/status in KiB (VmRSS, VmHWM, ...).
export function kib(pid, key) {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'));
  return m ? Number(m[1]) : NaN;
}

const parentOf = (pid) => Number(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[1]);

// The renderer processes started, directly or not, by process `root`.
export function renderersOf(root) {
  const out = [];
  for (const e of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    let cmd = '';
    try { cmd = fs.readFileSync(`/proc/${e}/cmdline`, 'utf8'); } catch { continue; }
    if (!cmd.includes('--type=renderer')) continue;
    for (let p = Number(e); p > 1; p = parentOf(p)) if (p === root) { out.push(Number(e)); break; }
  }
  return out;
}

// Restarts the peak counters and gives a function that reads each process's peak growth (KiB).
export function watchPeaks(pids) {
  const base = pids.map((pid) => kib(pid, 'VmRSS'));
  for (const pid of pids) fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
  return () => pids.map((pid, i) => kib(pid, 'VmHWM') - base[i]);
}
