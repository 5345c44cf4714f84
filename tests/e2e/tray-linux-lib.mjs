// The Linux launcher's end-to-end pieces: a throw-away install of dist/linux/veltro with a data
// home, a login session's runtime folder and a PATH of its own (node, and a recording browser
// stand-in); a StatusNotifierWatcher stand-in that plays the panel (tests/tools/sni_tool), and the
// boxes read and pressed over the accessibility bus (tests/tools/atspi_box).
import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, cpSync, existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, readlinkSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { hostname, userInfo } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { assertCopiesCurrent, exited, killProcessesNaming, scopeOf, spawnChild, tempDir, waitFor, running } from '../lib/harness.mjs';

export const ROOT = process.env.VELTRO_ROOT ?? join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const BUILD = process.env.VELTRO_BUILD ?? join(ROOT, 'build', 'linux');
export const DIST = join(ROOT, 'dist', 'linux', 'veltro');
export const TOOLS = join(BUILD, 'tests', 'tools');
export const SHOTS = join(BUILD, 'tray-e2e-shots');

// dist/linux/veltro as ./run build made it from this build (stripped, so compared by time).
export const assertDistCurrent = () => assertCopiesCurrent([[join(DIST, 'Veltro'), join(BUILD, 'tray', 'linux', 'Veltro')]]);

export function linuxLauncherBuilt() {
  return existsSync(join(DIST, 'Veltro')) && existsSync(join(TOOLS, 'sni_tool')) && existsSync(join(TOOLS, 'atspi_box'));
}

// resources/veltro-run.mjs that runs a fixture service in place of the real one.
export const fixtureScript = (name) =>
  `import ${JSON.stringify(pathToFileURL(join(ROOT, 'tests', 'fixtures', 'services', `${name}.mjs`)).href)};\n`;

let installs = 0;

// `desktop` from startDesktop. `script`: the text of resources/veltro-run.mjs (default: the real
// service and its pages). `browser`: the name under which the recording stand-in is put on PATH
// (none: no browser at all). `brand`: brand.json's members, or its whole text. The launcher's lock
// is one per user of the machine, so each install gets a winMutex of its own unless the brand
// names one: suites running at once do not take each other for a first instance.
export function makeLinuxInstall(t, desktop, { script, browser = 'microsoft-edge', brand = {} } = {}) {
  const dir = tempDir(t, 'linux-install');
  // The service and the browser run in sessions of their own, as they should: whatever of them a
  // test leaves running is found by the install's folder in its command line or environment.
  scopeOf(t).defer(() => killProcessesNaming(dir));
  const app = join(dir, 'app');
  const resources = join(app, 'resources');
  mkdirSync(resources, { recursive: true });
  copyFileSync(join(DIST, 'Veltro'), join(app, 'Veltro'));
  if (script) writeFileSync(join(resources, 'veltro-run.mjs'), script);
  else {
    copyFileSync(join(DIST, 'resources', 'veltro-run.mjs'), join(resources, 'veltro-run.mjs'));
    cpSync(join(DIST, 'resources', 'web'), join(resources, 'web'), { recursive: true });
  }
  const mutex = `VeltroTest-${process.pid}-${++installs}`;
  scopeOf(t).defer(() => removeLockFiles(typeof brand === 'string' ? null : brand.winMutex ?? mutex));
  writeFileSync(join(resources, 'brand.json'), typeof brand === 'string' ? brand : JSON.stringify({ winMutex: mutex, ...brand }));
  const home = join(dir, 'home');
  const runtimeDir = join(dir, 'run');
  const bin = join(dir, 'bin');
  for (const d of [home, bin]) mkdirSync(d, { recursive: true });
  mkdirSync(runtimeDir, { mode: 0o700 });
  // node through a link, as many installs have it: the launcher must still know its service.
  symlinkSync(process.execPath, join(bin, 'node'));
  const record = join(dir, 'browser.log');
  if (browser) {
    // One line per start: the arguments, separated by NUL bytes.
    writeFileSync(join(bin, browser), `#!/bin/sh\nprintf '%s\\0' "$@" >> '${record}'\nprintf '\\n' >> '${record}'\n`);
    chmodSync(join(bin, browser), 0o755);
  }
  const dataHome = join(home, '.veltro-client', 'veltro-launcher');
  return {
    dir,
    app,
    mutex: typeof brand === 'string' ? null : brand.winMutex ?? mutex,
    exe: join(app, 'Veltro'),
    resources,
    home,
    bin,
    dataHome,
    statePath: join(dataHome, 'state.json'),
    logPath: join(dataHome, 'veltro.log'),
    env: {
      ...desktop.env,
      HOME: home,
      PATH: bin,
      XDG_RUNTIME_DIR: runtimeDir,
      LANG: 'C.UTF-8',
    },
    readState() {
      try {
        return JSON.parse(readFileSync(this.statePath, 'utf8'));
      } catch {
        return null;
      }
    },
    browserStarts() {
      if (!existsSync(record)) return [];
      return readFileSync(record, 'utf8').split('\n').filter(Boolean).map((l) => l.split('\0').filter(Boolean));
    },
    logLines(word) {
      return existsSync(this.logPath) ? readFileSync(this.logPath, 'utf8').split('\n').filter((l) => l.includes(word)).length : 0;
    },
  };
}

// The folder of the user's one-instance lock, as the launcher finds it (tray/linux/instance_lock.h):
// /run/user/<uid> when it is a directory, else .cache/veltro-lock/<machine> under the home the password
// database names. `user`: { uid, home } (default: this process's user).
export function lockFolder({ uid = process.getuid(), home = userInfo().homedir } = {}) {
  const runtime = `/run/user/${uid}`;
  try {
    if (lstatSync(runtime).isDirectory()) return runtime;
  } catch {}
  let machine = '';
  try {
    machine = readFileSync('/etc/machine-id', 'utf8').split('\n')[0];
  } catch {}
  return join(home, '.cache', 'veltro-lock', machine || hostname());
}

// A test's lock files in the user's lock folder, which lies outside its scratch folders.
export function removeLockFiles(mutex, user) {
  if (!mutex) return;
  for (const suffix of ['.lock', '.socket']) rmSync(join(lockFolder(user), mutex + suffix), { force: true });
}

export function startLauncher(t, install, args = [], extraEnv = {}) {
  return spawnChild(t, install.exe, args, { env: { ...install.env, ...extraEnv }, cwd: install.dir });
}

// The panel stand-in: owns org.kde.StatusNotifierWatcher on the desktop's bus. `options` are
// sni_tool's for a slow or picky panel (--reply-after MS, --fail-first N, --read-first).
export async function startWatcher(t, desktop, options = []) {
  const watcher = spawnChild(t, join(TOOLS, 'sni_tool'), ['watch', ...options],
    { env: { ...process.env, ...desktop.env }, stdout: 'pipe', vital: 'the watcher (sni_tool)' });
  await waitFor('the watcher on the bus', () => {
    if (!running(watcher)) throw new Error(`sni_tool ended: ${watcher.errText()}`);
    return watcher.outText().includes('ready');
  });
  return {
    // The bus names that registered, in order.
    registered: () => [...watcher.outText().matchAll(/^registered (\S+) (\S+)$/gm)].map((m) => m[1]),
    output: () => watcher.outText(),
  };
}

function sniTool(desktop, args) {
  const r = spawnSync(join(TOOLS, 'sni_tool'), args, { env: { ...process.env, ...desktop.env }, encoding: 'utf8', timeout: 20_000 });
  if (r.status !== 0) throw new Error(`sni_tool ${args.join(' ')}: ${r.stderr || r.error}`);
  return r.stdout;
}
export const itemProps = (desktop, service) => JSON.parse(sniTool(desktop, ['props', service]));
export const itemMenu = (desktop, service, path) => JSON.parse(sniTool(desktop, ['menu', service, path]));
export const clickEntry = (desktop, service, path, id) => sniTool(desktop, ['click', service, path, String(id)]);

// The menu's entries by label: { '打开 Veltro': 1, ... }.
export function entryIds(menu) {
  return Object.fromEntries(menu.root.children.filter((c) => c.type !== 'separator').map((c) => [c.label, c.id]));
}

// Open windows of every application on the accessibility bus.
export function boxes(desktop) {
  const r = spawnSync(join(TOOLS, 'atspi_box'), ['list'], { env: { ...process.env, ...desktop.env }, encoding: 'utf8', timeout: 20_000 });
  if (r.status !== 0) throw new Error(`atspi_box list: status ${r.status} ${r.signal} ${r.stderr || r.error}`);
  return JSON.parse(r.stdout);
}
export const boxesOf = (desktop, pid) => boxes(desktop).filter((b) => b.pid === pid && (b.role === 'alert' || b.role === 'dialog'));

export function pressBox(desktop, pid) {
  const r = spawnSync(join(TOOLS, 'atspi_box'), ['press', String(pid)], { env: { ...process.env, ...desktop.env }, encoding: 'utf8', timeout: 20_000 });
  if (r.status !== 0) throw new Error(`atspi_box press: ${r.stderr || r.error}`);
}

// The windows `xdotool search ARGS` finds. Bounded; xdotool ends with 1 when it finds none, and any
// other failure (a time-out, no display) is an error, never "no window".
function searchWindows(desktop, args) {
  const r = spawnSync('xdotool', ['search', ...args], { env: { ...process.env, DISPLAY: desktop.display }, encoding: 'utf8', timeout: 30_000 });
  if (r.error || (r.status !== 0 && r.status !== 1))
    throw new Error(`xdotool search ${args.join(' ')}: ${r.error?.message ?? `exit code ${r.status} ${r.signal ?? ''}`} ${r.stderr ?? ''}`.trim());
  return r.stdout.split('\n').filter(Boolean);
}

// X windows whose title is exactly `title` (`visible`: only those that are shown).
export const windowsTitled = (desktop, title, { visible = false } = {}) =>
  searchWindows(desktop, [...(visible ? ['--onlyvisible'] : []), '--name', `^${title}$`]);

// Every window that is shown (mapped and viewable).
export const windowsShown = (desktop) => searchWindows(desktop, ['--onlyvisible', '--name', '']);

export const windowsOfClass = (desktop, name) => searchWindows(desktop, ['--class', name]);

// Whether the window's parent is the root window (an embedded icon's is the tray's).
export function isTopLevel(desktop, window) {
  const info = xTool(desktop, 'xwininfo', ['-tree', '-id', window]);
  return /Parent window id: \S+ \(the root window\)/.test(info);
}

// ---- processes ------------------------------------------------------------------------------------

export const alive = (pid) => {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  // A zombie has ended; only its parent has not read its status yet.
  try {
    return !/\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
};

// SIGKILL to `launcher`, then the wait until its service and the service's child have ended.
export async function killLauncherAndAwaitItsService(launcher, service, child) {
  launcher.kill('SIGKILL');
  await exited(launcher);
  await waitFor('the service and its child to end', (seen) => {
    seen({ service: alive(service), child: alive(child) });
    return !alive(service) && !alive(child);
  }, { timeout: 10_000 });
}

export function processEnv(pid) {
  return Object.fromEntries(readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean).map((e) => {
    const i = e.indexOf('=');
    return [e.slice(0, i), e.slice(i + 1)];
  }));
}

// What each descriptor of the process refers to: { 0: '/dev/null', 3: 'socket:[123]', ... }.
export function processFds(pid) {
  const out = {};
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      out[fd] = readlinkSync(`/proc/${pid}/fd/${fd}`);
    } catch {}
  }
  return out;
}

export function processGroup(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]);
}

export const xTool = (desktop, cmd, args) =>
  execFileSync(cmd, args, { env: { ...process.env, DISPLAY: desktop.display }, encoding: 'utf8', timeout: 30_000 });
