// Veltro under Wine against services that crash, lie or loop, and launchers that race: the menu keeps
// working, Quit leaves nothing running and no state file behind.
import { afterEach, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  ensureDisplay, fixtureScript, httpPeer, killWine, makeInstall, processes, sleep, startTray, startWineServer,
  waitFor, wineAvailable, wintool,
} from './tray-lib.mjs';

const skip = !wineAvailable() && 'wine or dist/windows missing (run ./run build)';
let n = 0;

describe('Veltro against misbehaving services', { skip }, () => {
  let installs = [];
  const fresh = (opts) => {
    const i = makeInstall(opts);
    installs.push(i);
    return i;
  };
  beforeEach(async () => {
    await ensureDisplay();
    killWine();
    startWineServer();
  });
  afterEach(() => {
    killWine();
    for (const i of installs.splice(0)) i.remove();
  });

  const nodes = async (name) => (await processes(name)).filter((p) => p.exe.toLowerCase() === 'node.exe');
  const logLines = (install, word) => {
    const log = join(install.home, 'veltro-launcher', 'veltro.log');
    return existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter((l) => l.includes(word)).length : 0;
  };
  async function quitAndCheck(tray, install) {
    await tray.pick('quit');
    assert.equal(await waitFor(() => tray.exitCode() !== null, 30000), true, 'the launcher ended');
    assert.equal(tray.exitCode(), 0);
    assert.equal(existsSync(install.statePath), false, 'no state file is left');
    assert.deepEqual(await nodes(tray.name), [], 'no service process is left');
  }

  test('a service that crashes after writing half a state file: restarted 3 times, then given up', async () => {
    const install = fresh({ withRuntime: true, script: fixtureScript('half-state') });
    const tray = startTray(install, { args: ['--autostart'], name: `veltro-half-${++n}` });
    assert.ok(await tray.trayReady());
    const starts = () => logLines(install, 'half-state');
    assert.ok(await waitFor(() => starts() >= 4, 60000, 250), `4 starts (${starts()})`);
    await sleep(5000);
    assert.equal(starts(), 4);
    assert.match(readFileSync(install.statePath, 'utf8'), /^\{"pid": ?\d+, ?"port": ?$/);
    await tray.pick('status');
    assert.match((await tray.box('Veltro')).text, /^Veltro 状态：未运行\n/);
    await quitAndCheck(tray, install);
  });

  test('a stale state file naming a dead pid: the service is still stopped and the file removed', async () => {
    const install = fresh({ withRuntime: true, script: fixtureScript('stale-state') });
    install.env.VELTRO_FIXTURE_STAY = '1';
    const tray = startTray(install, { args: ['--autostart'], name: `veltro-stale-${++n}` });
    assert.ok(await tray.trayReady());
    assert.ok(await waitFor(() => existsSync(install.statePath), 30000));
    await sleep(1000);
    assert.equal((await nodes(tray.name)).length, 1);
    await tray.pick('status');
    assert.match((await tray.box('Veltro')).text, /^Veltro 状态：启动中…\n/);
    await quitAndCheck(tray, install);
  });

  test('Quit during a restart pause starts nothing more', async () => {
    const install = fresh({ withRuntime: true, script: fixtureScript('exit-now') });
    const tray = startTray(install, { args: ['--autostart'], name: `veltro-pause-${++n}` });
    assert.ok(await tray.trayReady());
    const starts = () => logLines(install, 'exit-now started');
    assert.ok(await waitFor(() => starts() >= 1, 30000, 20));
    await tray.pick('quit'); // the service has just exited: the supervisor sleeps 2 s before a restart
    const count = starts();
    assert.equal(await waitFor(() => tray.exitCode() !== null, 30000), true);
    assert.equal(tray.exitCode(), 0);
    await sleep(4000);
    assert.equal(starts(), count, 'no start after Quit');
    assert.ok(count < 4);
    assert.deepEqual(await nodes(tray.name), []);
  });

  test('the icon comes back when the taskbar restarts', async (t) => {
    const peer = await httpPeer();
    t.after(() => peer.close());
    const install = fresh();
    install.writeState({ pid: 0, port: peer.port, url: `http://127.0.0.1:${peer.port}/` });
    const tray = startTray(install, { args: ['--autostart'], name: `veltro-taskbar-${++n}` });
    assert.ok(await tray.trayReady());
    // The taskbar loses the icon, as when Explorer crashes, then announces that it is back.
    assert.equal((await wintool(['forget-icon', 'VeltroTrayWindow'], { desktop: tray.name })).code, 0);
    await assert.rejects(tray.pick(null), /menu did not open/, 'no icon, no menu');
    assert.equal((await wintool(['broadcast', 'TaskbarCreated'], { desktop: tray.name })).code, 0);
    await tray.pick('status');
    assert.match((await tray.box('Veltro')).text, new RegExp(`^Veltro 状态：运行中（PID 0，端口 ${peer.port}）`));
    await tray.pick('quit');
    assert.equal(await waitFor(() => tray.exitCode() !== null, 30000), true);
  });

  test('two launchers started at the same moment: exactly one tray', async (t) => {
    const peer = await httpPeer();
    t.after(() => peer.close());
    const a = fresh(), b = fresh();
    for (const i of [a, b]) i.writeState({ pid: 0, port: peer.port, url: `http://127.0.0.1:${peer.port}/` });
    const name = `veltro-race-${++n}`;
    const trays = [startTray(a, { args: ['--autostart'], name }), startTray(b, { args: ['--autostart'], name })];
    const ended = await waitFor(() => trays.find((t) => t.exitCode() !== null), 30000);
    assert.ok(ended, 'one launcher ended');
    assert.equal(ended.exitCode(), 0);
    await sleep(2000);
    const windows = (await wintool(['windows'], { desktop: name })).stdout.split('\n')
      .filter((l) => l.includes('"class":"VeltroTrayWindow"'));
    assert.equal(windows.length, 1, 'one tray window');
    const running = trays.find((t) => t !== ended);
    assert.equal(running.exitCode(), null);
    await running.pick('quit');
    assert.equal(await waitFor(() => running.exitCode() !== null, 30000), true);
    assert.equal(running.exitCode(), 0);
  });
});
