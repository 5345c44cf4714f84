// What every suite of this project shares: waiting on a condition, scratch folders, child processes,
// a private X server and session bus, and the promise that a test leaves nothing behind.
//
// Each helper that creates something takes the test's context `t` (or a Scope for a suite-wide
// resource) and undoes it when the test ends, whether it passed or failed. A last safety net at
// process exit kills what is still running and removes what is still on disk.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test as nodeTest } from 'node:test';
import { setTimeout as sleepFor } from 'node:timers/promises';

export { after, before, describe } from 'node:test';

export const sleep = (ms) => sleepFor(ms);

const describeSeen = (v) => (v instanceof Error ? v.message : JSON.stringify(v) ?? String(v));

// ---- time limits --------------------------------------------------------------------------------

// Every test has a limit of its own (its `timeout`, else the suite's default), so a hang fails with
// the test's name and its clean-up runs. The limits of a file's tests must sum to less than the
// file's own limit (CTest's, passed as VELTRO_SUITE_LIMIT_S): otherwise that limit could fire first
// and end the file without a name. The first test that runs checks it.
const DEFAULT_LIMIT = 120_000;
const suiteLimit = Number(process.env.VELTRO_SUITE_LIMIT_S ?? 0) * 1000;
let limitsSum = 0;
let limitsChecked = false;

// ./run test builds and installs everything every suite needs, and says so in VELTRO_ALL_BUILT.
const allBuilt = process.env.VELTRO_ALL_BUILT === '1';

// node:test's test(), with these rules: every test has a time limit (above); `needs` is false, or
// says what the test needs and does not find (a program not built, a tool not installed): a hand-run
// skips the test for that reason, while under ./run test it fails with it.
export function test(name, options, fn) {
  if (typeof options === 'function') [fn, options] = [options, {}];
  const { needs, ...rest } = options;
  const timeout = rest.timeout ?? DEFAULT_LIMIT;
  if (needs && !allBuilt) rest.skip = needs;
  if (!rest.skip && !rest.todo) limitsSum += timeout;
  return nodeTest(name, { ...rest, timeout }, (t) => {
    if (!limitsChecked) {
      limitsChecked = true;
      if (suiteLimit && limitsSum >= suiteLimit)
        throw new Error(`the limits of this file's tests sum to ${limitsSum / 1000} s, not less than the file's ` +
          `${suiteLimit / 1000} s (tests/CMakeLists.txt): a hang could end the file without naming its test`);
    }
    if (needs) throw new Error(`missing under ./run test: ${needs}`);
    return fn(t);
  });
}

// Fails when a program in dist/ is older than the build output it is a copy of (`pairs`: [copy,
// build output]): the suite would test an earlier build than the one it names. ./run build copies them.
export function assertCopiesCurrent(pairs) {
  for (const [copy, built] of pairs) {
    if (!fs.existsSync(copy) || !fs.existsSync(built)) continue; // a missing one is the suite's `needs`
    if (fs.statSync(copy).mtimeMs < fs.statSync(built).mtimeMs)
      throw new Error(`${copy} is older than ${built}: run ./run build to copy the build into dist/`);
  }
}

// ---- waiting ------------------------------------------------------------------------------------

// Processes a test cannot go on without (its X server, bus, Wine server, panel): when one ends that
// the test did not stop, every wait fails at once and says so.
const vital = new Map(); // child → what it is

function vitalEnded() {
  for (const [child, what] of vital) {
    if (!running(child)) return `${what} ended (${child.signalCode ?? `exit code ${child.exitCode}`})`;
  }
  return null;
}

// Whether an error thrown inside a wait is a fault rather than "not yet": a failed assertion, or a
// programming error (a name that does not exist, a property of nothing, a call of what is no
// function). Anything else (a file not there yet, half-written JSON, a refused connection, which
// node's fetch reports as a TypeError "fetch failed") means the condition does not hold yet.
export function isFault(e) {
  if (e?.code === 'ERR_ASSERTION') return true;
  if (e instanceof ReferenceError) return true;
  return e instanceof TypeError && e.message !== 'fetch failed';
}

// Polls `fn` until it returns a truthy value, which is returned. `fn` gets a `seen` callback: what it
// passes there is quoted when the wait times out; otherwise the last value (or error) is.
// A fault thrown by `fn` (see isFault) ends the wait at once with its message; other errors count
// as "not yet".
// `stop` returns a reason to give up at once (the program under test has ended), or nothing; a
// vital process that ends is such a reason for every wait.
// The limits are meant for a loaded two-core machine: a condition that needs longer is a fault.
export async function waitFor(what, fn, { timeout = 30_000, every = 100, stop } = {}) {
  const end = Date.now() + timeout;
  let last;
  let noted;
  const seen = (v) => {
    noted = { v };
  };
  for (;;) {
    try {
      last = await fn(seen);
      if (last) return last;
    } catch (e) {
      if (isFault(e)) {
        e.message = `while waiting for ${what}: ${e.message}`;
        throw e;
      }
      last = e;
    }
    const reason = vitalEnded() ?? stop?.();
    if (reason) throw new Error(`${reason} while waiting for ${what} (last seen: ${describeSeen(noted ? noted.v : last)})`);
    if (Date.now() >= end) break;
    await sleep(Math.min(every, Math.max(0, end - Date.now())));
  }
  throw new Error(`timed out after ${timeout / 1000} s waiting for ${what} (last seen: ${describeSeen(noted ? noted.v : last)})`);
}

// Checks that `fn` stays truthy for `ms`: the only fixed span a suite may wait, used to show that
// something does not happen. Fails at the first check that does not hold.
export async function holdsFor(what, fn, ms, { every = 100 } = {}) {
  const end = Date.now() + ms;
  for (;;) {
    let v;
    try {
      v = await fn();
    } catch (e) {
      v = e;
    }
    if (!v || v instanceof Error) throw new Error(`${what} stopped holding after ${ms - (end - Date.now())} ms (seen: ${describeSeen(v)})`);
    const reason = vitalEnded();
    if (reason) throw new Error(`${reason} while checking that ${what} holds`);
    if (Date.now() >= end) return v;
    await sleep(every);
  }
}

// ---- clean-up ---------------------------------------------------------------------------------

const live = new Set(); // child processes not yet reaped
const scratch = new Set(); // folders not yet removed

// Things to undo, last made first undone. A test's scope closes with the test.
export class Scope {
  #undo = [];
  #vital = [];
  defer(fn) {
    this.#undo.push(fn);
  }
  // Marks a child as one that must not end while the scope is open (see waitFor).
  keepAlive(child, what) {
    vital.set(child, what);
    this.#vital.push(child);
  }
  async close() {
    for (const child of this.#vital.splice(0)) vital.delete(child); // what the scope undoes ends now
    const errors = [];
    while (this.#undo.length) {
      try {
        await this.#undo.pop()();
      } catch (e) {
        errors.push(e);
      }
    }
    if (errors.length) throw errors[0];
  }
}

const scopes = new WeakMap();
// The scope of a test context (made on first use and closed in t.after), or a Scope as it is.
export function scopeOf(t) {
  if (t instanceof Scope) return t;
  let s = scopes.get(t);
  if (!s) {
    s = new Scope();
    scopes.set(t, s);
    t.after(() => s.close());
  }
  return s;
}

function killGroup(child, signal) {
  try {
    process.kill(-child.pid, signal); // the child leads a process group of its own
  } catch {
    try {
      child.kill(signal);
    } catch {}
  }
}

// Whether a process of the child's group is still there (the child leads a group of its own).
export function groupAlive(child) {
  try {
    process.kill(-child.pid, 0);
    return true;
  } catch {
    return false;
  }
}

function leaveNothing() {
  for (const child of live) killGroup(child, 'SIGKILL');
  for (const dir of scratch) fs.rmSync(dir, { recursive: true, force: true });
}
process.on('exit', leaveNothing);
// A run stopped from outside (a time-out, Ctrl-C) still ends the children: they lead process groups
// of their own, so nothing else would reach them.
// A program that handles the signal itself (the demo closes its scope) is left to do so.
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  process.on(signal, function ended() {
    if (process.listenerCount(signal) > 1) return;
    process.off(signal, ended);
    leaveNothing();
    process.kill(process.pid, signal);
  });
}

// A folder that is removed when the test ends.
export function tempDir(t, name = 'test') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `veltro-${name}-`));
  scratch.add(dir);
  scopeOf(t).defer(() => {
    fs.rmSync(dir, { recursive: true, force: true });
    scratch.delete(dir);
  });
  return dir;
}

// Lets other users pass through the scratch folders above `dir` (the run's own is root's alone), so
// that they reach `dir` by its name; nothing is listed to them.
export function passableToOthers(dir) {
  for (let d = path.dirname(dir); d.startsWith(os.tmpdir()); d = path.dirname(d))
    fs.chmodSync(d, fs.statSync(d).mode | 0o111);
}

// The exit of the child, whenever it comes: { code, signal, at }. Wait for it with `exited`.
function exitOf(child) {
  if (!child.exitPromise) {
    child.exitPromise = new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null)
        resolve({ code: child.exitCode, signal: child.signalCode, at: Date.now() });
      else child.once('exit', (code, signal) => resolve({ code, signal, at: Date.now() }));
    });
  }
  return child.exitPromise;
}

// A promise that fails with "WHAT did not end within N s" unless `promise` settles first.
export function within(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not end within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// Resolves once the child has exited: { code, signal, at }; fails when it has not within `timeout`.
export function exited(child, { timeout = 60_000, what = `${path.basename(child.spawnfile)} (pid ${child.pid})` } = {}) {
  return within(exitOf(child), timeout, what);
}

// Resolves once the child has exited and its output streams are closed: for programs that start
// nothing that outlives them. { code, signal }; fails when that has not happened within `timeout`.
export function finished(child, { timeout = 60_000 } = {}) {
  const closed = new Promise((resolve) => {
    if (child.exitCode !== null && child.stdout?.readableEnded !== false && child.stderr?.readableEnded !== false)
      resolve({ code: child.exitCode, signal: child.signalCode });
    else child.once('close', (code, signal) => resolve({ code, signal }));
  });
  return within(closed, timeout, `${path.basename(child.spawnfile)} (pid ${child.pid})`);
}

export const running = (child) => child.exitCode === null && child.signalCode === null;

// Starts a program in a process group of its own (so that whatever it starts goes with it) and ends
// that group when the test ends. Standard error is collected in `child.errText()`; with
// `stdout: 'pipe'` standard output in `child.outText()`. `exited(child)` waits for the exit itself,
// never for streams that a grandchild may hold open.
// `vital` names a child the test cannot go on without (see waitFor).
export function spawnChild(t, command, args = [], { env, cwd, stdout = 'ignore', stderr = 'pipe', uid, gid, vital: what } = {}) {
  const child = spawn(command, args, { env, cwd, uid, gid, detached: true, stdio: ['ignore', stdout, stderr] });
  let out = '';
  let err = '';
  child.stdout?.on('data', (d) => (out += d));
  child.stderr?.on('data', (d) => (err += d));
  child.outText = () => out;
  child.errText = () => err;
  live.add(child);
  exitOf(child).then(() => live.delete(child));
  scopeOf(t).defer(() => stopChild(child, 'SIGKILL'));
  if (what) scopeOf(t).keepAlive(child, what);
  return child;
}

// Kills, with their process groups, the processes whose command line or environment names `text`
// (a test's scratch folder): what a program under test started in sessions of their own, so that
// ending the program's group does not reach them. Returns how many there were.
export function killProcessesNaming(text) {
  let count = 0;
  for (const entry of fs.readdirSync('/proc')) {
    const pid = Number(entry);
    if (!Number.isInteger(pid) || pid === process.pid) continue;
    let seen = '';
    try {
      seen = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8') + '\0' + fs.readFileSync(`/proc/${pid}/environ`, 'utf8');
    } catch {
      continue; // gone, or not ours to read
    }
    if (!seen.includes(text)) continue;
    count++;
    for (const target of [-pid, pid]) {
      try {
        process.kill(target, 'SIGKILL');
      } catch {}
    }
  }
  return count;
}

// Sends `signal` to the child, SIGKILL to its group after `graceMs`, and waits for the exit. Whatever
// of its group is left once it has ended is killed too.
export async function stopChild(child, signal = 'SIGTERM', graceMs = 5000) {
  vital.delete(child);
  if (running(child)) {
    child.kill(signal);
    const timer = setTimeout(() => killGroup(child, 'SIGKILL'), graceMs);
    try {
      await exited(child, { timeout: graceMs + 10_000 });
    } finally {
      clearTimeout(timer);
    }
  }
  killGroup(child, 'SIGKILL');
}

// ---- X server and session bus -------------------------------------------------------------------

// The display's lock file names its server; a free number has none.
function freeDisplay(from) {
  for (let n = from; ; n++) if (!fs.existsSync(`/tmp/.X${n}-lock`) && !fs.existsSync(`/tmp/.X11-unix/X${n}`)) return n;
}

// A private Xvfb for the test. -noreset: without it the server resets whenever its last client
// leaves, and refuses connections while it does, so a program that starts right then cannot open the
// display.
export async function startXvfb(t, { width = 1440, height = 900 } = {}) {
  for (let attempt = 0; ; attempt++) {
    const display = `:${freeDisplay(100 + (process.pid % 300) + attempt * 7)}`;
    const xvfb = spawnChild(t, 'Xvfb', [display, '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
      stderr: 'ignore',
    });
    // Ended with SIGTERM (before the SIGKILL every child gets), so that it removes its lock file and
    // socket: a killed server leaves both in /tmp for good.
    scopeOf(t).defer(() => stopChild(xvfb));
    try {
      await waitFor(`Xvfb on ${display}`, () => {
        if (!running(xvfb)) throw new Error('Xvfb ended (display taken?)');
        return spawnSync('xdpyinfo', ['-display', display], { stdio: 'ignore', timeout: 20_000 }).status === 0;
      }, { timeout: 20_000, every: 50 });
      scopeOf(t).keepAlive(xvfb, `Xvfb on ${display}`);
      return { display, width, height, stop: () => stopChild(xvfb) };
    } catch (e) {
      await stopChild(xvfb);
      if (attempt === 4) throw e; // another suite took the same number at the same moment
    }
  }
}

// A session bus of the test's own. `env` is added to what the bus and the services it starts (such
// as the accessibility bus) see.
export async function startSessionBus(t, { env } = {}) {
  const bus = spawnChild(t, 'dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdout: 'pipe',
    stderr: 'ignore',
    env: env && { ...process.env, ...env },
    vital: 'the session bus',
  });
  const address = await waitFor('the session bus address', () => {
    if (!running(bus)) throw new Error('dbus-daemon ended');
    return bus.outText().split('\n')[0].trim();
  }, { timeout: 20_000, every: 20 });
  return { address, stop: () => stopChild(bus) };
}

// An X server and a session bus; `env` holds what a program needs to reach both.
export async function startDesktop(t, size) {
  const x = await startXvfb(t, size);
  // The accessibility bus that GTK programs start through it puts its socket in the runtime folder
  // and names it on the display: both the test's own, so that tests running at once never share it.
  const bus = await startSessionBus(t, { env: { DISPLAY: x.display, XDG_RUNTIME_DIR: tempDir(t, 'runtime') } });
  return {
    ...x,
    busAddress: bus.address,
    env: { DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address },
  };
}

// Runs an X11 tool against the desktop and returns its output.
export function x11(desktop, command, args) {
  // Bounded: a tool waiting on the user (xwininfo without a valid id asks for a click) would block
  // the event loop, and with it every test's time limit.
  return execFileSync(command, args, { env: { ...process.env, DISPLAY: desktop.display }, encoding: 'utf8', timeout: 30_000 });
}

export function screenshot(desktop, file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  x11(desktop, 'import', ['-window', 'root', file]);
  return file;
}

// RGB of one pixel of a screenshot.
export function pixel(file, x, y) {
  const out = execFileSync('convert', [file, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'], { encoding: 'utf8', timeout: 60_000 });
  const m = /\((\d+),(\d+),(\d+)/.exec(out.split('\n')[1]);
  return [Number(m[1]), Number(m[2]), Number(m[3])];
}

// A TCP port on 127.0.0.1 that nothing listens on at this moment.
export async function closedPort() {
  const net = await import('node:net');
  const server = net.createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}
