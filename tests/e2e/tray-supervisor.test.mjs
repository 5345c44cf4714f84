// Veltro end to end under Wine: the real launcher in a Wine desktop, the real node.exe running the
// reference service (or a misbehaving fixture), the tray driven with the mouse as a user would. Each
// test has its own X server and Wine session.
import { before, closedPort, holdsFor, scopeOf, test, waitFor } from '../lib/harness.mjs';
import assert from 'node:assert/strict';
import {
  closeSync, copyFileSync, existsSync, mkdirSync, openSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import {
  assertDistCurrent, DIST, SHOTS, WINE_ENV, earlierService, fixtureScript, httpPeer, infoBox, makeInstall, recorderAs, startTray,
  sharedWineSession, trayWithService, wineAvailable, winPath,
} from './tray-lib.mjs';

const needs = !wineAvailable() && 'wine or dist/windows missing (run ./run build)';
const LIMIT = { needs, timeout: 300_000 };

before(assertDistCurrent); // dist/ must be this build's copy
// One Wine session while each test leaves it as it found it (see sharedWineSession).
const session = sharedWineSession();

test('first start: service started with VELTRO_APP, page opened once it answers, Status, Quit', LIMIT, async (t) => {
  const wine = await session(t);
  // No KORVI_HOME: the service must find the data home through brand.json beside VELTRO_APP.
  const dataDir = `.veltro-e2e-${process.pid}-${Date.now()}`;
  const install = makeInstall(t, { withRuntime: true, brand: JSON.stringify({ dataDirName: dataDir }) });
  const profileHome = join(WINE_ENV.WINEPREFIX, 'drive_c', 'users', process.env.USER ?? 'root');
  const statePath = join(profileHome, dataDir, 'veltro-launcher', 'state.json');
  scopeOf(t).defer(() => rmSync(join(profileHome, dataDir), { recursive: true, force: true }));
  delete install.env.KORVI_HOME;
  delete wine.env.KORVI_HOME;

  const pf86 = install.installEdge();
  const local = join(install.dir, 'local');
  const tray = startTray(wine, install, { winEnv: { 'ProgramFiles(x86)': winPath(pf86), LOCALAPPDATA: winPath(local) } });
  await tray.trayReady();

  const opened = await waitFor('the page to be opened', () => install.records()[0], { timeout: 90_000 });
  const state = JSON.parse(readFileSync(statePath, 'utf8'));
  assert.deepEqual(opened.args, [`--app=${state.url}`, `--user-data-dir=${winPath(local)}\\Veltro\\EdgeProfile`,
    '--no-first-run']);
  const res = await fetch(`http://127.0.0.1:${state.port}/time-tracker/api/health`);
  assert.equal(res.status, 200);

  await tray.pick(null);
  wine.screenshot(join(SHOTS, 'tray-menu.png'));
  await tray.pick('status');
  const box = await tray.box('Veltro');
  assert.deepEqual(box, infoBox('Veltro', `Veltro 状态：运行中（PID ${state.pid}，端口 ${state.port}）\n日志：` +
    `C:\\users\\${process.env.USER ?? 'root'}\\${dataDir}\\veltro-launcher\\veltro.log`));

  await tray.pick('quit');
  assert.equal(await tray.ended(), 0);
  assert.equal(existsSync(statePath), false, 'the state file is gone');
  assert.deepEqual(await tray.nodes(), [], 'no service process is left');
});

test('Quit ends the service together with a child process of its own', LIMIT, async (t) => {
  const wine = await session(t);
  const install = makeInstall(t, { withRuntime: true, script: fixtureScript('with-child') });
  const tray = startTray(wine, install, { args: ['--autostart'] });
  await tray.trayReady();
  const childPidFile = join(install.home, 'veltro-launcher', 'child.pid');
  await waitFor('the service and its child', () => install.readState()?.url && existsSync(childPidFile), { timeout: 90_000 });
  const servicePid = install.readState().pid;
  const childPid = Number(readFileSync(childPidFile, 'utf8'));
  const running = (await wine.processes(tray.name)).map((p) => p.pid);
  assert.ok(running.includes(servicePid) && running.includes(childPid));

  await tray.pick('quit');
  assert.equal(await tray.ended(), 0);
  const after = (await wine.processes(tray.name)).map((p) => p.pid);
  assert.ok(!after.includes(servicePid), 'the service is gone');
  assert.ok(!after.includes(childPid), "the service's child is gone");
  assert.equal(existsSync(install.statePath), false);
});

test('a service of this install that already answers is adopted and not started again', LIMIT, async (t) => {
  const wine = await session(t);
  const { peer, pid, tray } = await trayWithService(t, wine);
  await waitFor('probes by onReady and the readiness watch', () => peer.hits.length >= 2);
  await tray.pick('status');
  const box = await tray.box('Veltro');
  assert.match(box.text, new RegExp(`^Veltro 状态：运行中（PID ${pid}，端口 ${peer.port}）`));
  assert.deepEqual((await tray.nodes()).map((p) => p.pid), [pid], 'nothing was started');
});

test('a service that exits at once is started 1 + 3 times, then given up; the menu still works', LIMIT, async (t) => {
  const wine = await session(t);
  const install = makeInstall(t, { withRuntime: true, script: fixtureScript('exit-now') });
  const tray = startTray(wine, install, { args: ['--autostart'] });
  await tray.trayReady();
  const starts = () => install.logLines('exit-now started');
  await waitFor('4 starts', (seen) => {
    seen(starts());
    return starts() >= 4;
  }, { timeout: 90_000, every: 250 });
  // Longer than a restart pause and a start: no fifth start.
  await holdsFor('no fifth start', () => starts() === 4, 6000);
  await tray.pick('status');
  const box = await tray.box('Veltro');
  assert.match(box.text, /^Veltro 状态：未运行\n日志：/);
  await tray.pick('quit');
  assert.equal(await tray.ended(), 0);
});

// The failure box is open: the launcher ends once it is closed, and no icon of it may stay behind.
async function failureBoxWithoutIcon(wine, tray) {
  await waitFor('the failure box', async () => (await wine.openBoxes(tray.name)).some((b) => b.caption === 'Veltro'));
  assert.equal(await tray.hasIcon(), false, 'the icon is gone before the box');
  const box = await tray.box('Veltro');
  assert.match(box.text, /^无法启动 Veltro 后台服务：\S/);
  assert.deepEqual(box, infoBox('Veltro', box.text));
  assert.equal(await tray.ended(), 1);
}

test('a missing runtime: the icon goes, the failure box, exit code 1', LIMIT, async (t) => {
  const wine = await session(t);
  const install = makeInstall(t);
  const tray = startTray(wine, install);
  await failureBoxWithoutIcon(wine, tray);
});

test('a restart that cannot start the runtime (removed after the first start): the box, exit code 1', LIMIT, async (t) => {
  const wine = await session(t);
  const install = makeInstall(t, { withRuntime: true, script: fixtureScript('exit-on-cue') });
  const tray = startTray(wine, install, { args: ['--autostart'] });
  await tray.trayReady();
  await waitFor('the first start', () => install.logLines('exit-on-cue started') === 1, { timeout: 90_000 });
  rmSync(join(install.resources, 'node', 'node.exe'));
  writeFileSync(join(install.home, 'veltro-launcher', 'cue'), '');
  await failureBoxWithoutIcon(wine, tray);
  assert.equal(install.logLines('exit-on-cue exiting'), 1);
  assert.equal(install.logLines('exit-on-cue started'), 1);
});

test('Quit leaves alone an unrelated program that a stale state file names', LIMIT, async (t) => {
  const wine = await session(t);
  const install = makeInstall(t, { withRuntime: true, script: 'setInterval(() => {}, 1 << 30);\n' });
  // Another program whose id the state file happens to hold: a node.exe that is not this install's.
  const other = join(install.dir, 'other');
  mkdirSync(other);
  copyFileSync(join(DIST, 'resources', 'node', 'node.exe'), join(other, 'node.exe'));
  const pidFile = join(install.dir, 'other.pid');
  wine.start(join(other, 'node.exe'), ['-e',
    `require('fs').writeFileSync(${JSON.stringify(winPath(pidFile))}, String(process.pid)); setInterval(() => {}, 1 << 30)`]);
  const otherPid = Number(await waitFor('the other program', () => existsSync(pidFile) && readFileSync(pidFile, 'utf8')));
  install.writeState({ pid: otherPid, port: await closedPort(), url: 'http://127.0.0.1:1/' });

  const tray = startTray(wine, install, { args: ['--autostart'] });
  await tray.trayReady();
  const service = await waitFor('the service', async () => (await tray.nodes()).find((p) => p.pid !== otherPid));
  await tray.pick('quit');
  assert.equal(await tray.ended(), 0);
  const after = (await wine.processes(tray.name)).map((p) => p.pid);
  assert.ok(after.includes(otherPid), 'the other program still runs');
  assert.ok(!after.includes(service.pid), "the launcher's own service is gone");
  assert.equal(existsSync(install.statePath), false);
});

test('Quit ends an adopted service that an earlier launcher of this install started', LIMIT, async (t) => {
  const wine = await session(t);
  const install = makeInstall(t, { withRuntime: true });
  // node.exe under Wine cannot take a pipe as its standard error (EBADF): it gets a file.
  const errFd = openSync(join(install.dir, 'earlier.err'), 'w');
  wine.start(join(install.resources, 'node', 'node.exe'), [winPath(join(install.resources, 'veltro-run.mjs'))],
    { env: install.env, stderr: errFd });
  closeSync(errFd);
  const state = await waitFor('the service', async () => {
    const s = install.readState();
    return s?.url && (await fetch(s.url).then((r) => r.ok, () => false)) && s;
  }, { timeout: 90_000 });
  const tray = startTray(wine, install, { args: ['--autostart'] });
  await tray.trayReady();
  await tray.pick('status');
  assert.match((await tray.box('Veltro')).text, new RegExp(`^Veltro 状态：运行中（PID ${state.pid}，`));
  await tray.pick('quit');
  assert.equal(await tray.ended(), 0);
  assert.ok(!(await wine.processes(tray.name)).some((p) => p.pid === state.pid), 'the adopted service is gone');
  assert.equal(existsSync(install.statePath), false);
});

test('a right click opens the menu, and 打开 in it opens the page', LIMIT, async (t) => {
  const wine = await session(t);
  const peer = await httpPeer(t);
  const install = makeInstall(t);
  const url = `http://127.0.0.1:${peer.port}/page`;
  await earlierService(wine, install, peer.port, url);
  const pf86 = install.installEdge();
  const tray = startTray(wine, install, { args: ['--autostart'], winEnv: { 'ProgramFiles(x86)': winPath(pf86) } });
  await tray.trayReady();
  await tray.pick('open', { button: 3 });
  const rec = await waitFor('the page to be opened', () => install.records()[0]);
  assert.equal(rec.args[0], `--app=${url}`);
  await tray.pick('quit');
  assert.equal(await tray.ended(), 0);
  assert.equal(install.records().length, 1);
});

test('children start with the null device in the launcher\'s folder, hidden but the browser, shown normally; CREATE_NO_WINDOW and VELTRO_APP for the service only', LIMIT, async (t) => {
  const wine = await session(t);
  const install = makeInstall(t);
  // Stand-ins that record how they were started: the runtime, the browser and taskkill.
  recorderAs(join(install.resources, 'node'), 'node.exe');
  writeFileSync(join(install.resources, 'veltro-run.mjs'), '');
  install.env.VELTRO_RECORD_STAY = 'node.exe'; // the service stays until Quit
  install.env.VELTRO_T_MARK = 'launcher';
  const pf86 = install.installEdge();
  const bin = join(install.dir, 'bin');
  recorderAs(bin, 'taskkill.exe');
  const work = join(install.dir, 'work');
  mkdirSync(work);
  const tray = startTray(wine, install, { args: ['--autostart'], winEnv: { 'ProgramFiles(x86)': winPath(pf86) },
    path: [bin], cwd: work });
  await tray.trayReady();
  const ofExe = (name) => install.records().filter((r) => r.exe.toLowerCase().endsWith(`\\${name}`));
  const [service] = await waitFor('the service to start', () => ofExe('node.exe').length && ofExe('node.exe'));
  const peer = await httpPeer(t);
  install.writeState({ pid: service.pid, port: peer.port, url: `http://127.0.0.1:${peer.port}/` });
  await tray.pick('open');
  const [edge] = await waitFor('the browser to start', () => ofExe('msedge.exe').length && ofExe('msedge.exe'));
  await tray.pick('quit');
  assert.equal(await tray.ended(), 0);
  const kills = ofExe('taskkill.exe');
  // The state file names the launcher's own child: its tree is ended, once for each source of the id.
  assert.deepEqual(kills.map((k) => k.args), [0, 1].map(() => ['/T', '/F', '/PID', String(service.pid)]));

  // The show state Windows applies to a program's first window: a browser started hidden opens the
  // page in a hidden window.
  const [SW_HIDE, SW_SHOWNORMAL] = [0, 1];
  for (const [what, rec, noWindow, show] of [['service', service, true, SW_HIDE], ['browser', edge, false, SW_SHOWNORMAL],
    ['taskkill', kills[0], true, SW_HIDE], ['taskkill', kills[1], true, SW_HIDE]]) {
    assert.equal(rec.show, show, `${what}: ${show === SW_HIDE ? 'SW_HIDE' : 'SW_SHOWNORMAL'}`);
    assert.equal(rec.consoleWindow, !noWindow, `${what}: ${noWindow ? '' : 'no '}CREATE_NO_WINDOW`);
    assert.deepEqual([rec.stdin, rec.stdout, rec.stderr], ['null', 'null', 'null'], `${what}: the null device`);
    assert.equal(rec.cwd, winPath(work), `${what}: the launcher's working directory`);
    assert.ok(rec.env.includes('VELTRO_T_MARK=launcher'), `${what}: the launcher's environment`);
  }
  assert.deepEqual(service.args, [winPath(join(install.resources, 'veltro-run.mjs'))]);
  // VELTRO_APP once, after the launcher's own entries; only what Wine adds to every process follows.
  const app = service.env.indexOf(`VELTRO_APP=${winPath(install.exe)}`);
  assert.ok(app > service.env.indexOf('VELTRO_T_MARK=launcher'), service.env.join(' '));
  assert.deepEqual(service.env.slice(app + 1).filter((e) => !/^(WINE\w*|SystemDrive|SystemRoot)=/.test(e)), []);
  assert.equal(service.env.filter((e) => /^VELTRO_APP=/i.test(e)).length, 1);
  for (const rec of [edge, ...kills]) assert.ok(!rec.env.some((e) => /^VELTRO_APP=/i.test(e)), 'VELTRO_APP is the service\'s');
});

// A script of the same name found first on PATH would run through cmd.exe with the page's address as
// its input: only an .exe is taken.
test('rundll32.cmd and taskkill.bat earlier on PATH are skipped for the .exe after them; rundll32 starts shown', { ...LIMIT, timeout: 120_000 }, async (t) => {
  const wine = await session(t);
  const peer = await httpPeer(t);
  const install = makeInstall(t);
  const pid = await earlierService(wine, install, peer.port);
  const scripts = join(install.dir, 'scripts');
  mkdirSync(scripts);
  const ran = join(install.dir, 'scripts-ran.txt');
  for (const name of ['rundll32.cmd', 'taskkill.bat']) writeFileSync(join(scripts, name), `@echo ${name} %*>>"${winPath(ran)}"\r\n`);
  const bin = join(install.dir, 'bin');
  recorderAs(bin, 'rundll32.exe');
  const empty = join(install.dir, 'empty');
  mkdirSync(empty);
  const tray = startTray(wine, install, { args: ['--autostart'], path: [scripts, bin],
    winEnv: { 'ProgramFiles(x86)': winPath(empty), ProgramFiles: winPath(empty), LOCALAPPDATA: winPath(empty) } });
  await tray.trayReady();
  await tray.pick('open');
  const rec = await waitFor('rundll32.exe', () => install.records().find((r) => r.exe.toLowerCase().endsWith('\\rundll32.exe')));
  assert.deepEqual(rec.args, ['url.dll,FileProtocolHandler', `http://127.0.0.1:${peer.port}/`]);
  // rundll32 hands its show state on to the default browser it starts: SW_SHOWNORMAL, not SW_HIDE.
  assert.equal(rec.show, 1, 'rundll32 is started with SW_SHOWNORMAL');
  await tray.pick('quit');
  assert.equal(await tray.ended(), 0);
  assert.ok(!(await wine.processes(tray.name)).some((p) => p.pid === pid), 'taskkill.exe ended the service');
  assert.equal(existsSync(ran), false, `no script ran: ${existsSync(ran) ? readFileSync(ran, 'utf8') : ''}`);
});

// The state file is the only record of the service: Quit keeps it while the service it names lives.
// Without taskkill the launcher's own child is ended through its handle.
test('no taskkill: Quit ends its own child, and keeps the state file while the service it names lives', { ...LIMIT, timeout: 120_000 }, async (t) => {
  const wine = await session(t);
  const install = makeInstall(t);
  recorderAs(join(install.resources, 'node'), 'node.exe');
  writeFileSync(join(install.resources, 'veltro-run.mjs'), '');
  install.env.VELTRO_RECORD_STAY = 'node.exe'; // the launcher's service stays until it is ended
  const empty = join(install.dir, 'empty');
  mkdirSync(empty);
  const tray = startTray(wine, install, { args: ['--autostart'], winEnv: { PATH: winPath(empty) } });
  await tray.trayReady();
  const child = await waitFor('the launcher\'s service', () => install.records().find((r) => r.exe.toLowerCase().endsWith('\\node.exe')));
  // Another service of this install, left by an earlier launcher, is what the state file names now.
  const earlier = await earlierService(wine, install, await closedPort());
  await tray.pick('quit');
  assert.equal(await tray.ended(), 0);
  const running = (await wine.processes(tray.name)).map((p) => p.pid);
  assert.ok(!running.includes(child.pid), 'the launcher\'s own child has ended');
  assert.ok(running.includes(earlier), 'the earlier service could not be ended');
  assert.equal(install.readState()?.pid, earlier, 'its state file is kept');
});

test('helperName naming a missing runtime falls back to node.exe', LIMIT, async (t) => {
  const wine = await session(t);
  const install = makeInstall(t, { withRuntime: true, brand: JSON.stringify({ helperName: 'bun' }) });
  const tray = startTray(wine, install, { args: ['--autostart'] });
  await tray.trayReady();
  await waitFor('the service to come up under node.exe', () => install.readState()?.url, { timeout: 90_000 });
  assert.equal((await tray.nodes()).length, 1);
});
