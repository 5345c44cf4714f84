// Veltro-Setup.exe updating and removing an install under Wine, with the real node.exe and the
// reference service: what it ends (only this user's processes of the programs it installed, not
// the user's own programs in a folder chosen by hand), an update that cannot replace a file (the
// earlier install kept whole), an update into another folder (one install afterwards), and the
// product's folder added to one chosen on the folder page. Each test has its own X server and
// shares one Wine session with the others, leaving it as it found it.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import {
  appendFileSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, renameSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { before, tempDir, test } from '../lib/harness.mjs';
import {
  APPS_KEY, RUN_KEY, SETUP, SHORTCUT, assertSameAsDist, filesUnder, forgetInstalls, holdFile, holdMutex, installInto,
  installedLauncher, installedList, leftRunning, linuxPath, regValues, runQuietUninstall, runSetup, serviceAnswers,
  splitCommand, startInstaller, UNINSTALLER_NAME,
} from './installer-lib.mjs';
import { TOOLS, assertDistCurrent, sharedWineSession, startOnDesktop, wineAvailable, winPath } from './tray-lib.mjs';

const needs = (!wineAvailable() || !existsSync(SETUP)) && 'wine or dist/windows/Veltro-Setup.exe missing (run ./run build)';
const LIMIT = { needs, timeout: 300_000 };

before(assertDistCurrent); // dist/ must be this build's copy
const session = sharedWineSession();
const EXIT_NOT_REPLACED = 5;
const EXIT_FOREIGN_FILE = 6;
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

test('the user\'s own programs in the chosen folder run on through install, update and uninstall; another program\'s uninstaller stays, its files under our names stop the install', LIMIT, async (t) => {
  const wine = await session(t);
  await forgetInstalls(t, wine);
  const scratch = tempDir(t, 'setup');
  const desktop = `veltro-others-${process.pid}`;
  // A folder for programs (as D:\Apps), with two of the user's in a subfolder: one of them bears
  // the name of a program the installer installs, in another place. Another program installed
  // there has its uninstaller "uninstall.exe": that does not make the folder an install of ours.
  const dir = join(scratch, 'apps');
  mkdirSync(join(dir, 'tools'), { recursive: true });
  const theirs = 'another program\'s uninstaller';
  writeFileSync(join(dir, 'uninstall.exe'), theirs);
  const theirsKept = (when) => assert.equal(readFileSync(join(dir, 'uninstall.exe'), 'utf8'), theirs, `${when}: it is not ours`);
  const mine = [];
  for (const name of ['mine.exe', 'node.exe']) {
    copyFileSync(join(TOOLS, 'wintool.exe'), join(dir, 'tools', name));
    mine.push(await holdMutex(wine, scratch, desktop, `Local\\Mine-${name}`, { exe: join(dir, 'tools', name) }));
  }
  const stillRunning = (when) => mine.forEach((p, i) => assert.ok(p.running(), `the user's program ${i + 1} runs ${when}`));

  // Another program's file where one of ours would go: nothing is replaced, nothing installed.
  const taken = join(scratch, 'taken');
  const node = join('resources', 'node', 'node.exe');
  mkdirSync(join(taken, 'resources', 'node'), { recursive: true });
  writeFileSync(join(taken, node), theirs);
  assert.equal(await runSetup(wine, scratch, desktop, ['/S', `/D=${winPath(taken)}`]), EXIT_FOREIGN_FILE);
  assert.deepEqual(filesUnder(taken), [node]);
  assert.equal(readFileSync(join(taken, node), 'utf8'), theirs);
  assert.equal(await regValues(wine, APPS_KEY), null, 'no Apps entry');

  assert.equal(await runSetup(wine, scratch, desktop, ['/S', `/D=${winPath(dir)}`]), 0);
  stillRunning('after the install');
  theirsKept('after the install');
  assertSameAsDist(dir, ['tools/mine.exe', 'tools/node.exe', 'uninstall.exe']);
  // The install's own service, left running by a launcher that was killed, is ended by the update.
  const service = await orphanService(wine, scratch, desktop, dir);
  assert.equal(await runSetup(wine, scratch, desktop, ['/S', `/D=${winPath(dir)}`]), 0);
  assert.notEqual(service.exitCode(), null, 'the install\'s service has ended');
  stillRunning('after the update');
  theirsKept('after the update');
  assert.equal(await runQuietUninstall(wine, scratch, desktop), 0);
  stillRunning('after the uninstall');
  theirsKept('after the uninstall');
  assert.deepEqual(filesUnder(dir), ['tools/mine.exe', 'tools/node.exe', 'uninstall.exe'], 'only the user\'s programs are left');
  for (const p of mine) await p.release();
});

// The first listed file fails before anything was moved; the last one after all the others were.
// The earlier install is this installer's, or the previous installer's (its uninstaller
// "uninstall.exe", ours by the Apps entry naming its folder). Once the file is free the update
// goes through: by the folder's name, or through a link to it (another spelling of one folder).
// After the update by name, an update that was interrupted is recovered by the uninstaller.
for (const { which, layout, through } of [
  { which: 'first', layout: 'this installer\'s', through: 'a link to the folder' },
  { which: 'last', layout: 'the previous installer\'s', through: 'the folder\'s name' },
]) {
  test(`an update that cannot replace the ${which} listed file of ${layout} install keeps it whole and ends with ${EXIT_NOT_REPLACED}; freed, it updates through ${through}`, LIMIT, async (t) => {
    const wine = await session(t);
    await forgetInstalls(t, wine);
    const scratch = tempDir(t, 'setup');
    const desktop = `veltro-held-${which}-${process.pid}`;
    const { dir, win } = await installInto(wine, scratch, desktop);
    // The earlier version, told apart from this one by a line in its script.
    appendFileSync(join(dir, 'resources', 'veltro-run.mjs'), '\n// the earlier version\n');
    if (layout !== 'this installer\'s') {
      renameSync(join(dir, UNINSTALLER_NAME), join(dir, 'uninstall.exe'));
      for (const [name, line] of [['UninstallString', `"${win}\\uninstall.exe"`], ['QuietUninstallString', `"${win}\\uninstall.exe" /S`]])
        assert.equal((await wine.run('reg', ['add', APPS_KEY, '/v', name, '/t', 'REG_SZ', '/d', line, '/f'])).code, 0);
    }
    const listed = installedList(dir);
    const held = linuxPath(`${win}\\${which === 'first' ? listed[0] : listed.at(-1)}`);
    const earlier = snapshot(dir);
    const apps = await regValues(wine, APPS_KEY);
    const holder = await holdFile(wine, scratch, desktop, held);

    assert.equal(await runSetup(wine, scratch, desktop, ['/S', `/D=${win}`]), EXIT_NOT_REPLACED);
    assert.deepEqual(snapshot(dir), earlier, 'every file of the earlier install is as it was');
    assert.deepEqual(readdirSync(dir).filter((f) => f.startsWith('~')), [], 'no unpacked or set-aside folder is left');
    assert.deepEqual(await regValues(wine, APPS_KEY), apps, 'the Apps entry is the earlier one\'s');
    // The earlier install still runs: its service answers from its files.
    const node = await orphanService(wine, scratch, desktop, dir);

    await holder.release();
    let target = win;
    if (through === 'a link to the folder') {
      symlinkSync(dir, join(scratch, 'link'));
      target = winPath(join(scratch, 'link'));
    }
    assert.equal(await runSetup(wine, scratch, desktop, ['/S', `/D=${target}`]), 0, 'once the file is free it updates');
    assert.notEqual(node.exitCode(), null);
    assertSameAsDist(dir);
    assert.equal((await regValues(wine, APPS_KEY)).InstallLocation.data, target);
    if (through !== 'a link to the folder') {
      // An update killed (or the power lost) right after it set Veltro.exe aside, as its journal
      // says: the uninstaller puts it back first, then removes the install whole.
      mkdirSync(join(dir, '~Veltro-earlier-1-1'));
      mkdirSync(join(dir, '~Veltro-new-1-1'));
      renameSync(join(dir, 'Veltro.exe'), join(dir, '~Veltro-earlier-1-1', 'Veltro.exe'));
      const journal = ['staged ~Veltro-new-1-1', 'aside ~Veltro-earlier-1-1', 'set aside Veltro.exe'];
      writeFileSync(join(dir, '~update-journal.txt'), Buffer.from(`\ufeff${journal.map((l) => `${l}\r\n`).join('')}`, 'utf16le'));
      assert.equal(await runQuietUninstall(wine, scratch, desktop), 0);
      assert.equal(existsSync(dir), false, 'the install is removed whole, the file that was set aside with it');
    }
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
  assert.equal(splitCommand(apps.QuietUninstallString.data).program, `${win}\\${UNINSTALLER_NAME}`);
  assert.equal(splitCommand((await regValues(wine, RUN_KEY)).Veltro.data).program, `${win}\\Veltro.exe`);
  const [shortcut] = await wine.lines(['shortcut', winPath(SHORTCUT)]);
  assert.equal(shortcut.target, `${win}\\Veltro.exe`);

  assert.equal(await runQuietUninstall(wine, scratch, desktop), 0);
  assert.equal(existsSync(after), false, 'the one install is removed whole');
  assert.deepEqual(filesUnder(before), ['notes.txt']);
});

// Typed on the folder page: a folder of the user's gets the product's folder, one that holds the
// install already is taken as it is; another program's uninstaller ("uninstall.exe") does not make
// a folder an install of ours.
for (const { chosen, holds, installsInto } of [
  { chosen: 'apps', holds: 'the user\'s files', installsInto: join('apps', 'Veltro') },
  { chosen: 'tool', holds: 'another program with its uninstall.exe', installsInto: join('tool', 'Veltro') },
  { chosen: 'earlier', holds: 'the install', installsInto: 'earlier' },
]) {
  test(`a folder typed on the folder page that holds ${holds} installs into ${installsInto}`, LIMIT, async (t) => {
    const wine = await session(t);
    await forgetInstalls(t, wine);
    const scratch = tempDir(t, 'setup');
    const desktop = `veltro-typed-${chosen}-${process.pid}`;
    const dir = join(scratch, chosen);
    const mine = { 'notes.txt': 'mine', ...(holds.startsWith('another') && { 'uninstall.exe': 'another program\'s uninstaller' }) };
    if (holds === 'the install') {
      // An install that the Apps entry does not name (a copy restored from a backup): the page
      // opens with the default folder.
      await installInto(wine, scratch, desktop, chosen);
      assert.equal((await wine.run('reg', ['delete', APPS_KEY, '/f'])).code, 0);
    } else {
      mkdirSync(dir);
      for (const [file, text] of Object.entries(mine)) writeFileSync(join(dir, file), text);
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
    if (holds !== 'the install') {
      for (const [file, text] of Object.entries(mine)) assert.equal(readFileSync(join(dir, file), 'utf8'), text, `${file} stays`);
    }
  });
}
