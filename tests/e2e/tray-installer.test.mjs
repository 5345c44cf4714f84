// Veltro-Setup.exe under Wine with the real node.exe and the reference service: what a silent
// install leaves (files, shortcut, start at logon, Apps entry), the start at logon itself, an
// install over a running launcher, a silent uninstall, an installer that cannot end the launcher,
// and the interactive installer's first page. Each test has its own X server and Wine session;
// what an install puts into the prefix is undone when the test ends.
import { before, holdsFor, scopeOf, tempDir, test, waitFor } from '../lib/harness.mjs';
import assert from 'node:assert/strict';
import { appendFileSync, cpSync, existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import {
  APPS_KEY, DEFAULT_DIR, DEFAULT_DIR_WIN, FILE_LIST, PROFILE, QUIT_MESSAGE, RUN_KEY, SETUP, SHORTCUT, assertSameAsDist,
  filesUnder, forgetInstalls, installInto, installedLauncher, leftRunning, regValues, runQuietUninstall, runSetup,
  runUninstaller, serviceState, startAtLogon, startInstaller, UNINSTALLER_NAME,
} from './installer-lib.mjs';
import { fileVersion, parsePe, resources } from './pe.mjs';
import { assertDistCurrent, DIST, SHOTS, TOOLS, sharedWineSession, startOnDesktop, wineAvailable, winPath } from './tray-lib.mjs';

const needs = (!wineAvailable() || !existsSync(SETUP)) && 'wine or dist/windows/Veltro-Setup.exe missing (run ./run build)';
const LIMIT = { needs, timeout: 600_000 };

before(assertDistCurrent); // dist/ must be this build's copy
// One Wine session while each test leaves it as it found it (see sharedWineSession).
const session = sharedWineSession();

test('the installer asks for no elevation (asInvoker), is 64-bit, and carries the launcher\'s version', { needs: !existsSync(SETUP) && 'dist/windows/Veltro-Setup.exe missing (run ./run build)' }, () => {
  const buf = readFileSync(SETUP);
  const pe = parsePe(buf);
  assert.equal(pe.machine, 0x8664, 'x86-64: this Wine runs 64-bit programs only');
  assert.equal(pe.subsystem, 2);
  const manifests = resources(buf, pe).get(24);
  assert.equal(manifests.length, 1);
  const xml = manifests[0].data.toString('utf8');
  const levels = [...xml.matchAll(/requestedExecutionLevel\s+level="(\w+)"/g)].map((m) => m[1]);
  assert.deepEqual(levels, ['asInvoker']);
  assert.equal(fileVersion(buf), fileVersion(readFileSync(join(DIST, 'Veltro.exe'))));
});

test('silent install with the defaults: files, Start menu shortcut, start at logon, Apps entry', LIMIT, async (t) => {
  const wine = await session(t);
  await forgetInstalls(t, wine);
  const scratch = tempDir(t, 'setup');
  const t0 = Date.now();
  assert.equal(await runSetup(wine, scratch, `veltro-setup-${process.pid}`, ['/S']), 0);
  t.diagnostic(`silent install: ${Date.now() - t0} ms`);
  assertSameAsDist(DEFAULT_DIR);
  const exe = `${DEFAULT_DIR_WIN}\\Veltro.exe`;

  const link = JSON.parse((await wine.tool(['shortcut', winPath(SHORTCUT)])).stdout);
  assert.deepEqual(link, { target: exe, args: '', icon: exe, iconIndex: 0 });

  assert.deepEqual((await regValues(wine, RUN_KEY)).Veltro, { type: 'REG_SZ', data: `"${exe}" --autostart` });

  const apps = await regValues(wine, APPS_KEY);
  const kib = filesUnder(DEFAULT_DIR).reduce((sum, f) => sum + statSync(join(DEFAULT_DIR, f)).size, 0) / 1024;
  const estimated = Number(apps.EstimatedSize?.data);
  assert.ok(Math.abs(estimated - kib) <= 8, `EstimatedSize ${estimated} KiB, installed ${kib.toFixed(1)} KiB`);
  const sz = (data) => ({ type: 'REG_SZ', data });
  assert.deepEqual(apps, {
    DisplayName: sz('Veltro'),
    DisplayVersion: sz(fileVersion(readFileSync(join(DIST, 'Veltro.exe')))),
    Publisher: sz('Korvi'),
    DisplayIcon: sz(exe),
    InstallLocation: sz(DEFAULT_DIR_WIN),
    UninstallString: sz(`"${DEFAULT_DIR_WIN}\\${UNINSTALLER_NAME}"`),
    QuietUninstallString: sz(`"${DEFAULT_DIR_WIN}\\${UNINSTALLER_NAME}" /S`),
    EstimatedSize: { type: 'REG_DWORD', data: apps.EstimatedSize.data },
    NoModify: { type: 'REG_DWORD', data: '0x1' },
    NoRepair: { type: 'REG_DWORD', data: '0x1' },
  });
  assert.deepEqual(await leftRunning(wine), [], 'a silent install starts nothing');
});

test('the Run command line starts the service and opens no page; the quit message ends it cleanly', LIMIT, async (t) => {
  const wine = await session(t);
  await forgetInstalls(t, wine);
  const scratch = tempDir(t, 'setup');
  const desktop = `veltro-logon-${process.pid}`;
  const { dir } = await installInto(wine, scratch, desktop);
  const launcher = installedLauncher(scratch, dir);
  const { tray, state } = await startAtLogon(wine, launcher, desktop);
  const nodes = await tray.nodes();
  assert.equal(nodes.length, 1, 'one service');
  assert.ok(nodes.some((p) => p.pid === state.pid), 'the state file names the running service');
  await holdsFor('no page opened', () => !launcher.opened() && tray.exitCode() === null, 5000);

  // Any program of the session may send the message; it ends the launcher as its menu's Quit does.
  assert.equal((await wine.tool(['broadcast', QUIT_MESSAGE], { desktop })).code, 0);
  assert.equal(await tray.ended(), 0);
  assert.deepEqual(await leftRunning(wine), [], 'neither the launcher nor its service is left');
  assert.equal(existsSync(launcher.statePath), false, 'the state file is removed');
});

test('install again while the launcher runs: it and its service end first, the files are replaced, the Run value stays', LIMIT, async (t) => {
  const wine = await session(t);
  await forgetInstalls(t, wine);
  const scratch = tempDir(t, 'setup');
  const desktop = `veltro-upgrade-${process.pid}`;
  const { dir } = await installInto(wine, scratch, desktop);
  const runBefore = (await regValues(wine, RUN_KEY)).Veltro;
  const launcher = installedLauncher(scratch, dir);
  const { tray, state: earlier } = await startAtLogon(wine, launcher, desktop);
  const running = (await leftRunning(wine)).map((p) => p.pid);
  // An older version's files: a changed script and a page this version no longer has (listed, as
  // the older installer listed it).
  writeFileSync(join(dir, 'resources', 'web', 'old-page.html'), 'old');
  appendFileSync(join(dir, FILE_LIST), Buffer.from('resources\\web\\old-page.html\r\n', 'utf16le'));
  writeFileSync(join(dir, 'resources', 'veltro-run.mjs'), '// an older service\n', { flag: 'a' });

  const t0 = Date.now();
  // What the installer starts again (tray-installer-used) runs with the test's settings.
  assert.equal(await runSetup(wine, scratch, desktop, ['/S', `/D=${winPath(dir)}`],
    { env: launcher.env, winEnv: { 'ProgramFiles(x86)': winPath(launcher.pf86) } }), 0);
  t.diagnostic(`silent install over a running launcher: ${Date.now() - t0} ms`);
  assert.equal(await tray.ended(), 0, 'the old launcher ended through its Quit');
  assert.deepEqual((await leftRunning(wine)).filter((p) => running.includes(p.pid)), [],
    'neither the old launcher nor its service is left');
  assert.notEqual(serviceState(launcher.statePath).pid, earlier.pid, 'the old service\'s state file is removed');
  assertSameAsDist(dir);
  assert.deepEqual((await regValues(wine, RUN_KEY)).Veltro, runBefore);
});

test('silent uninstall while the launcher runs: nothing left running or installed, the user\'s data kept; a copy\'s uninstaller leaves the install alone', LIMIT, async (t) => {
  const wine = await session(t);
  await forgetInstalls(t, wine);
  const scratch = tempDir(t, 'setup');
  const desktop = `veltro-uninstall-${process.pid}`;
  const { dir } = await installInto(wine, scratch, desktop);
  const launcher = installedLauncher(scratch, dir);
  const { tray } = await startAtLogon(wine, launcher, desktop);
  // The browser profile lives beside the install, in Local AppData: it is the user's.
  const profile = join(PROFILE, 'AppData', 'Local', 'Veltro', 'EdgeProfile');
  mkdirSync(profile, { recursive: true });
  writeFileSync(join(profile, 'Preferences'), '{}');
  scopeOf(t).defer(() => rmSync(join(PROFILE, 'AppData', 'Local', 'Veltro'), { recursive: true, force: true }));
  const dataBefore = filesUnder(launcher.home).filter((f) => f !== join('veltro-launcher', 'state.json'));
  assert.ok(dataBefore.length > 0, 'the service has written its data');

  // A copy of the install (restored from a backup) removes itself alone: the shortcut, the Run
  // value and the Apps entry name the install, whose launcher runs on.
  const copy = join(scratch, 'copy');
  cpSync(dir, copy, { recursive: true });
  const entries = async () => [await regValues(wine, APPS_KEY), (await regValues(wine, RUN_KEY))?.Veltro,
    existsSync(SHORTCUT) && (await wine.lines(['shortcut', winPath(SHORTCUT)]))[0]];
  const named = await entries();
  assert.equal(await runUninstaller(wine, scratch, desktop, join(copy, UNINSTALLER_NAME), ['/S']), 0);
  assert.equal(existsSync(copy), false, 'the copy is removed');
  assert.deepEqual(await entries(), named, 'the shortcut, the Run value and the Apps entry still name the install');
  assert.equal(tray.exitCode(), null, 'the install\'s launcher runs on');

  const t0 = Date.now();
  assert.equal(await runQuietUninstall(wine, scratch, desktop), 0);
  t.diagnostic(`silent uninstall: ${Date.now() - t0} ms`);
  assert.deepEqual(await leftRunning(wine), [], 'no launcher or service process is left');
  assert.equal(existsSync(dir), false, 'the install folder is gone');
  assert.equal(existsSync(SHORTCUT), false, 'the shortcut is gone');
  assert.equal((await regValues(wine, RUN_KEY))?.Veltro, undefined, 'the Run value is gone');
  assert.equal(await regValues(wine, APPS_KEY), null, 'the Apps entry is gone');
  assert.equal(existsSync(launcher.statePath), false, 'the state file is removed by Quit');
  assert.deepEqual(filesUnder(launcher.home).filter((f) => dataBefore.includes(f)), dataBefore, 'the data home stays');
  assert.ok(existsSync(join(profile, 'Preferences')), 'the browser profile stays');
});

test('a launcher that does not end: the silent installer fails and installs nothing', LIMIT, async (t) => {
  const wine = await session(t);
  await forgetInstalls(t, wine);
  const scratch = tempDir(t, 'setup');
  const desktop = `veltro-stuck-${process.pid}`;
  // A process that holds the launcher's mutex and has no tray window, so no quit request reaches it.
  const holding = join(scratch, 'holding');
  writeFileSync(holding, '');
  const holder = startOnDesktop(wine, desktop, join(TOOLS, 'wintool.exe'), ['hold-mutex', 'Local\\VeltroTray', winPath(holding)],
    { exitFile: join(scratch, 'holder-exit') });
  await waitFor('the held mutex', async () => (await wine.tool(['has-mutex', 'Local\\VeltroTray'])).code === 0,
    { timeout: 60_000 });
  const dir = join(scratch, 'app');
  const code = await runSetup(wine, scratch, desktop, ['/S', `/D=${winPath(dir)}`]);
  rmSync(holding);
  assert.equal(await holder.ended(), 0, 'the mutex was held throughout');
  assert.notEqual(code, 0);
  assert.equal(existsSync(join(dir, 'Veltro.exe')), false, 'no program file is installed');
  assert.equal((await regValues(wine, RUN_KEY))?.Veltro, undefined);
  assert.equal(await regValues(wine, APPS_KEY), null);
});

test('interactive install with both choices unticked: installed, no start at logon, nothing started', LIMIT, async (t) => {
  const wine = await session(t);
  await forgetInstalls(t, wine);
  const scratch = tempDir(t, 'setup');
  const desktop = `veltro-wizard-${process.pid}`;
  const dir = join(scratch, 'app');
  const english = { LANG: 'en_US.UTF-8', LC_ALL: 'en_US.UTF-8' };
  const setup = startInstaller(wine, scratch, desktop, SETUP, [`/D=${winPath(dir)}`], { env: english });
  // Clicks go in order: a button of a later page is waited for until that page shows it.
  const press = async (label) => assert.equal((await wine.tool(['press', 'Veltro Setup', label, '90000'],
    { desktop, timeout: 120_000 })).code, 0, `no "${label}" to press`);
  await press('Next >'); // welcome
  await press('Next >'); // folder
  await press('Start Veltro when I sign in to Windows');
  wine.screenshot(join(SHOTS, 'installer-logon-page.png'));
  await press('Install');
  await press('Start Veltro now');
  await press('Finish');
  assert.equal(await setup.ended(120_000), 0);
  assertSameAsDist(dir);
  assert.equal((await regValues(wine, RUN_KEY))?.Veltro, undefined, 'no start at logon');
  assert.equal((await regValues(wine, APPS_KEY)).InstallLocation.data, winPath(dir));
  assert.deepEqual(await leftRunning(wine), [], 'the launcher was not started');
});

test('the interactive installer\'s first page, in English and in Chinese', LIMIT, async (t) => {
  const wine = await session(t);
  await forgetInstalls(t, wine);
  const scratch = tempDir(t, 'setup');
  for (const [lang, locale, caption] of [['en', 'en_US.UTF-8', 'Veltro Setup'], ['zh', 'zh_CN.UTF-8', 'Veltro 安装']]) {
    const desktop = `veltro-welcome-${lang}-${process.pid}`;
    const setup = startInstaller(wine, scratch, desktop, SETUP, [], { env: { LANG: locale, LC_ALL: locale } });
    await waitFor(`the welcome page (${lang})`, async (seen) => {
      const windows = (await wine.windows(desktop)).split('\n').filter(Boolean).map((l) => JSON.parse(l));
      seen(windows.filter((w) => w.visible));
      return windows.some((w) => w.visible && w.caption === caption);
    }, { timeout: 120_000, every: 500 });
    const shot = wine.screenshot(join(SHOTS, `installer-welcome-${lang}.png`));
    t.diagnostic(`screenshot: ${relative(process.cwd(), shot)}`);
    assert.equal(setup.exitCode(), null, 'the installer waits on its first page');
  }
  assert.equal(existsSync(DEFAULT_DIR), false, 'nothing is installed before the user goes on');
});
