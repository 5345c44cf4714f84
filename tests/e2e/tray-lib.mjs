// The launcher's end-to-end suites' own pieces: a Wine session per test (its own X server, Wine
// server and system processes), a throw-away install of Veltro.exe, loopback HTTP peers, and the
// tray driven as a user drives it.
import { spawnSync } from 'node:child_process';
import { copyFileSync, cpSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { assertCopiesCurrent, scopeOf, tempDir, waitFor } from '../lib/harness.mjs';
import { winPath } from '../lib/wine.mjs';

export { WINE_ENV, killWine, sharedWineSession, winPath, wineSession } from '../lib/wine.mjs';

export const ROOT = process.env.VELTRO_ROOT ?? join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const LINUX_BUILD = process.env.VELTRO_BUILD ?? join(ROOT, 'build', 'linux');
export const WIN_BUILD = join(ROOT, 'build', 'windows');
export const DIST = join(ROOT, 'dist', 'windows');
export const TOOLS = join(WIN_BUILD, 'tests', 'tools');
export const SHOTS = join(LINUX_BUILD, 'tray-e2e-shots');

// dist/windows as ./run build made it from this build.
export const assertDistCurrent = () => assertCopiesCurrent([
  [join(DIST, 'Veltro.exe'), join(WIN_BUILD, 'tray', 'Veltro.exe')],
  [join(DIST, 'Veltro-Setup.exe'), join(WIN_BUILD, 'installer', 'Veltro-Setup.exe')],
]);

export function wineAvailable() {
  return spawnSync('wine', ['--version'], { stdio: 'ignore', timeout: 30_000 }).status === 0 && existsSync(join(DIST, 'Veltro.exe'));
}

// A throw-away install, removed when the test ends: Veltro.exe with its resources folder, a data
// home and a record file. `script`, when given, is the text of resources/veltro-run.mjs (see
// fixtureScript).
export function makeInstall(t, { brand, withRuntime = false, script } = {}) {
  const dir = tempDir(t, 'install');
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
    logPath: join(home, 'veltro-launcher', 'veltro.log'),
    record: join(dir, 'record.jsonl'),
    env: {},
    writeState(obj) {
      writeFileSync(this.statePath, typeof obj === 'string' ? obj : JSON.stringify(obj));
    },
    readState() {
      return existsSync(this.statePath) ? JSON.parse(readFileSync(this.statePath, 'utf8')) : null;
    },
    records() {
      if (!existsSync(this.record)) return [];
      return readFileSync(this.record, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    },
    // Lines of the service's log that hold `word`.
    logLines(word) {
      return existsSync(this.logPath) ? readFileSync(this.logPath, 'utf8').split('\n').filter((l) => l.includes(word)).length : 0;
    },
    // A recording stand-in for msedge.exe under a folder that plays ProgramFiles(x86).
    installEdge(base = join(dir, 'pf86')) {
      const d = join(base, 'Microsoft', 'Edge', 'Application');
      mkdirSync(d, { recursive: true });
      copyFileSync(join(TOOLS, 'recorder.exe'), join(d, 'msedge.exe'));
      return base;
    },
  };
  install.env = { KORVI_HOME: winPath(home), VELTRO_RECORD: winPath(install.record) };
  return install;
}

// A loopback HTTP peer that counts what it is asked, closed when the test ends.
export async function httpPeer(t, handler = (req, res) => res.end('ok')) {
  const hits = [];
  const server = createServer((req, res) => {
    hits.push(req.url);
    handler(req, res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const close = () => {
    server.closeAllConnections();
    return new Promise((r) => (server.listening ? server.close(r) : r()));
  };
  scopeOf(t).defer(close);
  return { port: server.address().port, hits, server, close };
}

// A service that an earlier launcher of this install started and left running, where `port`
// answers: the recording stand-in as the install's resources\node\node.exe (so that its image is
// this install's runtime, as the launcher checks), staying until it is ended, and a state file that
// names it. Resolves its pid.
export async function earlierService(wine, install, port, url = `http://127.0.0.1:${port}/`) {
  const runtime = join(install.resources, 'node', 'node.exe');
  if (!existsSync(runtime)) recorderAs(dirname(runtime), 'node.exe');
  const record = join(install.dir, 'earlier-service.jsonl');
  wine.start(runtime, [winPath(join(install.resources, 'veltro-run.mjs'))],
    { env: { ...install.env, VELTRO_RECORD: winPath(record), VELTRO_RECORD_STAY: 'node.exe' } });
  const { pid } = await waitFor('the earlier service', () => existsSync(record) && JSON.parse(readFileSync(record, 'utf8').split('\n')[0]),
    { timeout: 60_000 });
  install.writeState({ pid, port, url });
  return pid;
}

// A launcher in the Wine session `wine` that adopts a service of its install (earlierService)
// answering on a loopback peer and opens nothing (--autostart), once its icon is shown.
export async function trayWithService(t, wine) {
  const peer = await httpPeer(t);
  const install = makeInstall(t);
  const pid = await earlierService(wine, install, peer.port);
  const tray = startTray(wine, install, { args: ['--autostart'] });
  await tray.trayReady();
  return { peer, install, pid, tray };
}

// A one-line service script that runs a fixture service in place.
export function fixtureScript(name) {
  return `import 'file:///Z:${ROOT}/tests/fixtures/services/${name}.mjs';\n`;
}

// What wintool reads of a launcher's box: every box is MB_OK | MB_ICONINFORMATION (one OK button,
// the information icon) without an owner window.
export function infoBox(caption, text) {
  return { caption, text, owned: false, buttons: [1], icon: true };
}

// Copies the recording stand-in to dir/name (a program the launcher starts); returns its path.
export function recorderAs(dir, name) {
  mkdirSync(dir, { recursive: true });
  copyFileSync(join(TOOLS, 'recorder.exe'), join(dir, name));
  return join(dir, name);
}

// A Windows program in the Wine virtual desktop `name` (made when it is not there yet), started by
// `wintool exec` with the environment changes `winEnv` (null unsets) that Wine would otherwise
// override. `exitCode()` reads the program's exit code once it has ended (null before), `ended()`
// waits for it. `exitFile` is where wintool writes it (removed first: a path may be used again).
export function startOnDesktop(wine, name, exe, args, { winEnv = {}, env = {}, exitFile, cwd } = {}) {
  rmSync(exitFile, { force: true });
  const changes = Object.entries(winEnv).map(([k, v]) => (v === null ? `-${k}` : `${k}=${v}`));
  const child = wine.start('explorer', [`/desktop=${name},1024x768`, winPath(join(TOOLS, 'wintool.exe')), 'exec',
    ...changes, '--', winPath(exe), ...args], { env: { ...env, WINTOOL_EXIT_FILE: winPath(exitFile) }, cwd });
  const run = {
    name,
    child,
    // wintool writes the code once the program has ended; a file still empty is not yet written.
    exitCode: () => {
      const text = existsSync(exitFile) ? readFileSync(exitFile, 'utf8') : '';
      return /^\d+$/.test(text) ? Number(text) : null;
    },
    async ended(timeout = 60_000) {
      await waitFor(`${exe} in ${name} to end`, () => run.exitCode() !== null, { timeout });
      return run.exitCode();
    },
    // For waits that need the program running: why it is no longer (see waitFor's `stop`).
    gone: () => (run.exitCode() === null ? null : `${exe} ended with exit code ${run.exitCode()}`),
  };
  return run;
}

let trays = 0;
// The launcher in a Wine virtual desktop of its own, whose taskbar shows the tray icon. Wine's own
// taskkill lacks /T, so a tree-capable one from the test tools is on PATH, after the folders of
// `path`. `cwd` is the launcher's working directory.
export function startTray(wine, install, { args = [], winEnv = {}, name = `veltro-${process.pid}-${++trays}`, path = [], cwd } = {}) {
  const run = startOnDesktop(wine, name, install.exe, args, {
    winEnv,
    env: { ...install.env, WINEPATH: [...path, TOOLS].map(winPath).join(';') },
    exitFile: join(install.dir, 'exit-code'), // an install may be started again: no stale exit code
    cwd,
  });
  const tray = {
    ...run, // name, child, exitCode(), ended(): the launcher's
    async trayReady() {
      await waitFor(`the tray icon in ${name}`, async () => (await wine.rects('Shell_TrayWnd', name))[0] &&
        (await wine.windows(name)).includes('VeltroTrayWindow'), { every: 300, timeout: 60_000, stop: run.gone });
    },
    // Clicks the tray icon (the only one, at the right end of the taskbar), then the menu entry.
    async pick(entry, { button = 1 } = {}) {
      const [bar] = await wine.rects('Shell_TrayWnd', name);
      if (!bar) throw new Error('the tray menu did not open: no taskbar is shown');
      let menu = null;
      for (let attempt = 0; attempt < 3 && !menu; attempt++) { // a click can be lost, as for a user
        wine.xdotool('mousemove', bar.right - 10, (bar.top + bar.bottom) >> 1, 'click', button);
        menu = await waitFor('the tray menu', async () => (await wine.rects('#32768', name))[0],
          { timeout: 5000, stop: run.gone }).catch((e) => {
          if (run.gone()) throw e;
          return null;
        });
      }
      if (!menu) {
        wine.screenshot(join(SHOTS, `no-menu-${name}.png`));
        throw new Error('the tray menu did not open');
      }
      if (entry === null) return menu;
      // Open and Status are the first two rows, Quit the last, below a separator.
      const h = menu.bottom - menu.top;
      const y = { open: menu.top + h * 0.17, status: menu.top + h * 0.43, quit: menu.bottom - h * 0.17 }[entry];
      wine.xdotool('mousemove', (menu.left + menu.right) >> 1, Math.round(y), 'click', 1);
      return menu;
    },
    box: (caption, timeout) => wine.takeBox(caption, { desktop: name, timeout }),
    // Whether the notification area holds the launcher's icon.
    hasIcon: async () => (await wine.tool(['has-icon', 'VeltroTrayWindow'], { desktop: name })).code === 0,
    nodes: async () => (await wine.processes(name)).filter((p) => p.exe.toLowerCase() === 'node.exe'),
  };
  return tray;
}
