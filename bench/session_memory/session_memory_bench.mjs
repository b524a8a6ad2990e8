// Host memory across sessions, on the 1920x1080 display of scripts/ci-env inside a network namespace of
// its own (tests/e2e/in_netns.sh): the real ovra_desktop as host, the test relay and headless Chromium
// as the viewer (the bare call recipe of the session tests). N sessions in a row, each with a few
// seconds of video, ended alternately by the viewer's `session_disconnect` and by killing the viewer's
// browser. After each session has ended (its capture loop gone, its threads back) the host's memory,
// threads and descriptors are read. Reference in the same run: the same process after `malloc_trim(0)`
// is called in it (through gdb) once the last session has ended, i.e. what it would hold if the
// allocator gave back every free page it keeps. With --arenas the allocator's own figures
// (`malloc_info`) are read the same way after sessions 2, 10, 20 and the last. Variants for comparison:
// --tunables=<GLIBC_TUNABLES value> starts the host with those allocator settings (the viewer and the
// relay keep their own), --trim-each calls `malloc_trim(0)` in the host after every session.
// --log=<file> keeps the host's output (with a sanitized build: LeakSanitizer's report at its exit).
//   node session_memory_bench.mjs <build-dir> [sessions] [--seconds=S] [--still] [--arenas]
//        [--tunables=...] [--trim-each] [--log=<file>]
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Relay, scratch_dir, sleep, start_desktop, waitFor } from '../../tests/e2e/harness.mjs';
import { call_host, start_viewers } from '../../tests/e2e/session_viewer.mjs';
import { kib } from '../process_memory.mjs';

const args = process.argv.slice(2);
const flag = (name) => args.includes(`--${name}`);
const value = (name) => args.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3);
const [build_arg, count_arg] = args.filter((a) => !a.startsWith('--'));
const build = path.resolve(build_arg ?? 'build');
const sessions = Number(count_arg ?? 40);
const seconds = Number(value('seconds') ?? 3);
const motion_on = !flag('still');
const arenas_at = new Set(flag('arenas') ? [2, 10, 20, sessions] : []);
const tunables = value('tunables');
const trim_each = flag('trim-each');
const log_file = value('log');
const VIEWER_ID = '900000003';
const LONG = 60_000;
const END_LINE = '[Video] session 已結束，擷取迴圈退出';

const mib = (k) => k / 1024;
const fmt = (x) => x.toFixed(1);
const threads_of = (pid) => fs.readdirSync(`/proc/${pid}/task`).length;
const fds_of = (pid) => fs.readdirSync(`/proc/${pid}/fd`).length;
// VmRSS also counts the program's mapped files, which a machine short of memory takes back and reads
// in again; RssAnon (its own memory; these machines have no swap) does not move with them.
const memory_of = (pid) => ({ rss: kib(pid, 'VmRSS'), anon: kib(pid, 'RssAnon') });

// Runs gdb commands in the host process (attached for the moment; the process goes on afterwards).
function in_process(pid, commands) {
  // The program through /proc: a rebuild during the run replaces the file the process was started from.
  return execFileSync('gdb', [`/proc/${pid}/exe`, '-p', String(pid), '-batch', '-nx', '-iex', 'set auto-load off', '-iex', 'set debuginfod enabled off',
    ...commands.flatMap((c) => ['-ex', c])], { encoding: 'utf8', timeout: 120_000, stdio: ['ignore', 'pipe', 'pipe'] });
}
const trim = (pid) => in_process(pid, ['call ((int(*)(unsigned long))malloc_trim)(0)']);

// The allocator's figures: arenas, bytes they hold from the system, of which free; mapped blocks.
function malloc_info(pid, file) {
  in_process(pid, [
    `set $f = ((void*(*)(const char*, const char*))fopen)("${file}", "w")`,
    'call ((int(*)(int, void*))malloc_info)(0, $f)',
    'call ((int(*)(void*))fclose)($f)',
  ]);
  const xml = fs.readFileSync(file, 'utf8');
  const tail = xml.slice(xml.lastIndexOf('</heap>'));
  const total = (type) => Number(new RegExp(`<total type="${type}" count="\\d+" size="(\\d+)"/>`).exec(tail)?.[1] ?? 0);
  const system = Number(/<system type="current" size="(\d+)"\/>/.exec(tail)?.[1] ?? 0);
  return {
    arenas: (xml.match(/<heap nr=/g) ?? []).length,
    system_mib: system / 2 ** 20,
    free_mib: (total('fast') + total('rest')) / 2 ** 20,
    mmap_mib: total('mmap') / 2 ** 20,
  };
}

const dir = scratch_dir('ovra-session-memory-bench-');
const relay = await Relay.start(dir);
execFileSync('xsetroot', ['-solid', '#203040']);
if (tunables) process.env.GLIBC_TUNABLES = tunables;
const host = await start_desktop(path.join(build, 'desktop/ovra_desktop'), dir, relay, 'host');
delete process.env.GLIBC_TUNABLES;
const pid = host.proc.pid;
const viewers = await start_viewers(dir, relay);
let motion, doomed;

// One viewer of `viewers`: calls the host, shows `seconds` of video.
async function session(viewers) {
  const page = await viewers.open(VIEWER_ID);
  await call_host(host, page, VIEWER_ID);
  try {
    await waitFor('the first frames', async () => (await page.evaluate(() => window.viewer.frames())) > 5, LONG);
    const first = await page.evaluate(() => window.viewer.frames());
    await sleep(seconds * 1000);
    return { page, frames: (await page.evaluate(() => window.viewer.frames())) - first };
  } finally {
    clearInterval(page.feed);
  }
}

try {
  if (motion_on) motion = spawn(path.join(build, 'bench/media/bench_media_motion'), ['1920', '1080'], { stdio: 'ignore' });
  await sleep(3000);
  const idle = { ...memory_of(pid), threads: threads_of(pid), fds: fds_of(pid) };
  if (tunables || trim_each) console.log(`variant: ${tunables ? `GLIBC_TUNABLES=${tunables} ` : ''}${trim_each ? 'malloc_trim(0) after each session' : ''}`);
  console.log(`${sessions} sessions of ${seconds} s of video each (${motion_on ? 'full-screen motion' : 'still screen'}); idle host: ` +
    `VmRSS ${fmt(mib(idle.rss))} MiB, RssAnon ${fmt(mib(idle.anon))} MiB, ${idle.threads} threads, ${idle.fds} descriptors`);
  console.log('session | ended by | frames | VmRSS MiB | RssAnon MiB | threads | descriptors | ended after s');

  const rows = [];
  for (let n = 1; n <= sessions; n++) {
    const killed = n % 2 === 0;
    if (killed) {
      fs.mkdirSync(path.join(dir, `killed-${n}`));
      doomed = await start_viewers(path.join(dir, `killed-${n}`), relay);
    }
    const before = host.output.length;
    const { page, frames } = await session(killed ? doomed : viewers);
    const t0 = Date.now();
    if (killed) {
      const child = doomed.server.process().pid;
      try {
        process.kill(-child, 'SIGKILL');
      } catch {
        process.kill(child, 'SIGKILL');
      }
      await doomed.close();
      doomed = null;
    } else {
      await page.evaluate(() => window.viewer.send_control('host', { type: 'session_disconnect', reason: 'user' }));
    }
    await waitFor('the capture loop to end', () => host.output.slice(before).includes(END_LINE), LONG);
    const ended_s = (Date.now() - t0) / 1000;
    if (!killed) await page.done();
    // The session's threads (the stack's, libnice's, the encoders') end shortly after its capture
    // loop; GStreamer's clock thread and a few pooled ones stay from the first session on.
    const threads = await waitFor('the session threads to end', () => {
      const t = threads_of(pid);
      return t <= idle.threads + 4 ? t : null;
    }, 20_000).catch(() => threads_of(pid));
    if (trim_each) trim(pid);
    await sleep(2000);
    const row = { n, by: killed ? 'killed viewer' : 'session_disconnect', frames, ...memory_of(pid), threads, fds: fds_of(pid), ended_s };
    rows.push(row);
    console.log(`${n} | ${row.by} | ${frames} | ${fmt(mib(row.rss))} | ${fmt(mib(row.anon))} | ${row.threads} | ${row.fds} | ${fmt(ended_s)}`);
    if (arenas_at.has(n)) {
      const a = malloc_info(pid, path.join(dir, `malloc-${n}.xml`));
      console.log(`    allocator after ${n}: ${a.arenas} arenas holding ${fmt(a.system_mib)} MiB, of which free ${fmt(a.free_mib)} MiB; ` +
        `mapped blocks ${fmt(a.mmap_mib)} MiB`);
    }
  }

  trim(pid);
  await sleep(1000);
  const trimmed = memory_of(pid);
  const second = rows[Math.min(1, rows.length - 1)];
  const last = rows.at(-1);
  const line = (label, m) => console.log(`| ${label} | ${fmt(mib(m.rss))} | ${fmt(mib(m.rss - second.rss))} | ` +
    `${fmt(mib(m.anon))} | ${fmt(mib(m.anon - second.anon))} |`);
  console.log('');
  console.log('| after session | VmRSS MiB | above the second | RssAnon MiB | above the second |');
  console.log('|---|---|---|---|---|');
  for (const n of [1, 2, 5, 10, 20, 30, 40, sessions].filter((n, i, all) => n <= sessions && all.indexOf(n) === i)) line(n, rows[n - 1]);
  line(`${sessions}, then malloc_trim(0)`, trimmed);
  console.log(`idle before the first session: VmRSS ${fmt(mib(idle.rss))} MiB, RssAnon ${fmt(mib(idle.anon))} MiB; threads ` +
    `${idle.threads} -> ${last.threads}, descriptors ${idle.fds} -> ${last.fds}`);
  for (const [key, name] of [['rss', 'VmRSS'], ['anon', 'RssAnon']]) {
    console.log(`${name} after ${sessions} sessions: ${fmt(mib(last[key] - trimmed[key]))} MiB above the trimmed process (goal at most 50), ` +
      `${fmt(mib(last[key] - second[key]))} MiB above the second session (goal at most 50)`);
  }
} catch (e) {
  if (host.exit) console.log(`the host ended (${JSON.stringify(host.exit)}); its last output:\n${host.output.slice(-4000)}`);
  throw e;
} finally {
  motion?.kill('SIGKILL');
  if (doomed) await doomed.close();
  await viewers.close();
  // A sanitized build checks for leaks as it ends, which takes a while with a big heap.
  host.cdp?.close();
  host.proc.kill('SIGTERM');
  await Promise.race([host.exited, sleep(180_000)]);
  await host.stop();
  if (log_file) fs.writeFileSync(log_file, host.output);
  await relay.kill();
  fs.rmSync(dir, { recursive: true, force: true });
}
