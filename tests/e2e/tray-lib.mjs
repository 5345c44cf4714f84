// Shared helpers of the launcher's end-to-end suites: Wine, a display, a throw-away install of
// Veltro.exe, loopback HTTP peers and the state file.
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir, homedir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = process.env.VELTRO_ROOT ?? join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const LINUX_BUILD = process.env.VELTRO_BUILD ?? join(ROOT, 'build', 'linux');
export const WIN_BUILD = join(ROOT, 'build', 'windows');
export const DIST = join(ROOT, 'dist', 'windows');
export const TOOLS = join(WIN_BUILD, 'tests', 'tools');
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const WINE_ENV = {
  WINEPREFIX: process.env.WINEPREFIX ?? join(homedir(), '.cache', 'veltro', 'wine'),
  WINEARCH: 'win64',
  WINEDEBUG: '-all',
  WINEDLLOVERRIDES: 'mscoree,mshtml=',
};

let xvfb = null;
// Wine's windows need an X display; without one a private Xvfb serves for this process.
export async function ensureDisplay() {
  if (process.env.DISPLAY) return process.env.DISPLAY;
  let n = 120;
  while (existsSync(`/tmp/.X${n}-lock`)) n++;
  xvfb = spawn('Xvfb', [`:${n}`, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  xvfb.unref(); // it must not keep the suite's process alive
  process.env.DISPLAY = `:${n}`;
  for (let i = 0; i < 100; i++) {
    if (spawnSync('xdpyinfo', [], { stdio: 'ignore' }).status === 0) break;
    await sleep(50);
  }
  process.on('exit', () => xvfb?.kill());
  return process.env.DISPLAY;
}

export function winPath(p) {
  return 'Z:' + p.replaceAll('/', '\\');
}

export function wineAvailable() {
  return spawnSync('wine', ['--version'], { stdio: 'ignore' }).status === 0 && existsSync(join(DIST, 'Veltro.exe'));
}

// Keeps one wineserver up for the suite, so that each program starts quickly.
export function startWineServer() {
  spawn('wineserver', ['-p', '20'], { env: { ...process.env, ...WINE_ENV }, detached: true, stdio: 'ignore' }).unref();
}
export function killWine() {
  spawnSync('wineserver', ['-k'], { env: { ...process.env, ...WINE_ENV } });
  spawnSync('wineserver', ['-w'], { env: { ...process.env, ...WINE_ENV } });
}

// Starts a Windows program under Wine; `env` is added to the inherited environment.
export function startWine(exe, args = [], { env = {}, cwd } = {}) {
  const child = spawn('wine', [exe, ...args], {
    env: { ...process.env, ...WINE_ENV, ...env },
    cwd,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.out = '';
  child.stdout.on('data', (d) => (child.out += d));
  child.stderr.on('data', () => {});
  child.exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return child;
}

export async function runWine(exe, args = [], opts = {}) {
  const child = startWine(exe, args, opts);
  const timeout = opts.timeout ?? 60000;
  const timer = setTimeout(() => child.kill('SIGKILL'), timeout);
  const code = await child.exited;
  clearTimeout(timer);
  return { code, stdout: child.out };
}

// Runs a Windows program with environment changes Wine would otherwise override (ProgramFiles,
// LOCALAPPDATA): `winEnv` maps names to values, null unsets.
export function startWithWinEnv(exe, args, winEnv, opts = {}) {
  const changes = Object.entries(winEnv).map(([k, v]) => (v === null ? `-${k}` : `${k}=${v}`));
  return startWine(join(TOOLS, 'wintool.exe'), ['exec', ...changes, '--', winPath(exe), ...args], opts);
}

// Waits for a message box with this caption, presses OK, and returns its text (or null).
export async function takeBox(caption, timeoutMs = 15000) {
  const r = await runWine(join(TOOLS, 'wintool.exe'), ['box', caption, String(timeoutMs)], {
    timeout: timeoutMs + 20000,
  });
  return r.code === 0 ? JSON.parse(r.stdout.trim().split('\n').pop()) : null;
}

export async function openBoxes() {
  const r = await runWine(join(TOOLS, 'wintool.exe'), ['boxes']);
  return r.stdout
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l));
}

// A throw-away install: Veltro.exe with its resources folder, a data home and a record file.
// `script`, when given, is the text of resources/veltro-run.mjs (see fixtureScript).
export function makeInstall({ brand, withRuntime = false, script } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'veltro-e2e-'));
  const app = join(dir, 'app');
  const resources = join(app, 'resources');
  mkdirSync(resources, { recursive: true });
  copyFileSync(join(DIST, 'Veltro.exe'), join(app, 'Veltro.exe'));
  if (brand !== undefined) writeFileSync(join(resources, 'brand.json'), brand);
  if (withRuntime) {
    mkdirSync(join(resources, 'node'), { recursive: true });
    copyFileSync(join(DIST, 'resources', 'node', 'node.exe'), join(resources, 'node', 'node.exe'));
    if (script) writeFileSync(join(resources, 'veltro-run.mjs'), script);
    else {
      copyFileSync(join(DIST, 'resources', 'veltro-run.mjs'), join(resources, 'veltro-run.mjs'));
      cpSync(join(DIST, 'resources', 'web'), join(resources, 'web'), { recursive: true });
    }
  }
  const home = join(dir, 'home');
  mkdirSync(join(home, 'veltro-launcher'), { recursive: true });
  const install = {
    dir,
    app,
    exe: join(app, 'Veltro.exe'),
    resources,
    home,
    statePath: join(home, 'veltro-launcher', 'state.json'),
    record: join(dir, 'record.jsonl'),
    env: {},
    writeState(obj) {
      writeFileSync(this.statePath, typeof obj === 'string' ? obj : JSON.stringify(obj));
    },
    records() {
      if (!existsSync(this.record)) return [];
      return readFileSync(this.record, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    },
    // A recording stand-in for msedge.exe under a folder that plays ProgramFiles(x86).
    installEdge(base = join(dir, 'pf86')) {
      const d = join(base, 'Microsoft', 'Edge', 'Application');
      mkdirSync(d, { recursive: true });
      copyFileSync(join(TOOLS, 'recorder.exe'), join(d, 'msedge.exe'));
      return base;
    },
    remove() {
      rmSync(dir, { recursive: true, force: true });
    },
  };
  install.env = { KORVI_HOME: winPath(home), VELTRO_RECORD: winPath(install.record) };
  return install;
}

// A loopback HTTP peer that counts what it is asked.
export async function httpPeer(handler = (req, res) => res.end('ok')) {
  const hits = [];
  const server = createServer((req, res) => {
    hits.push(req.url);
    handler(req, res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    port: server.address().port,
    hits,
    server,
    close: () => new Promise((r) => server.close(r)),
  };
}

export async function waitFor(fn, timeoutMs = 20000, stepMs = 100) {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    const v = await fn();
    if (v) return v;
    await sleep(stepMs);
  }
  return null;
}

// A one-line service script that runs a fixture service in place.
export function fixtureScript(name) {
  return `import 'file:///Z:${ROOT}/tests/fixtures/services/${name}.mjs';\n`;
}

export async function wintool(args, { desktop, timeout } = {}) {
  return runWine(join(TOOLS, 'wintool.exe'), args, { env: desktop ? { WINTOOL_DESKTOP: desktop } : {}, timeout });
}

export async function processes(desktop) {
  const r = await wintool(['ps'], { desktop });
  return r.stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

export async function rects(cls, desktop) {
  const r = await wintool(['rects', cls], { desktop });
  return r.stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

function xdotool(...args) {
  return spawnSync('xdotool', args, { encoding: 'utf8' });
}

// The launcher in a Wine virtual desktop of its own, whose taskbar shows the tray icon. Wine's own
// taskkill lacks /T, so a tree-capable one from the test tools is first on PATH.
export function startTray(install, { args = [], winEnv = {}, name = `veltro${process.pid}` } = {}) {
  const exitFile = join(install.dir, 'exit-code');
  rmSync(exitFile, { force: true }); // an install may be started again: no stale exit code
  const changes = Object.entries(winEnv).map(([k, v]) => (v === null ? `-${k}` : `${k}=${v}`));
  const child = startWine('explorer', [`/desktop=${name},1024x768`, winPath(join(TOOLS, 'wintool.exe')), 'exec',
    ...changes, '--', winPath(install.exe), ...args], {
    env: { ...install.env, WINTOOL_EXIT_FILE: winPath(exitFile), WINEPATH: winPath(TOOLS) },
  });
  return {
    name,
    child,
    exitCode: () => (existsSync(exitFile) ? Number(readFileSync(exitFile, 'utf8')) : null),
    async trayReady(timeoutMs = 30000) {
      return waitFor(async () => (await rects('Shell_TrayWnd', name))[0] &&
        (await wintool(['windows'], { desktop: name })).stdout.includes('VeltroTrayWindow'), timeoutMs, 300);
    },
    // Clicks the tray icon (the only one, at the right end of the taskbar), then the menu entry.
    async pick(entry, { button = 1 } = {}) {
      const [bar] = await rects('Shell_TrayWnd', name);
      if (!bar) throw new Error('the tray menu did not open: no taskbar is shown');
      let menu = null;
      for (let attempt = 0; attempt < 3 && !menu; attempt++) { // a click can be lost, as for a user
        xdotool('mousemove', String(bar.right - 10), String((bar.top + bar.bottom) >> 1), 'click', String(button));
        menu = await waitFor(async () => (await rects('#32768', name))[0], 4000, 100);
      }
      if (!menu) {
        this.screenshot(join(LINUX_BUILD, 'tray-e2e-shots', `no-menu-${name}.png`));
        throw new Error('the tray menu did not open');
      }
      if (entry === null) return menu;
      // Open and Status are the first two rows, Quit the last, below a separator.
      const h = menu.bottom - menu.top;
      const y = { open: menu.top + h * 0.17, status: menu.top + h * 0.43, quit: menu.bottom - h * 0.17 }[entry];
      xdotool('mousemove', String((menu.left + menu.right) >> 1), String(Math.round(y)), 'click', '1');
      return menu;
    },
    box: (caption, timeoutMs = 15000) => takeBoxOn(name, caption, timeoutMs),
    screenshot(file) {
      mkdirSync(dirname(file), { recursive: true });
      spawnSync('import', ['-window', 'root', file]);
    },
  };
}

async function takeBoxOn(desktop, caption, timeoutMs) {
  const r = await wintool(['box', caption, String(timeoutMs)], { desktop, timeout: timeoutMs + 20000 });
  return r.code === 0 ? JSON.parse(r.stdout.trim().split('\n').pop()) : null;
}
