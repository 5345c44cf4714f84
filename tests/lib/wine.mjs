// Wine for the suites and the benchmarks: a session per test (or per Scope) with its own X server,
// Wine server and Wine's system processes, all ended when the session ends.
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { homedir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, exited, running, Scope, scopeOf, sleep, spawnChild, startSessionBus, startXvfb, stopChild, waitFor } from './harness.mjs';

const TOOLS = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'build', 'windows', 'tests', 'tools');

export const WINE_ENV = {
  WINEPREFIX: process.env.WINEPREFIX ?? join(homedir(), '.cache', 'veltro', 'wine'),
  WINEARCH: 'win64',
  WINEDEBUG: '-all',
  WINEDLLOVERRIDES: 'mscoree,mshtml=',
};

export function winPath(p) {
  return 'Z:' + p.replaceAll('/', '\\');
}

// Ends every Wine process of the prefix, the server included, and waits until they are gone.
export function killWine() {
  spawnSync('wineserver', ['-k'], { env: { ...process.env, ...WINE_ENV }, stdio: 'ignore', timeout: 30_000 });
  spawnSync('wineserver', ['-w'], { env: { ...process.env, ...WINE_ENV }, stdio: 'ignore', timeout: 30_000 });
}

// A Wine session for one test (or a Scope): a private X server (see `display`), a session bus, a
// Wine server that stays up until the session ends, and Wine's own services brought up with their
// standard streams closed. Those services outlive the program that starts them; had they inherited
// its pipes, nobody waiting for that program's output to end would ever stop waiting. The bus is
// the session's own: Wine asks for one, and without it in the environment X11 would start one that
// nobody ends.
// `display`: true for a private X server, a display name to use that one, false for none.
export async function wineSession(t, { display = true } = {}) {
  const scope = scopeOf(t);
  // Under CTest (which sets the suite's limit) only a suite that holds the prefix's lock may start
  // one: the next line ends every Wine program of the prefix.
  if (process.env.VELTRO_SUITE_LIMIT_S && process.env.VELTRO_WINE_LOCK !== 'wine-prefix')
    throw new Error('this suite starts Wine sessions without the resource lock wine-prefix (tests/CMakeLists.txt)');
  killWine(); // a session starts from nothing, whatever an earlier run left
  const x = display === true ? await startXvfb(scope, { width: 1280, height: 800 }) : display ? { display } : null;
  const bus = await startSessionBus(scope, x ? { env: { DISPLAY: x.display } } : {});
  const env = { ...process.env, ...WINE_ENV, DBUS_SESSION_BUS_ADDRESS: bus.address, ...(x ? { DISPLAY: x.display } : {}) };
  if (!x) delete env.DISPLAY;
  const server = spawnChild(scope, 'wineserver', ['-f', '-p'], { env, stderr: 'ignore', vital: 'the Wine server' });
  scope.defer(async () => {
    killWine();
    await stopChild(server);
  });
  const boot = spawnChild(scope, 'wine', ['cmd', '/c', 'exit'], { env, stderr: 'ignore' });
  await waitFor("Wine's services", () => !running(boot), { timeout: 120_000 });
  return sessionFor(scope, env, x, server);
}

// Wine's own processes, which every session has.
const SYSTEM = new Set(['services.exe', 'winedevice.exe', 'plugplay.exe', 'svchost.exe', 'rpcss.exe', 'explorer.exe',
  'conhost.exe', 'wintool.exe']);

// One Wine session for the tests of a suite file, since booting one costs seconds: `await session(t)`
// gives a test the session, in which the programs the test starts end with the test. A test after
// one that left a Windows program of its own running (it failed, or something it started outlived
// it), or whose Wine server ended, gets a new session, so that each test starts in a session with
// nothing of another test in it.
export function sharedWineSession(options) {
  const scope = new Scope();
  let shared = null;
  after(() => scope.close(), { timeout: 60_000 });
  return async (t) => {
    if (shared) {
      // What the test before left; a list that could not be read is no proof of an empty one.
      let why = null;
      if (!shared.up()) why = 'the Wine server ended';
      else {
        try {
          const left = (await shared.processes()).filter((p) => !SYSTEM.has(p.exe.toLowerCase()));
          if (left.length) why = `the test before left ${left.map((p) => p.exe).join(', ')} running`;
        } catch (e) {
          why = `its processes could not be listed (${e.message})`;
        }
      }
      if (why) {
        t.diagnostic(`a new Wine session: ${why}`);
        await scope.close();
        shared = null;
      }
    }
    shared ??= await wineSession(scope, options);
    return shared.forTest(t);
  };
}

// The session's programs are started in `owner` (a test's scope, or the session's own) and end
// with it.
function sessionFor(owner, env, x, server) {
  const session = {
    display: x?.display,
    env,
    // Whether its Wine server still runs.
    up: () => running(server),
    // The same session for one test: what the test starts through it ends with the test.
    forTest: (t) => sessionFor(scopeOf(t), env, x, server),
    // Starts a Windows program; `env` is added to the session's environment. Its standard output is
    // collected; `stderr` may name a file descriptor instead of the default pipe.
    start(exe, args = [], { env: extra = {}, cwd, stderr = 'pipe' } = {}) {
      const child = spawnChild(owner, 'wine', [exe, ...args], { env: { ...env, ...extra }, cwd, stdout: 'pipe', stderr });
      // Its exit code, waited for at most two minutes.
      Object.defineProperty(child, 'exited', { get: () => exited(child, { timeout: 120_000 }).then((r) => r.code) });
      return child;
    },
    // Runs a Windows program to its end: { code, stdout }. The output is read until the program
    // has ended and its pipe is drained.
    // `stop` gives up at once with its reason (see waitFor).
    async run(exe, args = [], opts = {}) {
      const child = session.start(exe, args, opts);
      await waitFor(`${exe} ${args.join(' ')} to end`, () => !running(child),
        { timeout: opts.timeout ?? 60_000, every: 20, stop: opts.stop });
      // Complete once the pipe has ended; a process that outlived the program and kept the pipe
      // (none should, see above) costs at most two seconds.
      if (!child.stdout.readableEnded) await Promise.race([new Promise((r) => child.stdout.once('end', r)), sleep(2000)]);
      return { code: await child.exited, stdout: child.outText() };
    },
    // Runs a program with environment changes Wine would otherwise override (ProgramFiles,
    // LOCALAPPDATA): `winEnv` maps names to values, null unsets.
    startWithWinEnv(exe, args, winEnv, opts = {}) {
      const changes = Object.entries(winEnv).map(([k, v]) => (v === null ? `-${k}` : `${k}=${v}`));
      return session.start(join(TOOLS, 'wintool.exe'), ['exec', ...changes, '--', winPath(exe), ...args], opts);
    },
    tool(args, { desktop, timeout, stop } = {}) {
      return session.run(join(TOOLS, 'wintool.exe'), args, { env: desktop ? { WINTOOL_DESKTOP: desktop } : {}, timeout, stop });
    },
    // wintool's lines as values. A wintool that fails is an error, never an empty list: a list of
    // processes it could not read must not read as "nothing left".
    async lines(args, opts) {
      const r = await session.tool(args, opts);
      if (r.code !== 0) throw new Error(`wintool ${args.join(' ')} failed (exit code ${r.code}): ${r.stdout.trim().slice(0, 300)}`);
      return r.stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l));
    },
    // Every process of the session, whatever its desktop: the list needs none, and a desktop named
    // here may be gone once its last program has ended (then wintool waits for it and fails).
    processes: () => session.lines(['ps']),
    rects: (cls, desktop) => session.lines(['rects', cls], { desktop }),
    openBoxes: (desktop) => session.lines(['boxes'], { desktop }),
    async windows(desktop) {
      return (await session.tool(['windows'], { desktop })).stdout;
    },
    // Waits for a message box with this caption, presses OK, and returns { caption, text }.
    async takeBox(caption, { desktop, timeout = 30_000, stop } = {}) {
      const r = await session.tool(['box', caption, String(timeout)], { desktop, timeout: timeout + 30_000, stop });
      if (r.code !== 0) throw new Error(`no message box "${caption}" within ${timeout / 1000} s`);
      return JSON.parse(r.stdout.trim().split('\n').pop());
    },
    xdotool(...args) {
      return spawnSync('xdotool', args.map(String), { encoding: 'utf8', env: { ...process.env, DISPLAY: x.display }, timeout: 30_000 });
    },
    screenshot(file) {
      mkdirSync(dirname(file), { recursive: true });
      spawnSync('import', ['-window', 'root', file], { env: { ...process.env, DISPLAY: x.display }, timeout: 60_000 });
      return file;
    },
  };
  return session;
}

