// Veltro under Wine against services that crash, lie or loop, and launchers that race: the menu keeps
// working, Quit leaves nothing running and no state file behind. Each test has its own X server and
// Wine session.
import { before, holdsFor, test, waitFor } from '../lib/harness.mjs';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  assertDistCurrent, TOOLS, earlierService, fixtureScript, httpPeer, infoBox, makeInstall, startTray, sharedWineSession,
  trayWithService, wineAvailable, winPath,
} from './tray-lib.mjs';

const needs = !wineAvailable() && 'wine or dist/windows missing (run ./run build)';
const LIMIT = { needs, timeout: 300_000 };

before(assertDistCurrent); // dist/ must be this build's copy
// One Wine session while each test leaves it as it found it (see sharedWineSession).
const session = sharedWineSession();

async function quitAndCheck(tray, install) {
  await tray.pick('quit');
  assert.equal(await tray.ended(), 0);
  assert.equal(existsSync(install.statePath), false, 'no state file is left');
  assert.deepEqual(await tray.nodes(), [], 'no service process is left');
}

test('a service that crashes after writing half a state file: restarted 3 times, then given up', LIMIT, async (t) => {
  const wine = await session(t);
  const install = makeInstall(t, { withRuntime: true, script: fixtureScript('half-state') });
  const tray = startTray(wine, install, { args: ['--autostart'] });
  await tray.trayReady();
  const starts = () => install.logLines('half-state');
  await waitFor('4 starts', (seen) => {
    seen(starts());
    return starts() >= 4;
  }, { timeout: 90_000, every: 250 });
  await holdsFor('no fifth start', () => starts() === 4, 5000);
  assert.match(readFileSync(install.statePath, 'utf8'), /^\{"pid": ?\d+, ?"port": ?$/);
  await tray.pick('status');
  assert.match((await tray.box('Veltro')).text, /^Veltro 状态：未运行\n/);
  await quitAndCheck(tray, install);
});

test('a stale state file naming a dead pid: the service is still stopped and the file removed', LIMIT, async (t) => {
  const wine = await session(t);
  const install = makeInstall(t, { withRuntime: true, script: fixtureScript('stale-state') });
  install.env.VELTRO_FIXTURE_STAY = '1';
  const tray = startTray(wine, install, { args: ['--autostart'] });
  await tray.trayReady();
  await waitFor('the stale state file', () => existsSync(install.statePath));
  await waitFor('one service process', async () => (await tray.nodes()).length === 1);
  await tray.pick('status');
  assert.match((await tray.box('Veltro')).text, /^Veltro 状态：启动中…\n/);
  await quitAndCheck(tray, install);
});

test('the icon comes back when the taskbar restarts', LIMIT, async (t) => {
  const wine = await session(t);
  const { peer, pid, tray } = await trayWithService(t, wine);
  // The taskbar loses the icon, as when Explorer crashes, then announces that it is back.
  assert.equal((await wine.tool(['forget-icon', 'VeltroTrayWindow'], { desktop: tray.name })).code, 0);
  await assert.rejects(tray.pick(null), /menu did not open/, 'no icon, no menu');
  assert.equal((await wine.tool(['broadcast', 'TaskbarCreated'], { desktop: tray.name })).code, 0);
  await tray.pick('status');
  assert.match((await tray.box('Veltro')).text, new RegExp(`^Veltro 状态：运行中（PID ${pid}，端口 ${peer.port}）`));
  await tray.pick('quit');
  assert.equal(await tray.ended(), 0);
});

// Explorer restarts and announces itself before its notification area takes icons (here for 3 s): the
// launcher tries again every second, and the icon and its menu come back.
test('"TaskbarCreated" while the taskbar refuses icons for 3 s: the icon comes back and its menu works', { ...LIMIT, timeout: 120_000 }, async (t) => {
  const wine = await session(t);
  const { peer, install, pid, tray } = await trayWithService(t, wine);
  const refusing = join(install.dir, 'refusing');
  writeFileSync(refusing, '');
  t.after(() => rmSync(refusing, { force: true }));
  wine.start('explorer', [`/desktop=${tray.name},1024x768`, winPath(join(TOOLS, 'wintool.exe')), 'refuse-icons',
    winPath(refusing), 'VeltroTrayWindow']);
  const taskbars = async () => (await wine.windows(tray.name)).split('\n').filter((l) => l.includes('"class":"Shell_TrayWnd"')).length;
  await waitFor('the restarted taskbar', async () => (await taskbars()) === 2, { timeout: 60_000, every: 300 });
  await holdsFor('no icon while the taskbar refuses it', async () => !(await tray.hasIcon()), 3000, { every: 500 });
  rmSync(refusing); // its notification area takes icons from now on, without another announcement
  await waitFor('the refusing taskbar to go', async () => (await taskbars()) === 1, { timeout: 30_000, every: 300 });
  await waitFor('the icon to come back', () => tray.hasIcon(), { timeout: 10_000, every: 500 });
  await tray.pick('status');
  assert.match((await tray.box('Veltro')).text, new RegExp(`^Veltro 状态：运行中（PID ${pid}，端口 ${peer.port}）`));
  await tray.pick('quit');
  assert.equal(await tray.ended(), 0);
});

test('two launchers started at the same moment: exactly one tray', LIMIT, async (t) => {
  const wine = await session(t);
  const peer = await httpPeer(t);
  const a = makeInstall(t), b = makeInstall(t);
  for (const i of [a, b]) await earlierService(wine, i, peer.port);
  const name = `veltro-race-${process.pid}`;
  const trays = [startTray(wine, a, { args: ['--autostart'], name }), startTray(wine, b, { args: ['--autostart'], name })];
  const ended = await waitFor('one launcher to end', () => trays.find((tray) => tray.exitCode() !== null), { timeout: 60_000 });
  assert.equal(ended.exitCode(), 0);
  const other = trays.find((tray) => tray !== ended);
  await other.trayReady();
  const windows = (await wine.windows(name)).split('\n').filter((l) => l.includes('"class":"VeltroTrayWindow"'));
  assert.equal(windows.length, 1, 'one tray window');
  assert.equal(other.exitCode(), null);
  await other.pick('quit');
  assert.equal(await other.ended(), 0);
});

test('messages any program can send (WM_APP to WM_APP+16 pointing nowhere, close, destroy, quit): the launcher lives', LIMIT, async (t) => {
  const wine = await session(t);
  const { peer, install, pid, tray } = await trayWithService(t, wine);
  assert.equal((await wine.tool(['hostile', 'VeltroTrayWindow'], { desktop: tray.name })).code, 0);
  assert.equal(tray.exitCode(), null, 'the launcher still runs');
  // The click comes after every posted message: the window has handled them when the menu opens.
  await tray.pick('status');
  assert.deepEqual(await tray.box('Veltro'),
    infoBox('Veltro', `Veltro 状态：运行中（PID ${pid}，端口 ${peer.port}）\n日志：${winPath(install.logPath)}`));
  assert.equal(tray.exitCode(), null);
  assert.ok(await tray.hasIcon());
  await tray.pick('quit');
  assert.equal(await tray.ended(), 0);
});

// A desktop whose taskbar refuses icons while the file `refusing` exists (as at logon, before
// Explorer is up); the launcher is started in it once the refusing taskbar is in place.
async function refusingTaskbar(t, wine, refusing) {
  writeFileSync(refusing, '');
  t.after(() => rmSync(refusing, { force: true }));
  const name = `veltro-refuse-${process.pid}-${Date.now()}`;
  wine.start('explorer', [`/desktop=${name},1024x768`, winPath(join(TOOLS, 'wintool.exe')), 'refuse-icons',
    winPath(refusing)]);
  await waitFor('the refusing taskbar', async () =>
    (await wine.windows(name)).split('\n').filter((l) => l.includes('"class":"Shell_TrayWnd"')).length === 2,
  { timeout: 60_000, every: 300 });
  return name;
}

test('a taskbar that takes the icon only later: the service starts once the icon is there', LIMIT, async (t) => {
  const wine = await session(t);
  const install = makeInstall(t, { withRuntime: true, script: 'setInterval(() => {}, 1 << 30);\n' });
  const refusing = join(install.dir, 'refusing');
  const name = await refusingTaskbar(t, wine, refusing);
  const tray = startTray(wine, install, { args: ['--autostart'], name });
  await waitFor('the tray window', async () => (await wine.windows(name)).includes('VeltroTrayWindow'),
    { timeout: 60_000, every: 300 });
  await holdsFor('nothing started without an icon', async () => tray.exitCode() === null &&
    (await tray.nodes()).length === 0, 5000, { every: 500 });
  rmSync(refusing); // the taskbar comes up and announces itself
  await waitFor('the service', async () => (await tray.nodes()).length === 1, { timeout: 60_000 });
  assert.ok(await tray.hasIcon());
  await tray.pick('quit');
  assert.equal(await tray.ended(), 0);
  assert.deepEqual(await tray.nodes(), []);
});

test('no taskbar for a minute: the box with the reason, exit code 1, nothing started', { ...LIMIT, timeout: 400_000 }, async (t) => {
  const wine = await session(t);
  const install = makeInstall(t, { withRuntime: true, script: 'setInterval(() => {}, 1 << 30);\n' });
  const name = await refusingTaskbar(t, wine, join(install.dir, 'refusing'));
  const tray = startTray(wine, install, { args: ['--autostart'], name });
  assert.deepEqual(await tray.box('Veltro', 150_000), infoBox('Veltro', '无法显示 Veltro 托盘图标：通知区域不可用。'));
  assert.equal(await tray.ended(), 1);
  assert.deepEqual(await tray.nodes(), []);
  assert.equal(existsSync(install.logPath), false, 'the service never ran');
});
