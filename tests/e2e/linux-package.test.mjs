// The Debian package that ./run build makes (dist/linux/veltro_<version>_amd64.deb): what it holds
// and Debian's own checks of it (lintian, desktop-file-validate, appstreamcli); then, as root on
// this machine, its install, the start at logon's command line in a test session, and its removal
// and purge while the launcher runs, with the user's files kept.
import assert from 'node:assert/strict';
import { existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { exited, holdsFor, killProcessesNaming, scopeOf, spawnChild, startDesktop, tempDir, test, waitFor } from '../lib/harness.mjs';
import {
  APP_ID, AUTOSTART, DEB, ROOT, VERSION, canInstall, conffiles, desktopEntry, dpkg, holdPackageLock, installedVersion,
  packageFiles, run,
} from './package-lib.mjs';
import { fileVersion, parsePe, resources } from './pe.mjs';
import { alive, clickEntry, entryIds, itemMenu, itemProps, startWatcher } from './tray-linux-lib.mjs';

// Wherever ./run build has made the programs, it has made the package too.
const built = existsSync(join(ROOT, 'dist', 'linux', 'veltro', 'Veltro')) ? false : 'no dist/linux (run ./run build)';
const WINDOWS_EXE = join(DEB, '..', '..', 'windows', 'Veltro.exe');

// The package unpacked into a folder of the test's own.
function unpacked(t) {
  const dir = tempDir(t, 'deb');
  assert.equal(run('dpkg-deb', ['-x', DEB, dir]).status, 0);
  return dir;
}

const pngSize = (png) => [png.readUInt32BE(16), png.readUInt32BE(20)];

test('the package: its name and version are the project\'s, its fields and dependencies Debian\'s', { needs: built }, () => {
  const field = (name) => run('dpkg-deb', ['--field', DEB, name]).stdout.trim();
  assert.equal(field('Package'), 'veltro');
  assert.equal(field('Version'), VERSION);
  assert.equal(field('Architecture'), 'amd64');
  if (existsSync(WINDOWS_EXE)) assert.equal(fileVersion(readFileSync(WINDOWS_EXE)), `${VERSION}.0`, 'the same version as Veltro.exe');
  // From dpkg-shlibdeps (the programs' libraries), and the runtime the service needs.
  const depends = field('Depends').split(', ').map((d) => d.split(' ')[0]);
  for (const name of ['libc6', 'libgtk-3-0', 'libglib2.0-0', 'libwebkit2gtk-4.1-0', 'libsoup-3.0-0', 'nodejs'])
    assert.ok(depends.includes(name), `Depends names ${name}: ${depends}`);
  const files = packageFiles();
  for (const file of ['/usr/lib/veltro/Veltro', '/usr/lib/veltro/KorviTimeFloat',
    '/usr/lib/veltro/korvi-web-extension/libkorvi_page_messages.so', '/usr/lib/veltro/resources/veltro-run.mjs',
    '/usr/bin/veltro', '/usr/bin/korvi-time-float', `/usr/share/applications/${APP_ID}.desktop`, AUTOSTART,
    `/usr/share/metainfo/${APP_ID}.metainfo.xml`, '/usr/share/doc/veltro/copyright'])
    assert.ok(files.includes(file), `${file} is in the package`);
  assert.deepEqual(conffiles(), [AUTOSTART]);
});

test('Debian\'s checks: lintian without errors, desktop-file-validate, appstreamcli validate', { needs: built, timeout: 300_000 }, (t) => {
  const lintian = run('lintian', ['--no-tag-display-limit', DEB]);
  t.diagnostic(`lintian: ${lintian.stdout.trim() || 'no tags'}`);
  assert.deepEqual(lintian.stdout.split('\n').filter((l) => l.startsWith('E:')), []);
  assert.equal(lintian.status, 0, lintian.stderr);
  const dir = unpacked(t);
  for (const entry of [`usr/share/applications/${APP_ID}.desktop`, AUTOSTART.slice(1)]) {
    const r = run('desktop-file-validate', [join(dir, entry)]);
    assert.equal(r.status, 0, `${entry}: ${r.stdout}${r.stderr}`);
  }
  const r = run('appstreamcli', ['validate', '--no-net', '--explain', join(dir, `usr/share/metainfo/${APP_ID}.metainfo.xml`)]);
  assert.equal(r.status, 0, r.stdout + r.stderr);
});

test('menu and start at logon: entries in English and Chinese, the icon from the Windows icon\'s art', { needs: built }, (t) => {
  const dir = unpacked(t);
  const menu = desktopEntry(join(dir, `usr/share/applications/${APP_ID}.desktop`));
  assert.equal(menu.Exec, 'veltro');
  assert.equal(menu.Icon, APP_ID);
  assert.match(menu.Categories, /(^|;)Office;/);
  for (const key of ['Name', 'GenericName', 'Comment']) {
    assert.ok(menu[key], `${key} in English`);
    assert.match(menu[`${key}[zh_CN]`] ?? '', key === 'Name' ? /\S/ : /\p{Script=Han}/u, `${key} in Chinese`);
  }
  // The menu's commands as the entry's actions, for desktops without a status area.
  assert.equal(menu.Actions, 'open;status;quit;');
  for (const [action, name] of [['open', '打开'], ['status', '状态'], ['quit', '退出']]) {
    const entry = desktopEntry(join(dir, `usr/share/applications/${APP_ID}.desktop`), `Desktop Action ${action}`);
    assert.deepEqual([entry.Name, entry['Name[zh_CN]'], entry.Exec], [name, name, `veltro --${action}`], action);
  }
  const logon = desktopEntry(join(dir, AUTOSTART));
  assert.equal(logon.Exec, 'veltro --autostart');
  // Once the package is removed (its entry under /etc stays until a purge), no session starts it.
  assert.equal(logon.TryExec, 'veltro');
  // Hidden from menus would also hide it from the session's settings, where a user turns it off.
  assert.equal(logon.NoDisplay ?? 'false', 'false');

  // Each size is the very image the Windows icon holds at that size.
  const windows = existsSync(WINDOWS_EXE) ? readFileSync(WINDOWS_EXE) : null;
  const windowsImages = windows ? resources(windows, parsePe(windows)).get(3).map((r) => r.data) : [];
  const sizes = readdirSync(join(dir, 'usr/share/icons/hicolor')).filter((d) => d !== 'scalable');
  assert.deepEqual(sizes.map((d) => Number(d.split('x')[0])).sort((a, b) => a - b), [16, 24, 32, 48, 64, 128, 256]);
  for (const size of sizes) {
    const png = readFileSync(join(dir, 'usr/share/icons/hicolor', size, 'apps', `${APP_ID}.png`));
    assert.equal(`${pngSize(png).join('x')}`, size);
    if (windows) assert.ok(windowsImages.some((image) => image.equals(png)), `${size} is Veltro.exe's image`);
  }
  // The scalable form drawn at 256 pixels is the 256-pixel image, but for antialiasing.
  const svg = join(dir, 'usr/share/icons/hicolor/scalable/apps', `${APP_ID}.svg`);
  const drawn = join(dir, 'svg-256.png');
  assert.equal(run('rsvg-convert', ['-w', '256', '-h', '256', '-o', drawn, svg]).status, 0);
  const png256 = join(dir, 'usr/share/icons/hicolor/256x256/apps', `${APP_ID}.png`);
  const rmse = (a, b) => Number(/\(([\d.e-]+)\)/.exec(run('compare', ['-metric', 'RMSE', a, b, 'null:']).stderr)[1]);
  t.diagnostic(`scalable icon against the 256-pixel image: RMSE ${rmse(drawn, png256)}`);
  assert.ok(rmse(drawn, png256) < 0.01, 'the same art');
  // And a different picture is told apart: the 256-pixel image upside down.
  const flipped = join(dir, 'flipped.png');
  run('convert', [png256, '-flip', flipped]);
  assert.ok(rmse(drawn, flipped) > 0.05, 'the comparison sees a difference');
});

test('installed here: the start at logon runs the service and the item without a page; removal and purge take every file of the package and none of the user\'s', { needs: built || canInstall(), timeout: 600_000 }, async (t) => {
  await holdPackageLock(t);
  const timed = async (what, args) => {
    const t0 = Date.now();
    await dpkg(args);
    t.diagnostic(`${what}: ${Date.now() - t0} ms`);
  };
  const files = packageFiles();
  await timed('dpkg -i', ['-i', DEB]);
  assert.match(installedVersion(), new RegExp(`^installed ${VERSION.replaceAll('.', '\\.')}$`));
  for (const file of files) assert.ok(existsSync(file) || lstatSync(file, { throwIfNoEntry: false }), `${file} installed`);
  assert.equal(realpathSync('/usr/bin/veltro'), '/usr/lib/veltro/Veltro');
  assert.equal(realpathSync('/usr/bin/korvi-time-float'), '/usr/lib/veltro/KorviTimeFloat');

  // A user's session: a panel (the watcher stand-in), a home, a runtime folder, a browser that records.
  const desktop = await startDesktop(t);
  const watcher = await startWatcher(t, desktop);
  const scratch = tempDir(t, 'package-user');
  // The service runs in a session of its own: whatever a failed test leaves is found by this folder.
  scopeOf(t).defer(() => killProcessesNaming(scratch));
  const home = join(scratch, 'home');
  const bin = join(scratch, 'bin');
  const runtime = join(scratch, 'run');
  mkdirSync(home);
  mkdirSync(bin);
  mkdirSync(runtime, { mode: 0o700 });
  const record = join(scratch, 'browser.log');
  writeFileSync(join(bin, 'microsoft-edge'), `#!/bin/sh\necho "$@" >> '${record}'\n`, { mode: 0o755 });
  const env = { ...desktop.env, HOME: home, XDG_RUNTIME_DIR: runtime, PATH: `${bin}:/usr/bin:/bin`, LANG: 'C.UTF-8' };
  // What a user's session has made: the browser profile, the window's saved place, and the user's
  // own autostart entry (the session's settings write one to turn the start at logon off).
  const userFiles = {
    [join(home, '.local/share/Veltro/BrowserProfile/Preferences')]: '{}',
    [join(home, '.config/KorviTimeFloat/frames.ini')]: '[KorviTimeTrackerFloat]\nframe=10;10;300;48;\n',
    [join(home, '.config/autostart', `${APP_ID}.desktop`)]: '[Desktop Entry]\nType=Application\nHidden=true\n',
  };
  for (const [file, text] of Object.entries(userFiles)) {
    mkdirSync(join(file, '..'), { recursive: true });
    writeFileSync(file, text);
  }

  // The autostart entry's command line, as the session runs it.
  const [command, ...args] = desktopEntry(AUTOSTART).Exec.split(' ');
  const launcher = spawnChild(t, command, args, { env, cwd: home });
  const statePath = join(home, '.veltro-client/veltro-launcher/state.json');
  const state = await waitFor('the service\'s address', () => existsSync(statePath) && JSON.parse(readFileSync(statePath, 'utf8')).url
    && JSON.parse(readFileSync(statePath, 'utf8')), { timeout: 60_000 });
  await waitFor('the service to answer', async () => (await fetch(state.url)).ok);
  assert.equal(realpathSync(`/proc/${launcher.pid}/exe`), '/usr/lib/veltro/Veltro');
  assert.ok(readFileSync(`/proc/${state.pid}/cmdline`, 'utf8').split('\0').includes('/usr/lib/veltro/resources/veltro-run.mjs'),
    'the service runs from the resources beside the launcher');
  const [item] = await waitFor('the status item', () => watcher.registered().length && watcher.registered());
  assert.equal(itemProps(desktop, item).Id, 'Veltro');
  await holdsFor('no page opened', () => !existsSync(record), 3000);

  // The window program from PATH shows the service's floating page, which can drive it (the web
  // process extension beside the program hands its messages over).
  const floatHome = join(scratch, 'float');
  spawnChild(t, 'korvi-time-float', ['--url', `${state.url.replace(/\/$/, '')}/time-tracker/float`],
    { env: { ...env, XDG_CONFIG_HOME: join(floatHome, 'config'), XDG_DATA_HOME: join(floatHome, 'data'), XDG_CACHE_HOME: join(floatHome, 'cache') } });
  await waitFor('the floating page to load', async () => {
    const { events } = await (await fetch(new URL('/time-tracker/api/float-events', state.url))).json();
    return events.some((e) => e.kind === 'load' && e.handler === true);
  }, { timeout: 120_000 });

  // Installing again and removing while the launcher runs leave it working until it ends.
  const dataBefore = readdirSync(join(home, '.veltro-client'), { recursive: true }).map(String).sort();
  await timed('dpkg -i over the running launcher', ['-i', DEB]);
  await timed('dpkg -r', ['-r', 'veltro']);
  assert.ok(alive(launcher.pid), 'the launcher still runs');
  assert.ok((await fetch(new URL('/time-tracker/api/health', state.url))).ok, 'its service still answers');
  assert.equal(itemProps(desktop, item).Id, 'Veltro', 'its item is still there');
  const kept = conffiles();
  assert.deepEqual(files.filter((f) => lstatSync(f, { throwIfNoEntry: false })), kept,
    'dpkg -r leaves only the entry under /etc');
  assert.equal(existsSync('/usr/lib/veltro'), false);
  // The menu's Quit still ends it: its service goes with it.
  clickEntry(desktop, item, '/MenuBar', entryIds(itemMenu(desktop, item, '/MenuBar'))['退出']);
  await waitFor('the launcher to end', () => !alive(launcher.pid), { timeout: 30_000 });
  assert.equal((await exited(launcher)).code, 0);
  assert.equal(alive(state.pid), false, 'the service ended with it');

  await timed('dpkg -P', ['-P', 'veltro']);
  assert.deepEqual(files.filter((f) => lstatSync(f, { throwIfNoEntry: false })), [], 'nothing of the package is left');
  assert.equal(installedVersion().startsWith('installed'), false);
  for (const [file, text] of Object.entries(userFiles)) assert.equal(readFileSync(file, 'utf8'), text, `${file} kept`);
  const dataAfter = readdirSync(join(home, '.veltro-client'), { recursive: true }).map(String).sort();
  assert.deepEqual(dataAfter.filter((f) => dataBefore.includes(f)), dataBefore.filter((f) => f !== join('veltro-launcher', 'state.json')),
    'the data home is kept (the state file goes with Quit)');
});
