// Veltro end to end under Wine: the real launcher in a Wine desktop, the real node.exe running the
// reference service (or a misbehaving fixture), the tray driven with the mouse as a user would. Each
// test has its own X server and Wine session.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { holdsFor, scopeOf, waitFor } from '../lib/harness.mjs';
import {
  SHOTS, WINE_ENV, fixtureScript, httpPeer, makeInstall, startTray, wineAvailable, wineSession, winPath,
} from './tray-lib.mjs';

const skip = !wineAvailable() && 'wine or dist/windows missing (run ./run build)';
const LIMIT = { skip, timeout: 300_000 };

test('first start: service started with VELTRO_APP, page opened once it answers, Status, Quit', LIMIT, async (t) => {
  const wine = await wineSession(t);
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
  assert.equal(box.text, `Veltro 状态：运行中（PID ${state.pid}，端口 ${state.port}）\n日志：` +
    `C:\\users\\${process.env.USER ?? 'root'}\\${dataDir}\\veltro-launcher\\veltro.log`);

  await tray.pick('quit');
  assert.equal(await tray.ended(), 0);
  assert.equal(existsSync(statePath), false, 'the state file is gone');
  assert.deepEqual(await tray.nodes(), [], 'no service process is left');
});

test('Quit ends the service together with a child process of its own', LIMIT, async (t) => {
  const wine = await wineSession(t);
  const install = makeInstall(t, { withRuntime: true, script: fixtureScript('with-child') });
  const tray = startTray(wine, install, { args: ['--autostart'] });
  await tray.trayReady();
  const childPidFile = join(install.home, 'veltro-launcher', 'child.pid');
  await waitFor('the service and its child', () => install.readState()?.url && existsSync(childPidFile), { timeout: 90_000 });
  const servicePid = install.readState().pid;
  const childPid = Number(readFileSync(childPidFile, 'utf8'));
  const before = (await wine.processes(tray.name)).map((p) => p.pid);
  assert.ok(before.includes(servicePid) && before.includes(childPid));

  await tray.pick('quit');
  assert.equal(await tray.ended(), 0);
  const after = (await wine.processes(tray.name)).map((p) => p.pid);
  assert.ok(!after.includes(servicePid), 'the service is gone');
  assert.ok(!after.includes(childPid), "the service's child is gone");
  assert.equal(existsSync(install.statePath), false);
});

test('a service that already answers is adopted and not started again', LIMIT, async (t) => {
  const wine = await wineSession(t);
  const peer = await httpPeer(t);
  const install = makeInstall(t, { withRuntime: true });
  install.writeState({ pid: 0, port: peer.port, url: `http://127.0.0.1:${peer.port}/` });
  const tray = startTray(wine, install, { args: ['--autostart'] });
  await tray.trayReady();
  await waitFor('probes by onReady and the readiness watch', () => peer.hits.length >= 2);
  await tray.pick('status');
  const box = await tray.box('Veltro');
  assert.match(box.text, new RegExp(`^Veltro 状态：运行中（PID 0，端口 ${peer.port}）`));
  assert.deepEqual(await tray.nodes(), [], 'nothing was started');
});

test('a service that exits at once is started 1 + 3 times, then given up; the menu still works', LIMIT, async (t) => {
  const wine = await wineSession(t);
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

test('a missing runtime shows the failure box and ends with exit code 1', LIMIT, async (t) => {
  const wine = await wineSession(t);
  const install = makeInstall(t);
  const tray = startTray(wine, install);
  const box = await tray.box('Veltro');
  assert.match(box.text, /^无法启动 Veltro 后台服务：\S/);
  assert.equal(await tray.ended(), 1);
});

test('helperName naming a missing runtime falls back to node.exe', LIMIT, async (t) => {
  const wine = await wineSession(t);
  const install = makeInstall(t, { withRuntime: true, brand: JSON.stringify({ helperName: 'bun' }) });
  const tray = startTray(wine, install, { args: ['--autostart'] });
  await tray.trayReady();
  await waitFor('the service to come up under node.exe', () => install.readState()?.url, { timeout: 90_000 });
  assert.equal((await tray.nodes()).length, 1);
});
