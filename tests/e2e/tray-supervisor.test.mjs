// Veltro end to end under Wine: the real launcher in a Wine desktop, the real node.exe running the
// reference service (or a misbehaving fixture), the tray driven with the mouse as a user would.
import { afterEach, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import {
  LINUX_BUILD, WINE_ENV, ensureDisplay, fixtureScript, httpPeer, killWine, makeInstall, processes, sleep,
  startTray, startWineServer, waitFor, wineAvailable, winPath,
} from './tray-lib.mjs';

const skip = !wineAvailable() && 'wine or dist/windows missing (run ./run build)';
const SHOTS = join(LINUX_BUILD, 'tray-e2e-shots');
let n = 0;

describe('Veltro in the tray', { skip }, () => {
  let install, tray;
  const cleanups = [];

  beforeEach(async () => {
    await ensureDisplay();
    killWine();
    startWineServer();
  });
  afterEach(async () => {
    killWine();
    install?.remove();
    for (const c of cleanups.splice(0)) await c();
  });

  const readState = () => (existsSync(install.statePath) ? JSON.parse(readFileSync(install.statePath, 'utf8')) : null);
  const nodes = async (t) => (await processes(t.name)).filter((p) => p.exe.toLowerCase() === 'node.exe');

  test('first start: service started with VELTRO_APP, page opened once it answers, Status, Quit', async () => {
    // No KORVI_HOME: the service must find the data home through brand.json beside VELTRO_APP.
    const dataDir = `.veltro-e2e-${process.pid}-${Date.now()}`;
    install = makeInstall({ withRuntime: true, brand: JSON.stringify({ dataDirName: dataDir }) });
    const profileHome = join(WINE_ENV.WINEPREFIX, 'drive_c', 'users', process.env.USER ?? 'root');
    const statePath = join(profileHome, dataDir, 'veltro-launcher', 'state.json');
    cleanups.push(() => rmSync(join(profileHome, dataDir), { recursive: true, force: true }));
    delete install.env.KORVI_HOME;
    const env = { ...install.env };
    const saved = process.env.KORVI_HOME;
    delete process.env.KORVI_HOME;
    cleanups.push(() => { if (saved !== undefined) process.env.KORVI_HOME = saved; });
    install.env = env;

    const pf86 = install.installEdge();
    const local = join(install.dir, 'local');
    tray = startTray(install, { winEnv: { 'ProgramFiles(x86)': winPath(pf86), LOCALAPPDATA: winPath(local) },
      name: `veltro-first-${++n}` });
    assert.ok(await tray.trayReady(), 'the tray icon is shown');

    const opened = await waitFor(() => install.records()[0], 60000, 200);
    assert.ok(opened, 'the page was opened');
    const state = JSON.parse(readFileSync(statePath, 'utf8'));
    assert.deepEqual(opened.args, [`--app=${state.url}`, `--user-data-dir=${winPath(local)}\\Veltro\\EdgeProfile`,
      '--no-first-run']);
    const res = await fetch(`http://127.0.0.1:${state.port}/time-tracker/api/health`);
    assert.equal(res.status, 200);

    await tray.pick(null);
    tray.screenshot(join(SHOTS, 'tray-menu.png'));
    await tray.pick('status');
    const box = await tray.box('Veltro');
    assert.ok(box, 'the status box is shown');
    assert.equal(box.text, `Veltro 状态：运行中（PID ${state.pid}，端口 ${state.port}）\n日志：` +
      `C:\\users\\${process.env.USER ?? 'root'}\\${dataDir}\\veltro-launcher\\veltro.log`);

    await tray.pick('quit');
    assert.equal(await waitFor(() => tray.exitCode() !== null, 30000), true, 'the launcher ended');
    assert.equal(tray.exitCode(), 0);
    assert.equal(existsSync(statePath), false, 'the state file is gone');
    assert.deepEqual(await nodes(tray), [], 'no service process is left');
  });

  test('Quit ends the service together with a child process of its own', async () => {
    install = makeInstall({ withRuntime: true, script: fixtureScript('with-child') });
    tray = startTray(install, { args: ['--autostart'], name: `veltro-child-${++n}` });
    assert.ok(await tray.trayReady());
    const childPidFile = join(install.home, 'veltro-launcher', 'child.pid');
    assert.ok(await waitFor(() => readState()?.url && existsSync(childPidFile), 60000), 'the service is up');
    const servicePid = readState().pid;
    const childPid = Number(readFileSync(childPidFile, 'utf8'));
    const before = (await processes(tray.name)).map((p) => p.pid);
    assert.ok(before.includes(servicePid) && before.includes(childPid));

    await tray.pick('quit');
    assert.equal(await waitFor(() => tray.exitCode() !== null, 30000), true);
    assert.equal(tray.exitCode(), 0);
    const after = (await processes(tray.name)).map((p) => p.pid);
    assert.ok(!after.includes(servicePid), 'the service is gone');
    assert.ok(!after.includes(childPid), "the service's child is gone");
    assert.equal(existsSync(install.statePath), false);
  });

  test('a service that already answers is adopted and not started again', async () => {
    const peer = await httpPeer();
    cleanups.push(() => peer.close());
    install = makeInstall({ withRuntime: true });
    install.writeState({ pid: 0, port: peer.port, url: `http://127.0.0.1:${peer.port}/` });
    tray = startTray(install, { args: ['--autostart'], name: `veltro-adopt-${++n}` });
    assert.ok(await tray.trayReady());
    assert.ok(await waitFor(() => peer.hits.length >= 2, 20000), 'probed by onReady and the readiness watch');
    await sleep(3000);
    assert.deepEqual(await nodes(tray), []);
    await tray.pick('status');
    const box = await tray.box('Veltro');
    assert.match(box.text, new RegExp(`^Veltro 状态：运行中（PID 0，端口 ${peer.port}）`));
  });

  test('a service that exits at once is started 1 + 3 times, then given up; the menu still works', async () => {
    install = makeInstall({ withRuntime: true, script: fixtureScript('exit-now') });
    tray = startTray(install, { args: ['--autostart'], name: `veltro-crash-${++n}` });
    assert.ok(await tray.trayReady());
    const log = join(install.home, 'veltro-launcher', 'veltro.log');
    const starts = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter((l) => l.includes('exit-now started')).length : 0);
    assert.ok(await waitFor(() => starts() >= 4, 60000, 250), `4 starts seen (${starts()})`);
    await sleep(6000); // longer than a restart pause and a start
    assert.equal(starts(), 4);
    await tray.pick('status');
    const box = await tray.box('Veltro');
    assert.match(box.text, /^Veltro 状态：未运行\n日志：/);
    await tray.pick('quit');
    assert.equal(await waitFor(() => tray.exitCode() !== null, 30000), true);
    assert.equal(tray.exitCode(), 0);
  });

  test('a missing runtime shows the failure box and ends with exit code 1', async () => {
    install = makeInstall();
    tray = startTray(install, { name: `veltro-noruntime-${++n}` });
    const box = await tray.box('Veltro', 30000);
    assert.ok(box, 'a box is shown');
    assert.match(box.text, /^无法启动 Veltro 后台服务：\S/);
    assert.equal(await waitFor(() => tray.exitCode() !== null, 20000), true);
    assert.equal(tray.exitCode(), 1);
  });

  test('helperName naming a missing runtime falls back to node.exe', async () => {
    install = makeInstall({ withRuntime: true, brand: JSON.stringify({ helperName: 'bun' }) });
    tray = startTray(install, { args: ['--autostart'], name: `veltro-helper-${++n}` });
    assert.ok(await tray.trayReady());
    assert.ok(await waitFor(() => readState()?.url, 60000), 'the service came up under node.exe');
    assert.equal((await nodes(tray)).length, 1);
  });
});
