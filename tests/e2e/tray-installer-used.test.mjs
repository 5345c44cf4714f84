// Veltro-Setup.exe on a used machine, under Wine with the real node.exe and the reference service:
// a service left running by a launcher that was killed, an updater's silent install over a running
// launcher, a folder chosen by hand that holds the user's files, a second start's box open, two
// installers at once, an older installer over a newer install, and a launcher's lock that this
// user may not open. Each test has its own X server and Wine session.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { before, holdsFor, scopeOf, tempDir, test, waitFor } from '../lib/harness.mjs';
import {
  APPS_KEY, SETUP, assertSameAsDist, filesUnder, forgetInstalls, installInto, installedLauncher, leftRunning,
  holdMutex, regValues, runQuietUninstall, runSetup, serviceAnswers, startAtLogon, startInstaller, UNINSTALLER_NAME,
} from './installer-lib.mjs';
import { DIST, assertDistCurrent, sharedWineSession, startOnDesktop, startTray, wineAvailable, winPath } from './tray-lib.mjs';

const needs = (!wineAvailable() || !existsSync(SETUP)) && 'wine or dist/windows/Veltro-Setup.exe missing (run ./run build)';
const LIMIT = { needs, timeout: 300_000 };

before(assertDistCurrent); // dist/ must be this build's copy
// One Wine session while each test leaves it as it found it (see sharedWineSession).
const session = sharedWineSession();
const EXIT_STILL_RUNNING = 2;
const EXIT_OTHER_SETUP = 3;
const EXIT_NEWER_INSTALLED = 4;
const EXIT_NOT_REPLACED = 5;
const ENGLISH = { LANG: 'en_US.UTF-8', LC_ALL: 'en_US.UTF-8' }; // the wizard's labels as pressed here

// What the folder holds, file by file: to show that something changed nothing.
function snapshot(dir) {
  return Object.fromEntries(filesUnder(dir).map((f) => [f, createHash('sha256').update(readFileSync(join(dir, f))).digest('hex')]));
}

for (const step of ['upgrade', 'uninstall']) {
  test(`a service whose launcher was killed, running from the install folder: a silent ${step} ends it`, LIMIT, async (t) => {
    const wine = await session(t);
    await forgetInstalls(t, wine);
    const scratch = tempDir(t, 'setup');
    const desktop = `veltro-orphan-${process.pid}`;
    const { dir } = await installInto(wine, scratch, desktop);
    // The service as the launcher starts it, without a launcher (one killed from Task Manager).
    const launcher = installedLauncher(scratch, dir);
    const node = startOnDesktop(wine, desktop, join(dir, 'resources', 'node', 'node.exe'),
      [winPath(join(dir, 'resources', 'veltro-run.mjs'))], { env: launcher.env, exitFile: join(scratch, 'node-exit') });
    await serviceAnswers(launcher.statePath);
    assert.deepEqual((await leftRunning(wine)).map((p) => p.exe.toLowerCase()), ['node.exe']);

    const code = step === 'upgrade'
      ? await runSetup(wine, scratch, desktop, ['/S', `/D=${winPath(dir)}`])
      : await runQuietUninstall(wine, scratch, desktop);
    assert.equal(code, 0);
    assert.notEqual(node.exitCode(), null, 'the service has ended');
    assert.deepEqual(await leftRunning(wine), [], 'no process of the install is left');
    if (step === 'upgrade') assertSameAsDist(dir);
    else assert.equal(existsSync(dir), false, 'the install folder is gone, resources with it');
  });
}

test('a launcher running before a silent upgrade runs again after it: its service and icon, no page', LIMIT, async (t) => {
  const wine = await session(t);
  await forgetInstalls(t, wine);
  const scratch = tempDir(t, 'setup');
  const desktop = `veltro-update-${process.pid}`;
  const { dir } = await installInto(wine, scratch, desktop);
  const launcher = installedLauncher(scratch, dir);
  const { tray, state: earlier } = await startAtLogon(wine, launcher, desktop);

  // An updater runs the installer in the user's session: what it starts has the session's settings.
  const code = await runSetup(wine, scratch, desktop, ['/S', `/D=${winPath(dir)}`],
    { env: launcher.env, winEnv: { 'ProgramFiles(x86)': winPath(launcher.pf86) } });
  assert.equal(code, 0);
  assert.equal(await tray.ended(), 0, 'the old launcher ended through its Quit');
  const after = await serviceAnswers(launcher.statePath);
  assert.notEqual(after.pid, earlier.pid, 'a new service');
  await waitFor('the new launcher\'s tray window', async () => (await wine.windows(desktop)).includes('VeltroTrayWindow'),
    { timeout: 60_000 });
  const running = (await leftRunning(wine)).map((p) => p.exe.toLowerCase()).sort();
  assert.deepEqual(running, ['node.exe', 'veltro.exe']);
  // Outside the installer's tree (a deployment script waiting for it would wait until the user
  // quits Veltro): started by the shell, as from the Start menu.
  const processes = await wine.processes();
  const started = processes.find((p) => p.exe.toLowerCase() === 'veltro.exe');
  assert.equal(processes.find((p) => p.pid === started.parent)?.exe.toLowerCase(), 'explorer.exe',
    'the new launcher\'s parent is the shell');
  await holdsFor('no page opened', () => !launcher.opened(), 5000);
  assertSameAsDist(dir);
});

test('a folder chosen by hand keeps the user\'s files through install, upgrade and uninstall', LIMIT, async (t) => {
  const wine = await session(t);
  await forgetInstalls(t, wine);
  const scratch = tempDir(t, 'setup');
  const desktop = `veltro-own-folder-${process.pid}`;
  // A folder of the user's (typed, so the product name was not appended) that already has a
  // "resources" folder of its own.
  const dir = join(scratch, 'work');
  const mine = { [join('resources', 'web', 'keep.txt')]: 'a page of mine', [join('resources', 'mine.txt')]: 'notes',
    'todo.txt': 'more notes' };
  for (const [file, text] of Object.entries(mine)) {
    mkdirSync(join(dir, file, '..'), { recursive: true });
    writeFileSync(join(dir, file), text);
  }
  const assertMineKept = (when) => {
    for (const [file, text] of Object.entries(mine)) assert.equal(readFileSync(join(dir, file), 'utf8'), text, `${file} ${when}`);
  };
  for (const when of ['after the install', 'after an upgrade']) {
    assert.equal(await runSetup(wine, scratch, desktop, ['/S', `/D=${winPath(dir)}`]), 0);
    assertMineKept(when);
    assertSameAsDist(dir, Object.keys(mine));
  }
  assert.equal(await runQuietUninstall(wine, scratch, desktop), 0);
  assertMineKept('after the uninstall');
  assert.deepEqual(filesUnder(dir), Object.keys(mine).sort(), 'only the user\'s files are left');
  assert.equal(await regValues(wine, APPS_KEY), null, 'the Apps entry is gone');
});

test('a second start\'s box open: a silent install still ends the launcher within seconds', LIMIT, async (t) => {
  const wine = await session(t);
  await forgetInstalls(t, wine);
  const scratch = tempDir(t, 'setup');
  const desktop = `veltro-second-box-${process.pid}`;
  const { dir } = await installInto(wine, scratch, desktop);
  const launcher = installedLauncher(scratch, dir);
  const { tray } = await startAtLogon(wine, launcher, desktop);
  // A second start that finds no service to open (a data home of its own) asks the user to wait.
  const other = join(scratch, 'second');
  mkdirSync(other);
  const second = startTray(wine, { ...launcher, dir: other, env: { ...launcher.env, KORVI_HOME: winPath(other) } },
    { name: desktop });
  await waitFor('the second start\'s box', async () => (await wine.openBoxes(desktop))
    .some((b) => b.caption === 'Veltro' && b.text.includes('还在启动中')), { timeout: 60_000 });

  const earlier = (await leftRunning(wine)).map((p) => p.pid);
  assert.equal(earlier.length, 3, 'two launchers and a service');
  const t0 = Date.now();
  assert.equal(await runSetup(wine, scratch, desktop, ['/S', `/D=${winPath(dir)}`], { env: launcher.env }), 0);
  const took = Date.now() - t0;
  t.diagnostic(`silent install with a second start's box open: ${took} ms`);
  // Within seconds: not after the 60 s the installer gives launchers that do not end (running.nsh).
  assert.ok(took < 40_000, `the install took ${took} ms, as long as for a launcher that does not end`);
  assert.equal(await tray.ended(), 0, 'the launcher ended through its Quit');
  assert.notEqual(second.exitCode(), null, 'the second start with its box has ended');
  // The launcher that was running is started again, as a new process.
  assert.deepEqual((await leftRunning(wine)).filter((p) => earlier.includes(p.pid)), [], 'nothing of before is left');
  assertSameAsDist(dir);
});

test('one installer at a time: an installer or uninstaller started meanwhile says so and changes nothing', LIMIT, async (t) => {
  const wine = await session(t);
  await forgetInstalls(t, wine);
  const scratch = tempDir(t, 'setup');
  const desktop = `veltro-two-setups-${process.pid}`;
  const { dir } = await installInto(wine, scratch, desktop);
  // The first installer waits on its first page for as long as the user takes.
  const first = startInstaller(wine, scratch, desktop, SETUP, [`/D=${winPath(dir)}`], { env: ENGLISH });
  await waitFor('the first installer to run', async () => (await wine.tool(['has-mutex', 'Local\\Veltro-Setup'])).code === 0,
    { timeout: 120_000 });
  const files = snapshot(dir);
  const apps = await regValues(wine, APPS_KEY);
  // The uninstaller runs in place (_?=), so that its exit code is its own.
  for (const [what, exe, args] of [
    ['a second installer', SETUP, ['/S', `/D=${winPath(dir)}`]],
    ['an uninstaller', join(dir, UNINSTALLER_NAME), ['/S', `_?=${winPath(dir)}`]],
  ]) {
    assert.equal(await startInstaller(wine, scratch, desktop, exe, args).ended(120_000), EXIT_OTHER_SETUP, what);
    assert.deepEqual(snapshot(dir), files, `${what} changed nothing`);
    assert.deepEqual(await regValues(wine, APPS_KEY), apps);
  }
  // The user goes on with the first one, which installs. (Its last page offers "Start Veltro now"
  // only when it did not start the launcher again itself; the session ends what it starts.)
  for (const label of ['Next >', 'Next >', 'Install', 'Finish'])
    assert.equal((await wine.tool(['press', 'Veltro Setup', label, '90000'], { desktop, timeout: 120_000 })).code, 0, label);
  assert.equal(await first.ended(120_000), 0, 'the first installer installs');
  assertSameAsDist(dir);
});

test('an older installer over a newer install: asked first, and silently it changes nothing', LIMIT, async (t) => {
  const wine = await session(t);
  await forgetInstalls(t, wine);
  const scratch = tempDir(t, 'setup');
  const desktop = `veltro-older-${process.pid}`;
  const { dir } = await installInto(wine, scratch, desktop);
  // A newer version's install, as its Apps entry tells.
  const newer = '99.1.0.0';
  assert.equal((await wine.run('reg', ['add', APPS_KEY, '/v', 'DisplayVersion', '/t', 'REG_SZ', '/d', newer, '/f'])).code, 0);
  const files = snapshot(dir);
  const apps = await regValues(wine, APPS_KEY);
  const unchanged = async (what) => {
    assert.deepEqual(snapshot(dir), files, `${what}: no file changed`);
    assert.deepEqual(await regValues(wine, APPS_KEY), apps, `${what}: the Apps entry is the newer one's`);
  };

  assert.equal(await runSetup(wine, scratch, desktop, ['/S', `/D=${winPath(dir)}`]), EXIT_NEWER_INSTALLED);
  await unchanged('silent');

  for (const answer of ['No', 'Yes']) {
    const setup = startInstaller(wine, scratch, desktop, SETUP, [`/D=${winPath(dir)}`], { env: ENGLISH });
    const box = await waitFor('the question', async () => (await wine.openBoxes(desktop)).find((b) => b.caption === 'Veltro Setup'),
      { timeout: 120_000 });
    assert.match(box.text, new RegExp(`Veltro ${newer.replaceAll('.', '\\.')} is installed, which is newer .* 0\\.\\d+\\.\\d+\\.\\d+`));
    assert.equal((await wine.tool(['press', 'Veltro Setup', answer, '30000'], { desktop })).code, 0);
    if (answer === 'No') {
      assert.equal(await setup.ended(), EXIT_NEWER_INSTALLED);
      await unchanged('answered No');
    } else {
      const next = await wine.tool(['press', 'Veltro Setup', 'Next >', '90000'], { desktop, timeout: 120_000 });
      assert.equal(next.code, 0, 'answered Yes, the wizard shows its first page');
      assert.equal(setup.exitCode(), null);
    }
  }
});

test('a launcher\'s lock that this user may not open counts as a launcher that does not end', LIMIT, async (t) => {
  const wine = await session(t);
  await forgetInstalls(t, wine);
  const scratch = tempDir(t, 'setup');
  const desktop = `veltro-denied-${process.pid}`;
  // As a launcher started elevated holds it: owned by and open to the system alone.
  const { release } = await holdMutex(wine, scratch, desktop, 'Local\\VeltroTray', { sddl: 'O:SYD:(A;;GA;;;SY)' });
  const dir = join(scratch, 'app');
  assert.equal(await runSetup(wine, scratch, desktop, ['/S', `/D=${winPath(dir)}`]), EXIT_STILL_RUNNING);
  await release();
  assert.equal(existsSync(join(dir, 'Veltro.exe')), false, 'no program file is installed');
  assert.equal(await regValues(wine, APPS_KEY), null);
});

test('a full disk: the update fails whole with exit code 5, leaves no unpacked folder, and the launcher runs again', {
  ...LIMIT, needs: needs || (process.getuid() !== 0 && 'a disk of its own (tmpfs) needs root'),
}, async (t) => {
  const wine = await session(t);
  await forgetInstalls(t, wine);
  const scratch = tempDir(t, 'setup');
  const desktop = `veltro-full-disk-${process.pid}`;
  // A disk of its own (tmpfs) with room for the install and a third more: not for the update's
  // unpacked copy beside it.
  const disk = join(scratch, 'disk');
  mkdirSync(disk);
  const size = filesUnder(DIST).reduce((sum, f) => sum + statSync(join(DIST, f)).size, 0);
  execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${Math.ceil((size * 1.35) / 2 ** 20)}m`, 'tmpfs', disk], { timeout: 30_000 });
  scopeOf(t).defer(() => execFileSync('umount', ['-l', disk], { timeout: 30_000 }));
  const { dir } = await installInto(wine, scratch, desktop, join('disk', 'app'));
  const launcher = installedLauncher(scratch, dir);
  const { tray, state: earlier } = await startAtLogon(wine, launcher, desktop);
  const files = snapshot(dir);

  const code = await runSetup(wine, scratch, desktop, ['/S', `/D=${winPath(dir)}`],
    { env: launcher.env, winEnv: { 'ProgramFiles(x86)': winPath(launcher.pf86) } });
  assert.equal(await tray.ended(), 0, 'the launcher was ended for the update');
  assert.equal(code, EXIT_NOT_REPLACED);
  assert.deepEqual(readdirSync(dir).filter((f) => f.startsWith('~')), [], 'no unpacked folder is left');
  assert.deepEqual(snapshot(dir), files, 'the earlier install is as it was');
  const after = await serviceAnswers(launcher.statePath);
  assert.notEqual(after.pid, earlier.pid, 'the launcher runs again, with a new service');
});
