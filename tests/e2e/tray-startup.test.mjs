// Veltro's start-up under Wine: one instance per session, and what a second start does.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  TOOLS, ensureDisplay, httpPeer, killWine, makeInstall, openBoxes, runWine, startWine, startWineServer,
  startWithWinEnv, takeBox, waitFor, wineAvailable, winPath,
} from './tray-lib.mjs';

const skip = !wineAvailable() && 'wine or dist/windows/Veltro.exe missing (run ./run build)';

describe('second start of the launcher', { skip }, () => {
  let first, firstInstall, peer;
  const installs = [];
  const fresh = (opts) => {
    const i = makeInstall(opts);
    installs.push(i);
    return i;
  };

  before(async () => {
    await ensureDisplay();
    killWine();
    startWineServer();
    // The first instance adopts a service that already answers, and opens nothing (--autostart).
    peer = await httpPeer();
    firstInstall = fresh();
    firstInstall.writeState({ pid: 0, port: peer.port, url: `http://127.0.0.1:${peer.port}/` });
    first = startWine(firstInstall.exe, ['--autostart'], { env: firstInstall.env });
    const up = await waitFor(async () => {
      const r = await runWine(join(TOOLS, 'wintool.exe'), ['windows']);
      return r.stdout.includes('"class":"VeltroTrayWindow"');
    }, 30000, 300);
    assert.ok(up, 'the first launcher shows its tray window');
  });

  after(async () => {
    first?.kill('SIGKILL');
    killWine();
    await peer?.close();
    for (const i of installs) i.remove();
  });

  test('opens the page in Edge with exactly three arguments and its own profile', async () => {
    const i = fresh();
    const url = 'http://127.0.0.1:9/a b?q="x y"&z=\\\\ --evil';
    i.writeState({ pid: 1, port: 9, url });
    const pf86 = i.installEdge();
    const local = join(i.dir, 'local');
    const second = startWithWinEnv(i.exe, [], { 'ProgramFiles(x86)': winPath(pf86), LOCALAPPDATA: winPath(local) },
      { env: i.env });
    assert.equal(await second.exited, 0);
    const rec = await waitFor(() => i.records()[0], 10000);
    assert.ok(rec, 'the browser was started');
    assert.equal(rec.exe, winPath(join(pf86, 'Microsoft', 'Edge', 'Application', 'msedge.exe')));
    assert.deepEqual(rec.args, [`--app=${url}`, `--user-data-dir=${winPath(local)}\\Veltro\\EdgeProfile`,
      '--no-first-run']);
    assert.equal(i.records().length, 1);
  });

  test('without an address it asks the user to wait', async () => {
    const i = fresh();
    i.writeState({ pid: 1, port: 9 });
    const second = startWine(i.exe, [], { env: i.env });
    const box = await takeBox('Veltro');
    assert.deepEqual(box, { caption: 'Veltro', text: 'Veltro 还在启动中，请稍候再点「打开」。' });
    assert.equal(await second.exited, 0);
    assert.deepEqual(i.records(), []);
  });

  test('with --autostart it ends at once and shows nothing', async () => {
    const i = fresh();
    i.writeState({ pid: 1, port: 9, url: 'http://127.0.0.1:9/' });
    const pf86 = i.installEdge();
    const second = startWithWinEnv(i.exe, ['x', '--AutoStart'], { 'ProgramFiles(x86)': winPath(pf86) },
      { env: i.env });
    assert.equal(await second.exited, 0);
    assert.deepEqual(await openBoxes(), []);
    assert.deepEqual(i.records(), []);
  });

  test('brand.json names the boxes and the browser profile', async () => {
    const i = fresh({ brand: JSON.stringify({ productName: 'Acme 计时' }) });
    i.writeState({ pid: 1, port: 9 });
    const second = startWine(i.exe, [], { env: i.env });
    assert.deepEqual(await takeBox('Acme 计时'), { caption: 'Acme 计时', text: 'Acme 计时 还在启动中，请稍候再点「打开」。' });
    assert.equal(await second.exited, 0);

    i.writeState({ pid: 1, port: 9, url: 'http://127.0.0.1:9/' });
    const local = join(i.dir, 'local');
    const pf86 = i.installEdge();
    const third = startWithWinEnv(i.exe, [], { 'ProgramFiles(x86)': winPath(pf86), LOCALAPPDATA: winPath(local) },
      { env: i.env });
    assert.equal(await third.exited, 0);
    const rec = await waitFor(() => i.records()[0], 10000);
    assert.equal(rec.args[1], `--user-data-dir=${winPath(local)}\\Acme 计时\\EdgeProfile`);
  });

  test('without Edge anywhere the address goes to rundll32 found through PATH', async () => {
    const i = fresh();
    const url = 'http://127.0.0.1:9/page';
    i.writeState({ pid: 1, port: 9, url });
    const bin = join(i.dir, 'bin');
    mkdirSync(bin);
    copyFileSync(join(TOOLS, 'recorder.exe'), join(bin, 'rundll32.exe'));
    const empty = join(i.dir, 'empty');
    mkdirSync(empty);
    const second = startWithWinEnv(i.exe, [],
      { 'ProgramFiles(x86)': winPath(empty), ProgramFiles: winPath(empty), LOCALAPPDATA: winPath(empty) },
      { env: { ...i.env, WINEPATH: winPath(bin) } });
    assert.equal(await second.exited, 0);
    const rec = await waitFor(() => i.records()[0], 10000);
    assert.ok(rec, 'rundll32 was started');
    assert.equal(rec.exe.toLowerCase(), winPath(join(bin, 'rundll32.exe')).toLowerCase());
    assert.deepEqual(rec.args, ['url.dll,FileProtocolHandler', url]);
  });
});
