// Veltro-Setup.exe updating and removing an install under Wine, with the real node.exe and the
// reference service: what it ends (only this user's processes of the programs it installed, not
// the user's own programs in a folder chosen by hand), an update that cannot replace a file (the
// earlier install kept whole), an update into another folder (one install afterwards), and the
// product's folder added to one chosen on the folder page. Each test has its own X server and
// shares one Wine session with the others, leaving it as it found it.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { appendFileSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { before, tempDir, test } from '../lib/harness.mjs';
import {
  APPS_KEY, RUN_KEY, SETUP, SHORTCUT, assertSameAsDist, filesUnder, forgetInstalls, holdFile, holdMutex, installInto,
  installedLauncher, installedList, leftRunning, linuxPath, regValues, runQuietUninstall, runSetup, serviceAnswers,
  splitCommand, startInstaller,
} from './installer-lib.mjs';
import { TOOLS, assertDistCurrent, sharedWineSession, startOnDesktop, wineAvailable, winPath } from './tray-lib.mjs';

const needs = (!wineAvailable() || !existsSync(SETUP)) && 'wine or dist/windows/Veltro-Setup.exe missing (run ./run build)';
const LIMIT = { needs, timeout: 300_000 };

before(assertDistCurrent); // dist/ must be this build's copy
const session = sharedWineSession();
const EXIT_NOT_REPLACED = 5;
const ENGLISH = { LANG: 'en_US.UTF-8', LC_ALL: 'en_US.UTF-8' }; // the wizard's labels as pressed here

// What the folder holds, file by file: to show that something changed nothing.
function snapshot(dir) {
  return Object.fromEntries(filesUnder(dir).map((f) => [f, createHash('sha256').update(readFileSync(join(dir, f))).digest('hex')]));
}

// The service as the launcher starts it from `dir`, without a launcher (one killed from Task
// Manager); resolves once it answers.
async function orphanService(wine, scratch, desktop, dir) {
  const launcher = installedLauncher(scratch, dir);
  const node = startOnDesktop(wine, desktop, join(dir, 'resources', 'node', 'node.exe'),
    [winPath(join(dir, 'resources', 'veltro-run.mjs'))], { env: launcher.env, exitFile: join(scratch, 'node-exit') });
  await serviceAnswers(launcher.statePath);
  return node;
}

test('the user\'s own programs in the chosen folder run on through install, update and uninstall', LIMIT, async (t) => {
  const wine = await session(t);
  await forgetInstalls(t, wine);
  const scratch = tempDir(t, 'setup');
  const desktop = `veltro-others-${process.pid}`;
  // A folder for programs (as D:\Apps), with two of the user's in a subfolder: one of them bears
  // the name of a program the installer installs, in another place.
  const dir = join(scratch, 'apps');
  mkdirSync(join(dir, 'tools'), { recursive: true });
  const mine = [];
  for (const name of ['mine.exe', 'node.exe']) {
    copyFileSync(join(TOOLS, 'wintool.exe'), join(dir, 'tools', name));
    mine.push(await holdMutex(wine, scratch, desktop, `Local\\Mine-${name}`, { exe: join(dir, 'tools', name) }));
  }
  const stillRunning = (when) => mine.forEach((p, i) => assert.ok(p.running(), `the user's program ${i + 1} runs ${when}`));

  assert.equal(await runSetup(wine, scratch, desktop, ['/S', `/D=${winPath(dir)}`]), 0);
  stillRunning('after the install');
  assertSameAsDist(dir, ['tools/mine.exe', 'tools/node.exe']);
  // The install's own service, left running by a launcher that was killed, is ended by the update.
  const node = await orphanService(wine, scratch, desktop, dir);
  assert.equal(await runSetup(wine, scratch, desktop, ['/S', `/D=${winPath(dir)}`]), 0);
  assert.notEqual(node.exitCode(), null, 'the install\'s service has ended');
  stillRunning('after the update');
  assert.equal(await runQuietUninstall(wine, scratch, desktop), 0);
  stillRunning('after the uninstall');
  assert.deepEqual(filesUnder(dir), ['tools/mine.exe', 'tools/node.exe'], 'only the user\'s programs are left');
  for (const p of mine) await p.release();
});

// The first listed file fails before anything was moved; the last one after all the others were.
for (const which of ['first', 'last']) {
  test(`an update that cannot replace the ${which} listed file keeps the earlier install whole and ends with ${EXIT_NOT_REPLACED}`, LIMIT, async (t) => {
    const wine = await session(t);
    await forgetInstalls(t, wine);
    const scratch = tempDir(t, 'setup');
    const desktop = `veltro-held-${which}-${process.pid}`;
    const { dir } = await installInto(wine, scratch, desktop);
    // The earlier version, told apart from this one by a line in its script.
    appendFileSync(join(dir, 'resources', 'veltro-run.mjs'), '\n// the earlier version\n');
    const listed = installedList(dir);
    const held = linuxPath(`${winPath(dir)}\\${which === 'first' ? listed[0] : listed.at(-1)}`);
    const earlier = snapshot(dir);
    const apps = await regValues(wine, APPS_KEY);
    const holder = await holdFile(wine, scratch, desktop, held);

    assert.equal(await runSetup(wine, scratch, desktop, ['/S', `/D=${winPath(dir)}`]), EXIT_NOT_REPLACED);
    assert.deepEqual(snapshot(dir), earlier, 'every file of the earlier install is as it was');
    assert.deepEqual(readdirSync(dir).filter((f) => f.startsWith('~')), [], 'no unpacked or set-aside folder is left');
    assert.deepEqual(await regValues(wine, APPS_KEY), apps, 'the Apps entry is the earlier one\'s');
    // The earlier install still runs: its service answers from its files.
    const node = await orphanService(wine, scratch, desktop, dir);

    await holder.release();
    assert.equal(await runSetup(wine, scratch, desktop, ['/S', `/D=${winPath(dir)}`]), 0, 'once the file is free it updates');
    assert.notEqual(node.exitCode(), null);
    assertSameAsDist(dir);
  });
}

test('an update into another folder leaves one install: the earlier folder\'s programs go, the user\'s files stay', LIMIT, async (t) => {
  const wine = await session(t);
  await forgetInstalls(t, wine);
  const scratch = tempDir(t, 'setup');
  const desktop = `veltro-moved-${process.pid}`;
  const { dir: before } = await installInto(wine, scratch, desktop, 'before');
  writeFileSync(join(before, 'notes.txt'), 'mine');
  const node = await orphanService(wine, scratch, desktop, before);

  const { dir: after, win } = await installInto(wine, scratch, desktop, 'after');
  assert.notEqual(node.exitCode(), null, 'the earlier install\'s service has ended');
  assert.deepEqual(await leftRunning(wine), []);
  assert.deepEqual(filesUnder(before), ['notes.txt'], 'of the earlier folder only the user\'s file is left');
  assertSameAsDist(after);
  const apps = await regValues(wine, APPS_KEY);
  assert.equal(apps.InstallLocation.data, win);
  assert.equal(splitCommand(apps.QuietUninstallString.data).program, `${win}\\uninstall.exe`);
  assert.equal(splitCommand((await regValues(wine, RUN_KEY)).Veltro.data).program, `${win}\\Veltro.exe`);
  const [shortcut] = await wine.lines(['shortcut', winPath(SHORTCUT)]);
  assert.equal(shortcut.target, `${win}\\Veltro.exe`);

  assert.equal(await runQuietUninstall(wine, scratch, desktop), 0);
  assert.equal(existsSync(after), false, 'the one install is removed whole');
  assert.deepEqual(filesUnder(before), ['notes.txt']);
});

// Typed on the folder page: a folder of the user's gets the product's folder, one that holds the
// install already is taken as it is.
for (const { chosen, holdsInstall, installsInto } of [
  { chosen: 'apps', holdsInstall: false, installsInto: join('apps', 'Veltro') },
  { chosen: 'earlier', holdsInstall: true, installsInto: 'earlier' },
]) {
  test(`a folder typed on the folder page that ${holdsInstall ? 'holds the install' : 'is the user\'s'} installs into ${installsInto}`, LIMIT, async (t) => {
    const wine = await session(t);
    await forgetInstalls(t, wine);
    const scratch = tempDir(t, 'setup');
    const desktop = `veltro-typed-${chosen}-${process.pid}`;
    const dir = join(scratch, chosen);
    if (holdsInstall) {
      // An install that the Apps entry does not name (a copy restored from a backup): the page
      // opens with the default folder.
      await installInto(wine, scratch, desktop, chosen);
      assert.equal((await wine.run('reg', ['delete', APPS_KEY, '/f'])).code, 0);
    } else {
      mkdirSync(dir);
      writeFileSync(join(dir, 'notes.txt'), 'mine');
    }
    const setup = startInstaller(wine, scratch, desktop, SETUP, [], { env: ENGLISH });
    const step = async (what, args) =>
      assert.equal((await wine.tool([...args, '90000'], { desktop, timeout: 120_000 })).code, 0, what);
    await step('the welcome page', ['press', 'Veltro Setup', 'Next >']);
    await step('the folder typed', ['type', 'Veltro Setup', winPath(dir)]);
    for (const label of ['Next >', 'Install', 'Start Veltro now', 'Finish']) await step(label, ['press', 'Veltro Setup', label]);
    assert.equal(await setup.ended(120_000), 0);
    const target = join(scratch, installsInto);
    assert.equal((await regValues(wine, APPS_KEY)).InstallLocation.data, winPath(target));
    assertSameAsDist(target);
    if (!holdsInstall) assert.equal(readFileSync(join(dir, 'notes.txt'), 'utf8'), 'mine');
  });
}
