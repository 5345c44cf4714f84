// Veltro-Setup.exe under Wine, for the installer suite and the benchmarks: running it and its
// uninstaller silently in a Wine desktop, reading what they leave in the registry, and undoing a
// test's install, wherever it went, when the test ends.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { scopeOf, waitFor } from '../lib/harness.mjs';
import { DIST, TOOLS, WINE_ENV, startOnDesktop, startTray, winPath } from './tray-lib.mjs';

export const SETUP = join(DIST, 'Veltro-Setup.exe');
export const RUN_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';
export const APPS_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Veltro';
export const QUIT_MESSAGE = 'VeltroTray-Quit';
// Beside the uninstaller: every file the install put there, relative to the folder, one a line.
export const FILE_LIST = 'installed-files.txt';
// The uninstaller, named after the product (an earlier installer's was "uninstall.exe").
export const UNINSTALLER_NAME = 'Uninstall Veltro.exe';

// The prefix's user folders: NSIS asks Windows for the known folders (Local AppData, Programs),
// which Wine keeps in the prefix whatever the environment says.
const USER = process.env.USER ?? 'root';
export const PROFILE = join(WINE_ENV.WINEPREFIX, 'drive_c', 'users', USER);
export const DEFAULT_DIR = join(PROFILE, 'AppData', 'Local', 'Programs', 'Veltro');
export const DEFAULT_DIR_WIN = `C:\\users\\${USER}\\AppData\\Local\\Programs\\Veltro`;
export const SHORTCUT = join(PROFILE, 'AppData', 'Roaming', 'Microsoft', 'Windows', 'Start Menu', 'Programs',
  'Veltro.lnk');

// A Windows path of this prefix (C:) or of the Linux root (Z:) as a Linux path.
export function linuxPath(win) {
  const m = /^([a-zA-Z]):\\(.*)$/.exec(win);
  if (!m) throw new Error(`not an absolute Windows path: ${win}`);
  const rest = m[2].split('\\').filter(Boolean);
  return m[1].toUpperCase() === 'Z' ? '/' + rest.join('/') : join(WINE_ENV.WINEPREFIX, 'drive_c', ...rest);
}

// `"program" arguments` as a registry command line holds it: { program, args }.
export function splitCommand(line) {
  const m = /^"([^"]+)"(?: (.*))?$/.exec(line);
  if (!m) throw new Error(`not a quoted command line: ${line}`);
  return { program: m[1], args: m[2] ? m[2].split(' ') : [] };
}

// The values of a registry key as `reg query` shows them: { name: { type, data } }; null when the
// key does not exist.
export async function regValues(wine, key) {
  const r = await wine.run('reg', ['query', key]);
  if (r.code !== 0) return null;
  const values = {};
  for (const line of r.stdout.split(/\r?\n/)) {
    const m = /^ {4}(.+?) {4}(REG_\w+) {4}(.*)$/.exec(line);
    if (m) values[m[1]] = { type: m[2], data: m[3] };
  }
  return values;
}

// Undoes whatever an install left in the prefix: the default folder, the shortcut, the Run value and
// the Apps entry. At once, for what an earlier run that was stopped midway left, and again when the
// test ends. Call it after wineSession: the second time runs before the session ends.
export async function forgetInstalls(t, wine) {
  const forget = async () => {
    await wine.run('reg', ['delete', RUN_KEY, '/v', 'Veltro', '/f']);
    await wine.run('reg', ['delete', APPS_KEY, '/f']);
    rmSync(DEFAULT_DIR, { recursive: true, force: true });
    rmSync(SHORTCUT, { force: true });
  };
  await forget();
  scopeOf(t).defer(forget);
}

let runs = 0;
// Starts a program of the installer's kind in the desktop `desktop`: its temporary files (the
// uninstaller's copy of itself) go to `scratch`, and Wine makes no Linux menu entries for its
// shortcuts. `env` and `winEnv` (see startOnDesktop) reach what it starts too. Returns what
// startOnDesktop returns.
export function startInstaller(wine, scratch, desktop, exe, args, { env = {}, winEnv = {} } = {}) {
  const temp = join(scratch, 'temp');
  mkdirSync(temp, { recursive: true });
  return startOnDesktop(wine, desktop, exe, args, {
    winEnv: { TEMP: winPath(temp), TMP: winPath(temp), ...winEnv },
    env: { WINEDLLOVERRIDES: `${WINE_ENV.WINEDLLOVERRIDES};winemenubuilder.exe=d`, ...env },
    exitFile: join(scratch, `installer-exit-${++runs}`),
  });
}

// Veltro-Setup.exe ARGS to its end: its exit code. `options` as for startInstaller.
export function runSetup(wine, scratch, desktop, args, { timeout = 240_000, ...options } = {}) {
  return startInstaller(wine, scratch, desktop, SETUP, args, options).ended(timeout);
}

// The uninstall command of the Apps entry to its real end (see runUninstaller). Returns the first
// process's exit code.
export async function runQuietUninstall(wine, scratch, desktop, { timeout = 240_000 } = {}) {
  const command = (await regValues(wine, APPS_KEY))?.QuietUninstallString?.data;
  if (!command) throw new Error('no QuietUninstallString in the Apps entry');
  const { program, args } = splitCommand(command);
  return runUninstaller(wine, scratch, desktop, linuxPath(program), args, { timeout });
}

// The uninstaller `exe` ARGS to its real end. It copies itself to %TEMP% as Un.exe, starts the copy
// and ends at once; the copy does the work. So its end is when no Un.exe is left. Returns the first
// process's exit code.
export async function runUninstaller(wine, scratch, desktop, exe, args, { timeout = 240_000 } = {}) {
  const code = await startInstaller(wine, scratch, desktop, exe, args).ended(timeout);
  await waitFor('the uninstaller\'s copy (Un.exe) to end', async (seen) => {
    const left = (await wine.processes()).filter((p) => p.exe.toLowerCase() === 'un.exe');
    seen(left);
    return left.length === 0;
  }, { timeout, every: 250 });
  return code;
}

// What the launcher needs to run from an installed folder `dir` under a test's scratch folder: a
// data home of its own (KORVI_HOME) and a recording stand-in for Edge under `pf86`, which plays
// ProgramFiles(x86). Shaped as makeInstall's installs, for startTray.
export function installedLauncher(scratch, dir) {
  const home = join(scratch, 'home');
  const pf86 = join(scratch, 'pf86');
  const edge = join(pf86, 'Microsoft', 'Edge', 'Application');
  mkdirSync(edge, { recursive: true });
  copyFileSync(join(TOOLS, 'recorder.exe'), join(edge, 'msedge.exe'));
  mkdirSync(home, { recursive: true });
  const record = join(scratch, 'record.jsonl');
  return {
    dir: scratch,
    exe: join(dir, 'Veltro.exe'),
    home,
    pf86,
    statePath: join(home, 'veltro-launcher', 'state.json'),
    logPath: join(home, 'veltro-launcher', 'veltro.log'),
    record,
    env: { KORVI_HOME: winPath(home), VELTRO_RECORD: winPath(record) },
    opened: () => existsSync(record),
  };
}

// Every file under `dir`, as paths relative to it.
export function filesUnder(dir) {
  return readdirSync(dir, { recursive: true }).filter((f) => statSync(join(dir, f)).isFile()).map(String).sort();
}

// The installed program files must be the build's, byte for byte, each listed beside the
// uninstaller (Windows paths); `others` are files of the folder that are not the installer's.
export function assertSameAsDist(dir, others = []) {
  const shipped = filesUnder(DIST).filter((f) => f !== 'Veltro-Setup.exe');
  assert.deepEqual(filesUnder(dir), [...shipped, UNINSTALLER_NAME, FILE_LIST, ...others].sort());
  for (const f of shipped) assert.ok(readFileSync(join(dir, f)).equals(readFileSync(join(DIST, f))), `${f} as built`);
  assert.deepEqual(installedList(dir).sort(), shipped.map((f) => f.replaceAll('/', '\\')).sort());
}

// The lines of the list of installed files (UTF-16LE, with a byte order mark).
export function installedList(dir) {
  const text = readFileSync(join(dir, FILE_LIST)).toString('utf16le');
  assert.equal(text[0], '\ufeff', 'the list starts with a byte order mark');
  return text.slice(1).split('\r\n').filter(Boolean);
}

// A silent install into a folder of the test's own; returns it (Windows and Linux forms).
export async function installInto(wine, scratch, desktop, name = 'app') {
  // No blank: NSIS takes /D= only unquoted, and wintool quotes what has one.
  const dir = join(scratch, name);
  assert.equal(await runSetup(wine, scratch, desktop, ['/S', `/D=${winPath(dir)}`]), 0);
  assert.ok(existsSync(join(dir, 'Veltro.exe')), 'the launcher is installed');
  return { dir, win: winPath(dir) };
}

// The service's state file once it names the service's address; null before.
export function serviceState(statePath) {
  const text = existsSync(statePath) ? readFileSync(statePath, 'utf8') : '';
  return text.includes('"url"') && JSON.parse(text);
}

// Waits until the service that writes `statePath` answers; returns its state.
export async function serviceAnswers(statePath) {
  const state = await waitFor('the service\'s state file', () => serviceState(statePath), { timeout: 120_000 });
  await waitFor('the service to answer', async () => (await fetch(state.url)).ok, { timeout: 60_000 });
  return state;
}

// Starts the launcher as logon does (the Run value) and waits until its service answers.
export async function startAtLogon(wine, launcher, desktop) {
  const { program, args } = splitCommand((await regValues(wine, RUN_KEY)).Veltro.data);
  assert.equal(linuxPath(program), launcher.exe);
  const tray = startTray(wine, launcher, { args, name: desktop, winEnv: { 'ProgramFiles(x86)': winPath(launcher.pf86) } });
  await tray.trayReady();
  return { tray, state: await serviceAnswers(launcher.statePath) };
}

// Processes of the installed launcher or its service still running anywhere in the session.
export async function leftRunning(wine) {
  return (await wine.processes()).filter((p) => /^(veltro|node)\.exe$/i.test(p.exe));
}

// Runs `wintool COMMAND THING FLAG MORE...` (or a copy of wintool, `exe`) in the desktop: it holds
// THING while the file FLAG exists, as a program that the installer must not end, or cannot, does.
// `held(flag)` tells whether it holds it yet. Returns { running(): whether it runs still,
// release(): asserts that it held on throughout }.
let holders = 0;
async function holdWhile(wine, scratch, desktop, what, [command, thing, ...more], held, exe = join(TOOLS, 'wintool.exe')) {
  const flag = join(scratch, `holding-${++holders}`);
  writeFileSync(flag, '');
  const holder = startOnDesktop(wine, desktop, exe, [command, thing, winPath(flag), ...more], { exitFile: `${flag}-exit` });
  await waitFor(what, async () => {
    if (holder.exitCode() !== null) throw new Error(`wintool ${command} ended with ${holder.exitCode()}`);
    return held(flag);
  }, { timeout: 60_000 });
  return {
    running: () => holder.exitCode() === null,
    async release() {
      rmSync(flag);
      assert.equal(await holder.ended(), 0, `${what} was held throughout`);
    },
  };
}

// Holds the mutex `name` (with the security descriptor `sddl`) from the program `exe`.
export function holdMutex(wine, scratch, desktop, name, { sddl, exe } = {}) {
  return holdWhile(wine, scratch, desktop, `the held mutex ${name}`, ['hold-mutex', name, ...(sddl ? [sddl] : [])],
    async () => (await wine.tool(['has-mutex', name])).code === 0, exe);
}

// Holds `file` open, sharing reading only, as a program reading it (a scanner, a backup) does.
export function holdFile(wine, scratch, desktop, file) {
  return holdWhile(wine, scratch, desktop, `${file} held open`, ['hold-file', winPath(file)],
    (flag) => existsSync(`${flag}-held`));
}
